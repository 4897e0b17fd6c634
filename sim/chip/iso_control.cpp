#include "sim/chip/iso_control.h"

namespace sim {

std::uint8_t IsoControl::Read(std::uint16_t address, Cycles) {
  if (address == ezusb::ISOCTL) return isoControl_;
  if (!(isoControl_ & ISOCTL_ISODISAB)) return 0xFF;
  return ram_[address - EZUSB_ISO_RAM];
}

void IsoControl::Write(std::uint16_t address, std::uint8_t value, Cycles) {
  if (address == ezusb::ISOCTL) {
    isoControl_ = value & ISOCTL_ISODISAB;
    return;
  }
  if (isoControl_ & ISOCTL_ISODISAB) ram_[address - EZUSB_ISO_RAM] = value;
}

}  // namespace sim
