// The simulated second USB I/O board behind \\.\Velmorausb_0: eight digital
// outputs, eight digital inputs and two 10-bit analog inputs (0..5 V, 1023
// steps), answering two control codes:
//
// - code 4, input byte 0 = 23: start-up. Bytes 1 and 2 are its parameters
//   (kept, not interpreted). Switches the board on; the reply's byte 0 echoes
//   23, the rest is 0.
// - code 8, input byte 0 = 6: poll. Byte 1 drives the eight outputs. The
//   8-byte reply: byte 1 the inputs (bit k = input k), byte 2 analog A bits
//   9..2, byte 3 analog B bits 9..2, byte 4 = B bits 1..0 in bits 5..4 and A
//   bits 1..0 in bits 1..0, so that A = 4 x byte 2 + low nibble of byte 4 and
//   B = 4 x byte 3 + byte 4 / 15 for every reading; bytes 0 and 5..7 are 0.
// - A poll before the start-up is refused with error 21 (not ready) and
//   drives nothing; a command byte other than the code's, or fewer than 2
//   input bytes, error 87; a reply area under 8 bytes, error 122; any other
//   code, error 1.
//
// Its surroundings come from board.conf: "ioboard.inputs" ("outputs": each
// input is wired to the output above it, the default; or a fixed byte),
// "ioboard.a" and "ioboard.b" (signals, sim/signal.h; defaults a 0.1 Hz
// sawtooth from 0 V to 5 V and 3.3 V), timed from the board's first request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/device.h"
#include "sim/board/signal.h"

namespace sim {

class BoardConfig;

struct IoBoardSetup {
  std::optional<std::uint8_t> fixedInputs;  // nothing: the inputs follow the outputs
  Signal analogA, analogB;
  static IoBoardSetup FromUser();  // board.conf, or the defaults
  static IoBoardSetup From(const BoardConfig& config);
};

class IoBoardDevice : public usblab::DeviceBackend {
 public:
  explicit IoBoardDevice(IoBoardSetup setup) : setup_(setup) {}
  DWORD Ioctl(const usblab::DeviceRequest& request, DWORD& returned) override;

  bool Started() const { return started_; }
  std::uint8_t Outputs() const { return outputs_; }
  const IoBoardSetup& Setup() const { return setup_; }
  // New surroundings from now on (the board window's touch).
  void SetSetup(const IoBoardSetup& setup) { setup_ = setup; }
  // A reading of 0..5 V as the board's converters give it: 0..1023.
  static int Raw(double volts);
  // Bytes 2, 3 and 4 of a poll's reply for the readings a and b (0..1023).
  static std::array<std::uint8_t, 3> AnalogBytes(int a, int b);

 private:
  IoBoardSetup setup_;
  bool started_ = false;
  bool clockStarted_ = false;
  std::uint64_t startMicros_ = 0;
  std::uint8_t outputs_ = 0;
  std::uint8_t parameters_[2] = {};
};

}  // namespace sim
