#include "sim/chip/cpu_control.h"

namespace sim {

std::uint8_t CpuControl::Read(std::uint16_t, Cycles) { return held_() ? 1 : 0; }

void CpuControl::Write(std::uint16_t, std::uint8_t value, Cycles) { setHeld_((value & 1) != 0); }

}  // namespace sim
