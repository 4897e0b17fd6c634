// The test signals the board feeds its analog inputs: a function of board
// time, so a sweep on the simulated board is the same every time. Written in
// board.conf as "<shape> <hertz> <low volts> <high volts>" or "dc <volts>".
// At board time 0 a sine starts at the middle, rising; a square starts high;
// a triangle and a sawtooth start low, rising.
#pragma once

#include <string>

namespace sim {

struct Signal {
  enum class Shape { Dc, Sine, Square, Triangle, Sawtooth };
  Shape shape = Shape::Dc;
  double hertz = 0, low = 0, high = 0;  // a DC level is `low`

  double Volts(double seconds) const;
  // The signal a text describes; false (and `signal` untouched) when it can't be read.
  static bool Parse(const std::string& text, Signal& signal);
  // Its text, as Parse reads it and board.conf holds it.
  std::string Text() const;
};

}  // namespace sim
