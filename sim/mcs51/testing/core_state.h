// Two cores' states compared, for the tests that run one program two ways
// (stepping and Run's fast path, waits passed over or not) and expect the same
// end: everything that decides what the core does next.
#pragma once

#include <cstring>
#include <sstream>
#include <string>

#include "sim/mcs51/mcs51.h"

namespace usblab::mcs51::testing {

// The differences, empty when none: PC, cycle and instruction counts, internal
// RAM, SFRs, PSW, the idle/stopped/in-service state, the interrupt hold-off and
// the timers' phases.
inline std::string CoreDifferences(const Core& x, const Core& y) {
  std::ostringstream out;
  if (x.pc != y.pc) out << " pc " << x.pc << "/" << y.pc;
  if (x.cycles != y.cycles) out << " cycles " << x.cycles << "/" << y.cycles;
  if (x.instructions != y.instructions)
    out << " instructions " << x.instructions << "/" << y.instructions;
  for (int i = 0; i < 256; ++i)
    if (x.iram[i] != y.iram[i]) out << " iram[" << i << "]";
  for (int i = 0; i < 128; ++i)
    if (x.sfr[i] != y.sfr[i]) out << " sfr[" << (0x80 + i) << "]";
  if (Psw(x) != Psw(y)) out << " psw";
  if (x.idle != y.idle || x.stopped != y.stopped || x.inService != y.inService)
    out << " flags";
  if (x.irqHold != y.irqHold) out << " irqHold";
  if (x.timerPhase[0] != y.timerPhase[0] || x.timerPhase[1] != y.timerPhase[1])
    out << " timerPhase";
  return out.str();
}

}  // namespace usblab::mcs51::testing
