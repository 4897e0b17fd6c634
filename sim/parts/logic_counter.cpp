#include "sim/parts/logic_counter.h"

#include <cstdio>

#include "sim/board/board_config.h"

namespace sim {

double LogicCounter::StepFromUser() {
  const double step = BoardConfig::User().Real("logic.step_us", kDefaultStepMicros);
  if (step > 0) return step;
  std::fprintf(stderr, "usblab: board.conf: logic.step_us must be above 0; using %g\n",
               kDefaultStepMicros);
  return kDefaultStepMicros;
}

}  // namespace sim
