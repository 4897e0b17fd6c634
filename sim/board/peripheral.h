// The one shape of every part of the simulated board: a block of the chip or a
// part soldered on the board. The board binds each part to its register
// addresses in one table (ezusb_board.cpp) and drives it with board time.
#pragma once

#include <cstdint>

namespace sim {

// Board time, in 8051 machine cycles since power-up: 24 MHz with four clocks
// to a cycle gives 6 cycles a microsecond.
using Cycles = std::uint64_t;
inline constexpr Cycles kCyclesPerMicro = 6;
inline constexpr Cycles kNever = ~Cycles{0};

// A part on the board that drives pins of a port from outside the chip. The
// port asks it for the levels of the pins it drives. A part whose levels
// follow board time by themselves (a counter, a test signal) is asked at every
// read of the pins; any other part's levels change only when it says so
// (Ports::Redrive), and the port keeps them in between.
class PinDriver {
 public:
  virtual ~PinDriver() = default;
  virtual std::uint8_t PinLevels(Cycles now) const = 0;
  virtual bool FollowsTime() const { return false; }
};

// Addresses first..last (inclusive) of a block of the chip's registers: each
// block declares where it answers (external-data addresses, and SFRs for the
// blocks the 8051 reaches that way), and the board binds it there.
struct AddressRange {
  std::uint16_t first = 0, last = 0;
};

class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // A register of the part, read or written by the 8051 (MOVX) or the host
  // (vendor request 0xA0) at board time `now`. Parts on the port pins have none.
  virtual std::uint8_t Read(std::uint16_t address, Cycles now) {
    (void)address, (void)now;
    return 0xFF;
  }
  virtual void Write(std::uint16_t address, std::uint8_t value, Cycles now) {
    (void)address, (void)value, (void)now;
  }
  // An SFR of the part (one it declares), read or written by the 8051.
  virtual std::uint8_t ReadSfr(std::uint8_t sfr, Cycles now) {
    (void)sfr, (void)now;
    return 0xFF;
  }
  virtual void WriteSfr(std::uint8_t sfr, std::uint8_t value, Cycles now) {
    (void)sfr, (void)value, (void)now;
  }
  // Whether a read of `address` by the 8051 changes nothing in the part and
  // gives the same value until the part's next event (NextEvent) or a write
  // to it, so that a loop polling it is a wait the core may pass over. No,
  // unless the part says so.
  virtual bool SteadyRead(std::uint16_t address) const {
    (void)address;
    return false;
  }
  // Board time has reached `now`: finish what was due by then.
  virtual void Advance(Cycles now) { (void)now; }
  // The board time at which the part next changes on its own (a transfer
  // finishing); kNever when it waits for an access.
  virtual Cycles NextEvent() const { return kNever; }
  // The levels on the port pins the part watches (its line in the board's
  // table) changed at `now` (see Ports).
  virtual void PinsChanged(Cycles now) { (void)now; }
  // The host released the 8051 from reset at `now`.
  virtual void CpuReleased(Cycles now) { (void)now; }
  // Power-up state.
  virtual void Reset() {}
};

}  // namespace sim
