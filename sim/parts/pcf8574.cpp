#include "sim/parts/pcf8574.h"

#include "sim/board/board_config.h"

namespace sim {

std::uint8_t Pcf8574::SwitchesFromUser() { return SwitchesFrom(BoardConfig::User()); }

std::uint8_t Pcf8574::SwitchesFrom(const BoardConfig& config) {
  return static_cast<std::uint8_t>(config.Number("expander.switches", kDefaultSwitches, 0, 0xFF) & 0xF0);
}

}  // namespace sim
