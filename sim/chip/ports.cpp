#include "sim/chip/ports.h"

#include "contract/ezusb_regs.h"

namespace sim {

std::uint8_t Ports::Levels(int port, Cycles now) const {
  std::uint8_t levels = 0;  // the pull-downs
  for (const Connection& c : drivers_[port]) levels |= c.driver->PinLevels(now) & c.mask;
  return levels;
}

// A port driven by a part that follows time: its levels now (the last ones
// known without a clock).
std::uint8_t Ports::TimedLevels(int port) const {
  return clock_ ? Levels(port, clock_()) : external_[port];
}

void Ports::Connect(int port, std::uint8_t mask, const PinDriver* driver, Cycles now) {
  drivers_[port].push_back({mask, driver});
  timed_[port] = timed_[port] || driver->FollowsTime();
  Redrive(port, now);
}

void Ports::Disconnect(int port, Cycles now) {
  drivers_[port].clear();
  timed_[port] = false;
  Redrive(port, now);
}

std::uint8_t Ports::Read(std::uint16_t address, Cycles) {
  if (address >= ezusb::OEA) return oe_[address - ezusb::OEA];
  if (address >= ezusb::PINSA) return Pins(address - ezusb::PINSA);
  if (address >= ezusb::OUTA) return out_[address - ezusb::OUTA];
  return cfg_[address - ezusb::PORTACFG];
}

void Ports::Write(std::uint16_t address, std::uint8_t value, Cycles now) {
  std::uint8_t* reg;
  int port;
  if (address >= ezusb::OEA) {
    port = address - ezusb::OEA;
    reg = &oe_[port];
  } else if (address >= ezusb::PINSA) {
    return;  // pin levels are read only
  } else if (address >= ezusb::OUTA) {
    port = address - ezusb::OUTA;
    reg = &out_[port];
  } else {
    port = address - ezusb::PORTACFG;
    reg = &cfg_[port];  // what the alternate functions see may change
  }
  if (*reg == value) return;  // the same latch or enables: no pin moves
  *reg = value;
  changed_(port, now);
}

void Ports::Redrive(int port, Cycles now) {
  const std::uint8_t next = Levels(port, now);
  if (next == external_[port]) return;
  external_[port] = next;
  changed_(port, now);
}

// Latches and enables start at 0 (TRM 4.3): every pin an input.
void Ports::Reset() { cfg_ = out_ = oe_ = {}; }

}  // namespace sim
