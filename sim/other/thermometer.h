// The simulated thermometer behind \\.\Thermometer_0, the console's default
// device:
// - code 4: a reading, 4 bytes: the temperature in hundredths of a degree
//   Celsius, a signed 32-bit number, least significant byte first (21.50 C is
//   66 08 00 00). The input bytes are not looked at.
// - code 8: the same reading, "when the next measurement is done": on a handle
//   opened for overlapped use the request is left pending (error 997) and
//   completes, writing the reading into its buffer, when the next request
//   arrives on that handle, unless it was cancelled before (CancelIo). On other
//   handles it answers at once.
// - any other code: error 1.
// The temperature comes from board.conf ("thermometer.celsius", a signal as in
// sim/signal.h, default "dc 21.5"), timed from the first request.
#pragma once

#include <cstdint>
#include <map>

#include "platform/device.h"
#include "sim/board/signal.h"

namespace sim {

class BoardConfig;

class ThermometerDevice : public usblab::DeviceBackend {
 public:
  explicit ThermometerDevice(Signal celsius) : celsius_(celsius) {}
  static Signal FromUser();
  static Signal From(const BoardConfig& config);
  const Signal& Celsius() const { return celsius_; }
  void SetCelsius(const Signal& celsius) { celsius_ = celsius; }

  DWORD Open(HANDLE handle, DWORD access, DWORD flags) override;
  DWORD Ioctl(const usblab::DeviceRequest& request, DWORD& returned) override;
  void Close(HANDLE handle) override;
  void Cancel(HANDLE handle) override;

 private:
  struct Pending {
    std::uint8_t* out;
    DWORD cap;
  };
  void Reading(std::uint8_t* out, DWORD cap, DWORD& returned);

  Signal celsius_;
  bool started_ = false;
  std::uint64_t startMicros_ = 0;
  std::map<HANDLE, DWORD> flags_;
  std::map<HANDLE, Pending> pending_;
};

}  // namespace sim
