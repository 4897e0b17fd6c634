// A push-button from a port pin to ground, with a pull-up on that pin (the
// pin reads 1, and 0 while the button is held down). The board fits one on
// PC2 (INT0#) and one on PC3 (INT1#) when board.conf asks for them
// ("button.int0 = yes", "button.int1 = yes"); `./usblab board press int0`
// holds it down for kPressMicros of board time, as a finger would.
#pragma once

#include "sim/board/peripheral.h"
#include "sim/chip/ports.h"

namespace sim {

class PushButton : public Peripheral, public PinDriver {
 public:
  static constexpr Cycles kPressMicros = 100'000;
  // Whether board.conf fits the button `name` ("int0", "int1").
  static bool FittedByUser(const char* name);

  // On the pin of `port` that `mask` has (one bit).
  PushButton(Ports& ports, int port, std::uint8_t mask) : ports_(ports), port_(port), mask_(mask) {}
  std::uint8_t PinLevels(Cycles now) const override { return Down(now) ? 0 : mask_; }
  // Held down from `now` for `micros` of board time.
  void Press(Cycles now, Cycles micros = kPressMicros);
  bool Down(Cycles now) const { return now < releaseAt_; }
  // Held down from `now` until Let (a finger on the board window's button).
  void Hold(Cycles now);
  // Let go at `now`.
  void Let(Cycles now);
  Cycles NextEvent() const override { return released_ ? kNever : releaseAt_; }
  void Advance(Cycles now) override;
  std::uint8_t Mask() const { return mask_; }

 private:
  Ports& ports_;
  int port_;
  std::uint8_t mask_;
  Cycles releaseAt_ = 0;
  bool released_ = true;
};

}  // namespace sim
