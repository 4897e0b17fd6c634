// The simulated EZ-USB experiment board: the chip (its 8051, 8 KiB of program
// and data RAM, its register blocks) and the parts on the board. Its bus side,
// which the kit's driver talks to, is sim/chip/ezusb_bus.h.
//
// Each register block and each part is a Peripheral (sim/board/peripheral.h)
// fitted in the board's one table (ezusb_board.cpp); the parts on the I2C bus
// are bound there by bus address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <typeinfo>
#include <utility>
#include <vector>

#include "contract/ezusb_regs.h"
#include "platform/device.h"
#include "sim/board/i2c_bus.h"
#include "sim/mcs51/mcs51.h"
#include "sim/board/peripheral.h"
#include "sim/board/signal.h"
#include "sim/chip/boot_loader.h"

namespace sim {

// The vendor, product and device release numbers of a device descriptor.
struct DeviceIds {
  std::uint16_t vendor = 0x0547, product = 0x2131, release = 0x0001;
};

class BulkEndpoints;
class I2cController;
class LogicCounter;
class UsbControl;
class Ports;
class SerialPort;

// The chip's program and data RAM, from address 0 (TRM 3.2). Above it the
// endpoint buffers are seen a second time (0x1B40-0x1F3F), and 0x1F40-0x1FFF
// is empty.
constexpr std::size_t RamSize = EZUSB_RAM_END;

// Board time: the 8051 runs only while released, for as many machine cycles as
// board time advances. Board time follows the kit's time source, and every
// device request advances it by at least RequestMicros: the driver's requests
// are control transfers, whose setup, data and status stages a full-speed host
// schedules in 1 ms frames, one control transfer stage to a frame, so a
// request takes three frames. After a long idle spell the board catches up at
// most one second at a time, so a request never stalls the host.
constexpr std::uint64_t FrameMicros = 1000;
constexpr std::uint64_t RequestMicros = 3 * FrameMicros;
constexpr std::uint64_t MaxCatchUpMicros = 1'000'000;

// A bulk transfer the board's firmware does not take or answer (endpoint not
// armed) fails after this much board time with error 121 (the semaphore
// time-out), as a driver's transfer time-out would end it.
constexpr std::uint64_t BulkTimeoutMicros = 1'000'000;
// How often the driver side retries an endpoint that refused a packet.
constexpr std::uint64_t BulkRetryMicros = 50;

class EzUsbBoard {
 public:
  EzUsbBoard();
  ~EzUsbBoard();
  EzUsbBoard(const EzUsbBoard&) = delete;  // the core and the parts hold pointers into the board
  EzUsbBoard& operator=(const EzUsbBoard&) = delete;

  // The chip's address space, as the vendor request 0xA0, the download and the
  // 8051's own external-memory accesses see it (contract/ezusb_regs.h's memory
  // map). Addresses nothing answers read 0xFF and ignore writes.
  std::uint8_t Read(std::uint16_t address);
  void Write(std::uint16_t address, std::uint8_t value);
  // A write of the chip's own loader (the vendor request 0xA0, the boot
  // load): the internal RAM and the endpoint buffers, and CPUCS, the only
  // register it reaches (TRM 7.3.12); elsewhere it is lost.
  void LoadWrite(std::uint16_t address, std::uint8_t value);

  // Brings the board to the time source's reading `hostMicros`, advancing board
  // time by at least one bus frame and running the 8051 meanwhile if it is released.
  void Advance(std::uint64_t hostMicros);
  // The same with no least step: board time keeps pace with the time source
  // between requests (the board process does so while a terminal listens on a
  // serial line).
  void FollowClock(std::uint64_t hostMicros);

  Cycles Now() const;  // board time, exact to the instruction while the 8051 runs
  std::uint64_t Micros() const { return Now() / kCyclesPerMicro; }
  bool Held() const { return held_; }
  // What the chip's core found in the boot EEPROM at power-up.
  const BootImage& Booted() const { return boot_; }
  std::array<std::uint8_t, RamSize>& Ram() { return ram_; }
  // The 8051. An undefined opcode stops it (Cpu().stopped, Cpu().stopPc) until the next release.
  usblab::mcs51::Core& Cpu() { return core_; }
  Ports& IoPorts() { return *ports_; }
  I2cBus& I2c() { return i2c_; }
  // The part of type T on the board or its I2C bus at `address8`.
  template <class T>
  T* I2cPart(std::uint8_t address8) { return dynamic_cast<T*>(i2c_.At(address8)); }

  BulkEndpoints& Endpoints() { return *endpoints_; }
  // Endpoint 0, USBCS and the rest of the chip's USB control (sim/chip/usb_control.h).
  UsbControl& Usb() { return *usb_; }
  // Serial port 0 or 1 (sim/chip/serial_port.h): the board's serial lines.
  SerialPort& Serial(int n) { return *serial_[static_cast<std::size_t>(n)]; }
  // Board time passes by `duration` with no request from the host (the driver
  // waiting for an endpoint), the 8051 running if it is released.
  void RunFor(Cycles duration) { RunTo(now_ + duration); }

