#include "sim/parts/push_button.h"

#include <cstdio>
#include <string>

#include "sim/board/board_config.h"

namespace sim {

bool PushButton::FittedByUser(const char* name) {
  const std::string key = std::string("button.") + name;
  const std::string value = BoardConfig::User().Text(key, "no");
  if (value == "yes") return true;
  if (value != "no")
    std::fprintf(stderr, "usblab: board.conf: %s = %s is neither yes nor no; no button\n", key.c_str(),
                 value.c_str());
  return false;
}

void PushButton::Press(Cycles now, Cycles micros) {
  releaseAt_ = now + micros * kCyclesPerMicro;
  released_ = false;
  ports_.Redrive(port_, now);
}

void PushButton::Hold(Cycles now) {
  releaseAt_ = kNever;
  released_ = false;
  ports_.Redrive(port_, now);
}

void PushButton::Let(Cycles now) {
  if (released_) return;
  releaseAt_ = now;
  released_ = true;
  ports_.Redrive(port_, now);
}

void PushButton::Advance(Cycles now) {
  if (released_ || now < releaseAt_) return;
  released_ = true;
  ports_.Redrive(port_, now);
}

}  // namespace sim
