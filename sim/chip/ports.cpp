#include "sim/chip/ports.h"

#include "contract/ezusb_regs.h"

namespace sim {

// A port with a source: its levels now (the fixed ones without a clock).
std::uint8_t Ports::SourceLevels(int port) const {
  return clock_ ? sources_[port](clock_()) : external_[port];
}

std::uint8_t Ports::Read(std::uint16_t address, Cycles) {
  if (address >= ezusb::OEA) return oe_[address - ezusb::OEA];
  if (address >= ezusb::PINSA) return Pins(address - ezusb::PINSA);
  if (address >= ezusb::OUTA) return out_[address - ezusb::OUTA];
  return cfg_[address - ezusb::PORTACFG];
}

void Ports::Write(std::uint16_t address, std::uint8_t value, Cycles now) {
  std::uint8_t* reg;
  if (address >= ezusb::OEA) {
    reg = &oe_[address - ezusb::OEA];
  } else if (address >= ezusb::PINSA) {
    return;  // pin levels are read only
  } else if (address >= ezusb::OUTA) {
    reg = &out_[address - ezusb::OUTA];
  } else {
    cfg_[address - ezusb::PORTACFG] = value;
    return;
  }
  if (*reg == value) return;  // the same latch or enables: no pin moves
  *reg = value;
  changed_(now);
}

void Ports::SetExternal(int port, std::uint8_t levels, Cycles now, std::uint8_t mask) {
  const auto next = static_cast<std::uint8_t>((external_[port] & ~mask) | (levels & mask));
  if (next == external_[port]) return;
  external_[port] = next;
  changed_(now);
}

// Latches and enables start at 0 (TRM 4.3): every pin an input.
void Ports::Reset() { cfg_ = out_ = oe_ = {}; }

}  // namespace sim
