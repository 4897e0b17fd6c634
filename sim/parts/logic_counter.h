// The logic source on port B: an 8-bit binary counter whose outputs drive
// PB0..PB7 (counter bit k on PBk), stepping once every `stepMicros` of board
// time from 0 at board time 0 and wrapping at 256. With the default 8 us step,
// bit 0 changes every 8 us and bit 7 once in 1.024 ms, so all eight traces of
// a 2 ms capture show edges. A pin whose output enable is set reads the latch
// instead, as for any outside level.
#pragma once

#include <algorithm>
#include <cmath>

#include "sim/board/peripheral.h"

namespace sim {

class BoardConfig;

class LogicCounter : public Peripheral, public PinDriver {
 public:
  // The step unless board.conf says otherwise ("logic.step_us").
  static constexpr double kDefaultStepMicros = 8.0;
  // Up to 10^15 us (30 years): a step that long holds the counter still.
  static constexpr double kMinStepMicros = 0.1, kMaxStepMicros = 1e15;
  static double StepFromUser();
  static double StepFrom(const BoardConfig& config);

  explicit LogicCounter(double stepMicros) : stepCycles_(stepMicros * kCyclesPerMicro) {}
  double StepMicros() const { return stepCycles_ / kCyclesPerMicro; }
  // A new step from now on; the count goes on from where it is.
  void SetStep(double stepMicros, Cycles now) {
    const double count = Count(now);
    stepCycles_ = stepMicros * kCyclesPerMicro;
    // The count at `now` stays, half a new step into it: the steps are counted from a new origin.
    origin_ = static_cast<double>(now) - (count + 0.5) * stepCycles_;
  }
  std::uint8_t Level(Cycles now) const {
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(Count(now)) & 0xFF);
  }
  std::uint8_t PinLevels(Cycles now) const override { return Level(now); }
  bool FollowsTime() const override { return true; }
  // While watched (an alternate input of port B selected), each step is an
  // event of the board; otherwise the counter is only read.
  void SetWatched(bool watched) { watched_ = watched; }
  bool Watched() const { return watched_; }
  void Advance(Cycles now) override { now_ = now; }
  Cycles NextEvent() const override {
    if (!watched_) return kNever;
    return static_cast<Cycles>(std::ceil(origin_ + (Count(now_) + 1) * stepCycles_));
  }

 private:
  double Count(Cycles now) const { return std::max(0.0, std::floor((static_cast<double>(now) - origin_) / stepCycles_)); }
  double stepCycles_;
  double origin_ = 0;  // board time of count 0
  bool watched_ = false;
  Cycles now_ = 0;
};

}  // namespace sim
