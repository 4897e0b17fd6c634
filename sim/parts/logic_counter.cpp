#include "sim/parts/logic_counter.h"

#include <cstdio>

#include "sim/board/board_config.h"

namespace sim {

double LogicCounter::StepFromUser() { return StepFrom(BoardConfig::User()); }

double LogicCounter::StepFrom(const BoardConfig& config) {
  return config.Real("logic.step_us", kDefaultStepMicros, kMinStepMicros, kMaxStepMicros);
}

}  // namespace sim
