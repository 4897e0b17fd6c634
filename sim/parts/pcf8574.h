// A PCF8574 remote 8-bit I/O expander on the I2C bus (NXP PCF8574 data sheet,
// sections 8.1-8.2; TI SCPS068):
//
// - One quasi-bidirectional port. A write sets the port latch; the lines take
//   the new value after the data byte's ACK. A line written 0 is driven low; a
//   line written 1 is a weak high (about 100 uA) that anything outside pulling
//   it low wins against. A read returns the line levels.
// - After power-up the latch holds all ones: every line a weak high.
// - The INT output is not wired on the board.
//
// What the board wires to the lines is given as the lines that something
// outside holds low (`grounded`): a line reads latch AND NOT grounded.
#pragma once

#include "sim/board/i2c_bus.h"

namespace sim {

class Pcf8574 : public I2cDevice {
 public:
  // The board's switches on lines 4..7 that are closed (pull the line to
  // ground) unless board.conf says otherwise ("expander.switches"): lines 4
  // and 6. Lines 0..3 light LEDs (to +5 V, lit while the line is low).
  static constexpr std::uint8_t kDefaultSwitches = 0x50;
  static std::uint8_t SwitchesFromUser();
  static std::uint8_t SwitchesFrom(const class BoardConfig& config);

  explicit Pcf8574(std::uint8_t grounded) : grounded_(grounded) {}
  bool Select(bool, Cycles) override { return true; }
  bool Write(std::uint8_t byte, Cycles) override {
    latch_ = byte;
    return true;
  }
  std::uint8_t Read(bool, Cycles) override { return Lines(); }
  void Reset() override { latch_ = 0xFF; }

  std::uint8_t Latch() const { return latch_; }
  std::uint8_t Lines() const { return static_cast<std::uint8_t>(latch_ & ~grounded_); }
  void SetGrounded(std::uint8_t grounded) { grounded_ = grounded; }
  std::uint8_t Grounded() const { return grounded_; }

 private:
  std::uint8_t grounded_;
  std::uint8_t latch_ = 0xFF;
};

}  // namespace sim
