// The chip's I/O ports A, B and C (TRM 4.3, 12.6-12.7): per port a
// configuration register (PORTxCFG), an output latch (OUTx), the pin levels
// (PINSx, read only) and the output enables (OEx).
//
// A pin whose configuration bit selects an output function (TRM Table 4-1:
// the serial ports' send lines, the timers' pulses, the memory strobes) is
// driven by that function whatever OUTx and OEx say. Any other pin whose
// output enable is set reads its latch bit; every other pin reads the level
// the board puts on it. The experiment board leaves its port pins
// unconnected with pull-down resistors, so an undriven pin reads 0 unless a
// part on the board drives it (a PinDriver, sim/board/peripheral.h, connected
// to the port).
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"

namespace sim {

class Ports : public Peripheral {
 public:
  static constexpr AddressRange kRegisters[] = {{ezusb::PORTACFG, ezusb::OEC}};
  // `changed` is called with the port (0 = A) whenever a write changes its
  // latch, its output enables or its configuration, and whenever the outside
  // levels on it change: a pin's level, or what an alternate function sees,
  // may have moved there.
  explicit Ports(std::function<void(int port, Cycles)> changed, std::function<Cycles()> clock = {})
      : changed_(std::move(changed)), clock_(std::move(clock)) {}
  std::uint8_t Read(std::uint16_t address, Cycles now) override;
  void Write(std::uint16_t address, std::uint8_t value, Cycles now) override;
  void Reset() override;

  // The pins of each port that have an output function, and the levels those
  // functions hold while idle: the serial send lines and the active-low strobes
  // high, the timers' overflow pulses low. (A send line stays at its idle level
  // while a byte goes out: the bytes travel to the board's serial line whole.)
  static constexpr std::uint8_t kAlternateOutputs[3] = {PORTA_ALT_OUTPUTS, PORTB_ALT_OUTPUTS,
                                                        PORTC_ALT_OUTPUTS};
  static constexpr std::uint8_t kAlternateIdle[3] = {
      PORTA_OE | PORTA_CS | PORTA_FWR | PORTA_FRD | PORTA_RXD0OUT | PORTA_RXD1OUT, PORTB_TXD1,
      PORTC_TXD0 | PORTC_WR | PORTC_RD};

  std::uint8_t Pins(int port) const {  // port 0 = A
    const std::uint8_t alternate = cfg_[port] & kAlternateOutputs[port];
    const std::uint8_t own = static_cast<std::uint8_t>((out_[port] & oe_[port]) | (External(port) & ~oe_[port]));
    return static_cast<std::uint8_t>((kAlternateIdle[port] & alternate) | (own & ~alternate));
  }
  std::uint8_t Out(int port) const { return out_[port]; }
  std::uint8_t OutputEnable(int port) const { return oe_[port]; }
  std::uint8_t Config(int port) const { return cfg_[port]; }
  // The levels the parts on the board put on the pins of `port`.
  std::uint8_t External(int port) const { return timed_[port] ? TimedLevels(port) : external_[port]; }
  // From `now` on, `driver` drives the pins of `port` in `mask`.
  void Connect(int port, std::uint8_t mask, const PinDriver* driver, Cycles now = 0);
  // The parts connected to `port` let go of it: its pins fall to their pull-downs.
  void Disconnect(int port, Cycles now = 0);
  // A driver of `port` that does not follow time changed its levels at `now`.
  void Redrive(int port, Cycles now);

 private:
  struct Connection {
    std::uint8_t mask;
    const PinDriver* driver;
  };
  std::uint8_t Levels(int port, Cycles now) const;
  std::uint8_t TimedLevels(int port) const;

  std::function<void(int, Cycles)> changed_;
  std::function<Cycles()> clock_;
  std::array<std::vector<Connection>, 3> drivers_;
  std::array<bool, 3> timed_{};  // a driver of the port follows time
  std::array<std::uint8_t, 3> cfg_{}, out_{}, oe_{}, external_{};
};

}  // namespace sim
