// The drawing surface of the trace windows: a pen colour, a brush colour and a
// current position, driven through six primitives. Coordinates are pixels from
// the top-left corner, x to the right and y downwards; whatever falls outside
// the area is clipped. Lines are 1 pixel wide and solid.
#pragma once

#include <QImage>
#include <QRgb>
#include <QString>
#include <string>
#include <vector>

namespace ui {

constexpr QRgb clBlack = 0xFF000000;
constexpr QRgb clWhite = 0xFFFFFFFF;
constexpr QRgb clSilver = 0xFFC0C0C0;

// Text lines are this many pixels high; TextOut fills a box of the text's
// width and this height with the brush.
constexpr int TextLineHeight = 13;

class Surface {
 public:
  virtual ~Surface() = default;
  virtual void SetPenColor(QRgb color) = 0;
  virtual void SetBrushColor(QRgb color) = 0;
  // Fills columns x1..x2-1 and rows y1..y2-1 with the brush and outlines them
  // with the pen (the outline lies on x1, x2-1, y1 and y2-1).
  virtual void Rectangle(int x1, int y1, int x2, int y2) = 0;
  virtual void MoveTo(int x, int y) = 0;
  // A line in the pen colour from the current position to (x, y), without its
  // end pixel; (x, y) becomes the current position.
  virtual void LineTo(int x, int y) = 0;
  // Black text in the window font, its top-left corner at (x, y), on a box
  // filled with the brush.
  virtual void TextOut(int x, int y, const QString& text) = 0;
};

// Draws into an image. Pixels nothing has drawn on stay transparent, so that
// whatever shows the image lets the window background through there.
class RasterSurface : public Surface {
 public:
  RasterSurface(int width, int height);

  void SetPenColor(QRgb color) override { pen_ = color; }
  void SetBrushColor(QRgb color) override { brush_ = color; }
  void Rectangle(int x1, int y1, int x2, int y2) override;
  void MoveTo(int x, int y) override {
    x_ = x;
    y_ = y;
  }
  void LineTo(int x, int y) override;
  void TextOut(int x, int y, const QString& text) override;

  const QImage& Image() const { return image_; }
  // The pixel at (x, y): 0 where nothing was drawn, else 0xFFrrggbb.
  QRgb Pixel(int x, int y) const { return image_.pixel(x, y); }

 private:
  // Columns x1..x2-1 and rows y1..y2-1, clipped to the area.
  void Fill(long long x1, long long y1, long long x2, long long y2, QRgb color);

  QImage image_;
  QRgb pen_ = clBlack;
  QRgb brush_ = clWhite;
  int x_ = 0;
  int y_ = 0;
};

// Keeps the calls made on it, one text per call, for instance
// "Rectangle(30,0,531,257)", "SetPenColor(#c0c0c0)" or "TextOut(10,250,0 V)".
class RecordingSurface : public Surface {
 public:
  void SetPenColor(QRgb color) override;
  void SetBrushColor(QRgb color) override;
  void Rectangle(int x1, int y1, int x2, int y2) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void TextOut(int x, int y, const QString& text) override;

  std::vector<std::string> calls;
};

}  // namespace ui
