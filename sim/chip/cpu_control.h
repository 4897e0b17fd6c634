// CPUCS, the CPU control and status register (TRM 12.5, Figure 12-5):
// - bit 0 (8051RES), written by the host only, holds the 8051 in reset while 1;
//   the 8051 cannot reset itself (its writes leave the bit alone);
// - bit 1 (CLK24OE) turns the CLK24 output on; the host and the 8051 write it;
// - bits 7..4 give the chip's revision, read only.
// It comes out of power-up as rrrr0011: held, CLK24 on.
#pragma once

#include <functional>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"

namespace sim {

class CpuControl : public Peripheral {
 public:
  static constexpr AddressRange kRegisters[] = {{ezusb::CPUCS, ezusb::CPUCS}};
  // The revision this simulated chip reports in bits 7..4. The manual gives no
  // number for it (each silicon revision has its own); firmware that tells
  // chips apart by it sees this one as revision 1.
  static constexpr std::uint8_t kRevision = 1;
  // `held` tells whether the 8051 is held; `setHeld` is called on every write
  // with the new state of 8051RES.
  CpuControl(std::function<bool()> held, std::function<void(bool held)> setHeld)
      : held_(std::move(held)), setHeld_(std::move(setHeld)) {}
  std::uint8_t Read(std::uint16_t, Cycles) override;
  void Write(std::uint16_t, std::uint8_t value, Cycles) override;
  void Reset() override { clockOut_ = true; }
  bool SteadyRead(std::uint16_t) const override { return true; }  // only writes move it

 private:
  std::function<bool()> held_;
  std::function<void(bool)> setHeld_;
  bool clockOut_ = true;  // CLK24OE
};

}  // namespace sim
