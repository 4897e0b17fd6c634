/*
 * Puts CPUCS together from live state on a read; a write keeps the clock bit and hands the reset
 * bit to the callback.
 */
#include "sim/chip/cpu_control.h"

namespace sim {

std::uint8_t CpuControl::Read(std::uint16_t, Cycles) {
  return static_cast<std::uint8_t>(kRevision << CPUCS_REVISION_SHIFT | (clockOut_ ? CPUCS_CLK24OE : 0) |
                                   (held_() ? CPUCS_8051RES : 0));
}

void CpuControl::Write(std::uint16_t, std::uint8_t value, Cycles) {
  clockOut_ = (value & CPUCS_CLK24OE) != 0;
  setHeld_((value & CPUCS_8051RES) != 0);
}

}  // namespace sim
