// ISOCTL and the memory it frees (TRM 3.2 Figure 3-1, 12.10): with bit 0
// (ISODISAB) set the chip has no isochronous endpoints, and their 2 KiB of
// buffer memory is RAM for the 8051 at 0x2000-0x27FF, the place the chip's
// notes suggest for SDCC's data (--xram-loc 0x2000). With it clear (the
// reset value) the memory belongs to the isochronous endpoints, which are not
// modelled: 0x2000-0x27FF then reads 0xFF and ignores writes, and the RAM keeps
// what it held. ISOCTL's other bits (MBZ0, MBZ1, PPSTAT) read 0.
#pragma once

#include <array>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"

namespace sim {

class IsoControl : public Peripheral {
 public:
  static constexpr AddressRange kRegisters[] = {
      {ezusb::ISOCTL, ezusb::ISOCTL}, {EZUSB_ISO_RAM, EZUSB_ISO_RAM + EZUSB_ISO_RAM_SIZE - 1}};
  std::uint8_t Read(std::uint16_t address, Cycles now) override;
  void Write(std::uint16_t address, std::uint8_t value, Cycles now) override;
  void Reset() override { isoControl_ = 0; }
  bool SteadyRead(std::uint16_t) const override { return true; }  // only writes move them

 private:
  std::uint8_t isoControl_ = 0;
  std::array<std::uint8_t, EZUSB_ISO_RAM_SIZE> ram_{};
};

}  // namespace sim
