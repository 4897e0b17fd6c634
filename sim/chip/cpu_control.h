// CPUCS, the CPU control and status register (TRM 12.5): bit 0 (8051RES),
// written by the host, holds the 8051 in reset while 1; bits 7..4 carry the
// chip's revision.
#pragma once

#include <functional>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"

namespace sim {

class CpuControl : public Peripheral {
 public:
  static constexpr AddressRange kRegisters[] = {{ezusb::CPUCS, ezusb::CPUCS}};
  // `held` tells whether the 8051 is held; `setHeld` is called on every write
  // with the new state of 8051RES.
  CpuControl(std::function<bool()> held, std::function<void(bool held)> setHeld)
      : held_(std::move(held)), setHeld_(std::move(setHeld)) {}
  std::uint8_t Read(std::uint16_t, Cycles) override;
  void Write(std::uint16_t, std::uint8_t value, Cycles) override;
  bool SteadyRead(std::uint16_t) const override { return true; }  // only the host moves it

 private:
  std::function<bool()> held_;
  std::function<void(bool)> setHeld_;
};

}  // namespace sim
