// The simulated EZ-USB experiment board: the chip's 8 KiB of program and data
// RAM, its registers, the three I/O ports with the board's pin levels, and the
// driver's side of every request the tools send to \\.\ezusb-0.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/device.h"
#include "sim/mcs51/mcs51.h"

namespace sim {

constexpr std::size_t RamSize = 8192;

// Chip registers on the 8051's external-memory bus.
constexpr std::uint16_t RegCpuControl = 0x7F92;  // bit 0: 1 holds the 8051 in reset
constexpr std::uint16_t RegPortACfg = 0x7F93;    // port A..C alternate-function selects
constexpr std::uint16_t RegOutA = 0x7F96;        // port A..C output latches: 0x7F96..0x7F98
constexpr std::uint16_t RegPinsA = 0x7F99;       // port A..C pin levels (read only): 0x7F99..0x7F9B
constexpr std::uint16_t RegOeA = 0x7F9C;         // port A..C output enables: 0x7F9C..0x7F9E

// The level the board itself puts on each port's pins where the chip does not
// drive them. The experiment board leaves its port pins unconnected with pull-down
// resistors, so an undriven pin reads 0.
constexpr std::array<std::uint8_t, 3> DefaultExternalLevels = {0x00, 0x00, 0x00};

// A pipe of an interface's alternate setting, as the driver numbers it: by its
// position in that setting's endpoint list.
struct Pipe {
  std::uint8_t endpoint;  // USB endpoint address, bit 7 set for IN
  bool bulk;
};

// Board time: the 8051 runs only while released, for as many machine cycles as
// board time advances. Board time follows the kit's time source, and every
// device request advances it by at least one 1 ms bus frame, the least a
// request takes on a full-speed bus. After a long idle spell the board catches
// up at most one second at a time, so a request never stalls the host.
constexpr std::uint64_t FrameMicros = 1000;
constexpr std::uint64_t MaxCatchUpMicros = 1'000'000;

struct EzUsbBoard {
  EzUsbBoard();
  EzUsbBoard(const EzUsbBoard&) = delete;  // the core holds pointers into the board
  EzUsbBoard& operator=(const EzUsbBoard&) = delete;

  std::array<std::uint8_t, RamSize> ram{};
  bool held = true;  // the 8051 is held in reset from power-up until released
  // The 8051. It reaches the RAM and the chip's registers through the board.
  // An undefined opcode stops it (core.stopped, core.stopPc) until the next release.
  usblab::mcs51::Core core;
  std::uint64_t boardMicros = 0;  // board time since power-up
  bool clockStarted = false;
  std::uint64_t hostSeen = 0;     // the time source's reading at the last advance
  std::uint64_t cycleCredit = 0;  // cycles the core ran ahead of board time
  std::array<std::uint8_t, 3> portCfg{};
  std::array<std::uint8_t, 3> out{};
  std::array<std::uint8_t, 3> oe{};
  std::array<std::uint8_t, 3> external = DefaultExternalLevels;
  std::uint8_t alternateSetting = 0;  // of interface 0
  // Data waiting to go up a bulk IN pipe, and data that came down a bulk OUT
  // pipe, per endpoint number (1..7).
  std::array<std::deque<std::uint8_t>, 8> bulkIn;
  std::array<std::deque<std::uint8_t>, 8> bulkOut;
};

// The board's 8051 address space, as the vendor request 0xA0, the download and
// the 8051's own external-memory accesses see it. Unmapped addresses read 0xFF
// and ignore writes.
std::uint8_t BoardRead(const EzUsbBoard& board, std::uint16_t address);
void BoardWrite(EzUsbBoard& board, std::uint16_t address, std::uint8_t value);
std::uint8_t PortPins(const EzUsbBoard& board, int port);  // port 0 = A

// Brings the board to the time source's reading `hostMicros`, advancing board
// time by at least one bus frame and running the 8051 meanwhile if it is released.
void AdvanceBoard(EzUsbBoard& board, std::uint64_t hostMicros);

// The pipes of interface 0 in an alternate setting (empty when it has none).
std::vector<Pipe> PipesOf(std::uint8_t alternateSetting);

// The standard 18-byte USB device descriptor the chip answers with before any
// firmware of its own has re-enumerated it.
std::array<std::uint8_t, 18> DeviceDescriptor();

// The driver's side of the EZ-USB control codes, on one board.
class EzUsbDevice : public usblab::DeviceBackend {
 public:
  explicit EzUsbDevice(std::shared_ptr<EzUsbBoard> board) : board_(std::move(board)) {}
  DWORD Ioctl(const usblab::DeviceRequest& request, DWORD& returned) override;
  EzUsbBoard& Board() { return *board_; }

 private:
  std::shared_ptr<EzUsbBoard> board_;
};

}  // namespace sim