  // The debugger's hold on the 8051, apart from the host's (8051RES): halted,
  // the core runs no instruction while board time, the parts and the chip's
  // own USB engine go on (the 0xA0 request, the default device's requests);
  // a transfer that needs the firmware naks, as on a chip a debugger holds.
  // Released, the core runs on from where it stopped, and halts again before
  // an instruction at a breakpoint (the first one it runs excepted, so that
  // it can leave a breakpoint it stands on). The host's release of 8051RES
  // starts the program afresh, halted no more.
  void DebugHalt() { debugHalted_ = true; }
  void DebugRun();
  bool DebugHalted() const { return debugHalted_; }
  // One instruction (or interrupt entry) of a halted core: its machine cycles,
  // board time going on by as much; 0 when the core cannot run (held, stopped).
  int DebugStep();
  std::set<std::uint16_t>& Breakpoints() { return breakpoints_; }

  // Holds the push-button on INT0# (n = 0) or INT1# (1) down for a moment
  // (sim/parts/push_button.h); false when board.conf fits no such button.
  bool PressButton(int n);
  // Holds it down until let go (down = false); false when none is fitted.
  bool HoldButton(int n, bool down);
  // Whether the button is fitted, and down now.
  bool ButtonFitted(int n) const { return n >= 0 && n < 2 && buttons_[static_cast<std::size_t>(n)]; }
  bool ButtonDown(int n);
  // The part of type T among the board's parts (the converter, the counter...); null when none.
  template <class T>
  T* Part() {
    for (auto& part : parts_)
      if (auto* p = dynamic_cast<T*>(part.get())) return p;
    return nullptr;
  }

  // Writes what the parts remember between runs (the EEPROMs' contents) now,
  // where it changed since they last did; they also do so when the board is
  // destroyed. (The board process and the tools call it once a second.)
  void SaveState() { i2c_.Save(); }

  // Interface 0's alternate setting, as the host selected it.
  std::uint8_t alternateSetting = 0;
  // The device's remote wake-up feature, as the host set it (the chip's core).
  bool remoteWakeup = false;
  // The default device's numbers: the chip's own, or a "B0" EEPROM's.
  DeviceIds defaultIds;
  // The least board time a request takes: RequestMicros, a control transfer's
  // three frames. Tests also run at 1 ms, the pace of the fastest host.
  std::uint64_t requestMicros = RequestMicros;

 private:
  friend struct BoardTable;
  void SetHeld(bool held);
  void BootLoad();
  void RunTo(Cycles target);
  void RunToBreakpoint(Cycles budget);
  std::uint64_t Elapsed(std::uint64_t hostMicros);  // time source's advance since the last look
  void AdvanceParts(Cycles now);
  void AlternateInputs();
  void EndSliceIfSooner(std::size_t part);
  Cycles NextEvent() const;

  std::array<std::uint8_t, RamSize> ram_{};
  BootImage boot_;
  usblab::mcs51::Core core_;
  std::vector<std::unique_ptr<Peripheral>> parts_;
  std::vector<std::uint8_t> owner_;  // per address above the RAM: index into parts_ + 1, or 0
  std::array<std::uint8_t, 128> sfrOwner_{};  // per SFR (address - 0x80): the same
  Ports* ports_ = nullptr;
  std::array<class PushButton*, 2> buttons_{};  // on INT0#, INT1#, where fitted
  std::array<SerialPort*, 2> serial_{};
  LogicCounter* counter_ = nullptr;
  std::uint8_t alternatePins_ = 0xFF;  // port C as the alternate inputs last saw it
  std::uint8_t alternatePinsB_ = 0;    // port B as they last saw it (idle at power-up)
  std::vector<bool> timed_;  // per part: its accesses may start work that ends on its own
  // The parts on the port pins told when the levels change: the ports each
  // watches (bit 0 = A), and the part.
  std::vector<std::pair<std::uint8_t, Peripheral*>> pinParts_;
  BulkEndpoints* endpoints_ = nullptr;
  UsbControl* usb_ = nullptr;
  I2cController* i2cController_ = nullptr;
  I2cBus i2c_;

  bool held_ = true;  // from power-up until the host releases the 8051
  bool debugHalted_ = false;
  bool leavingBreakpoint_ = false;  // the next instruction runs even at a breakpoint
  std::set<std::uint16_t> breakpoints_;
  Cycles now_ = 0;    // board time reached
  Cycles coreAt_ = 0;  // board time the 8051 has reached (a few cycles past now_ at most)
  bool running_ = false;
  Cycles runBase_ = 0;
  Cycles sliceEnd_ = 0;  // where the core's current slice ends
  std::uint64_t coreBase_ = 0;
  bool clockStarted_ = false;
  std::uint64_t hostSeen_ = 0;  // the time source's reading at the last advance
};

// The one simulated EZ-USB board of this process; it keeps its state from open to open.
std::shared_ptr<EzUsbBoard> TheEzUsbBoard();

}  // namespace sim
