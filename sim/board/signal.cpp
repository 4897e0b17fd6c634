#include "sim/board/signal.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace sim {

double Signal::Volts(double seconds) const {
  if (shape == Shape::Dc) return low;
  const double phase = seconds * hertz - std::floor(seconds * hertz);  // 0..1
  const double mid = (low + high) / 2, span = high - low;
  switch (shape) {
    case Shape::Sine:
      return mid + span / 2 * std::sin(2 * M_PI * phase);
    case Shape::Square:
      return phase < 0.5 ? high : low;
    case Shape::Triangle:
      return phase < 0.5 ? low + span * 2 * phase : high - span * 2 * (phase - 0.5);
    case Shape::Sawtooth:
      return low + span * phase;
    case Shape::Dc:
      break;
  }
  return low;
}

std::string Signal::Text() const {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  switch (shape) {
    case Shape::Dc: out << "dc " << low; return out.str();
    case Shape::Sine: out << "sine"; break;
    case Shape::Square: out << "square"; break;
    case Shape::Triangle: out << "triangle"; break;
    case Shape::Sawtooth: out << "sawtooth"; break;
  }
  out << " " << hertz << " " << low << " " << high;
  return out.str();
}

bool Signal::Parse(const std::string& text, Signal& signal) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::string shape;
  in >> shape;
  Signal s;
  if (shape == "dc") {
    s.shape = Shape::Dc;
    if (!(in >> s.low)) return false;
  } else {
    if (shape == "sine") s.shape = Shape::Sine;
    else if (shape == "square") s.shape = Shape::Square;
    else if (shape == "triangle") s.shape = Shape::Triangle;
    else if (shape == "sawtooth") s.shape = Shape::Sawtooth;
    else return false;
    if (!(in >> s.hertz >> s.low >> s.high) || s.hertz < 0) return false;
  }
  if (!(in >> std::ws).eof()) return false;
  signal = s;
  return true;
}

}  // namespace sim
