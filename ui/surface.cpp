#include "ui/surface.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "ui/form.h"

namespace ui {
namespace {

std::string ColorText(QRgb color) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", qRed(color), qGreen(color), qBlue(color));
  return text;
}

std::string Call(const char* name, std::initializer_list<long long> args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  for (long long a : args) {
    if (!first) s += ",";
    s += std::to_string(a);
    first = false;
  }
  return s + ")";
}

// Glyphs are drawn in plain black on the brush, without smoothing, as the
// classic bitmap fonts are.
const QFont& TextFont() {
  static const QFont font = [] {
    QFont f = FormFont();
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
  }();
  return font;
}

}  // namespace

RasterSurface::RasterSurface(int width, int height) : image_(width, height, QImage::Format_ARGB32_Premultiplied) {
  image_.fill(Qt::transparent);
}

void RasterSurface::Fill(long long x1, long long y1, long long x2, long long y2, QRgb color) {
  const int left = static_cast<int>(std::max(x1, 0LL));
  const int right = static_cast<int>(std::min<long long>(x2, image_.width()));
  const int top = static_cast<int>(std::max(y1, 0LL));
  const int bottom = static_cast<int>(std::min<long long>(y2, image_.height()));
  for (int y = top; y < bottom; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image_.scanLine(y));
    std::fill(row + left, row + std::max(left, right), color);
  }
}

void RasterSurface::Rectangle(int x1, int y1, int x2, int y2) {
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  if (x1 == x2 || y1 == y2) return;
  Fill(x1, y1, x2, y2, brush_);
  Fill(x1, y1, x2, y1 + 1, pen_);
  Fill(x1, y2 - 1, x2, y2, pen_);
  Fill(x1, y1, x1 + 1, y2, pen_);
  Fill(x2 - 1, y1, x2, y2, pen_);
}

// Bresenham's line: step k (0 .. n-1, n the length along the major axis) sets
// the pixel k steps along the major axis and round(k * minor / major) along the
// minor one, halves rounded away from the start. Step n, the end pixel, is left
// out. The closed form lets the loop start and stop at the area's edges, so a
// line reaching far outside costs no more than one across the area.
void RasterSurface::LineTo(int x, int y) {
  const long long x0 = x_, y0 = y_;
  x_ = x;
  y_ = y;
  const long long dx = x - x0, dy = y - y0;
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const long long major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
  const long long dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  const long long n = dMajor < 0 ? -dMajor : dMajor, m = dMinor < 0 ? -dMinor : dMinor;
  if (n == 0) return;
  const int majorStep = dMajor < 0 ? -1 : 1, minorStep = dMinor < 0 ? -1 : 1;
  const long long majorSize = xMajor ? image_.width() : image_.height();
  const long long minorSize = xMajor ? image_.height() : image_.width();

  // The steps whose major coordinate lies inside the area.
  long long kFirst = majorStep > 0 ? -major0 : major0 - (majorSize - 1);
  long long kLast = majorStep > 0 ? majorSize - 1 - major0 : major0;
  kFirst = std::max(kFirst, 0LL);
  kLast = std::min(kLast, n - 1);
  for (long long k = kFirst; k <= kLast; ++k) {
    const __int128 offset = (static_cast<__int128>(2 * k) * m + n) / (2 * n);
    const long long minor = minor0 + minorStep * static_cast<long long>(offset);
    if (minor < 0 || minor >= minorSize) continue;
    const long long major = major0 + majorStep * k;
    const int px = static_cast<int>(xMajor ? major : minor);
    const int py = static_cast<int>(xMajor ? minor : major);
    reinterpret_cast<QRgb*>(image_.scanLine(py))[px] = pen_;
  }
}

void RasterSurface::TextOut(int x, int y, const QString& text) {
  const QFontMetrics metrics(TextFont());
  const long long right = static_cast<long long>(x) + metrics.horizontalAdvance(text);
  const long long bottom = static_cast<long long>(y) + TextLineHeight;
  Fill(x, y, right, bottom, brush_);
  if (right <= 0 || bottom <= 0 || x >= image_.width() || y >= image_.height()) return;
  QPainter painter(&image_);
  painter.setFont(TextFont());
  painter.setPen(QColor(clBlack));
  painter.drawText(x, y + metrics.ascent(), text);
}

void RecordingSurface::SetPenColor(QRgb color) {
  calls.push_back("SetPenColor(" + ColorText(color) + ")");
}

void RecordingSurface::SetBrushColor(QRgb color) {
  calls.push_back("SetBrushColor(" + ColorText(color) + ")");
}

void RecordingSurface::Rectangle(int x1, int y1, int x2, int y2) {
  calls.push_back(Call("Rectangle", {x1, y1, x2, y2}));
}

void RecordingSurface::MoveTo(int x, int y) { calls.push_back(Call("MoveTo", {x, y})); }

void RecordingSurface::LineTo(int x, int y) { calls.push_back(Call("LineTo", {x, y})); }

void RecordingSurface::TextOut(int x, int y, const QString& text) {
  calls.push_back("TextOut(" + std::to_string(x) + "," + std::to_string(y) + "," +
                  text.toStdString() + ")");
}

}  // namespace ui
