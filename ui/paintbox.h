// The paint area of the trace windows: a drawing surface that shows what was
// drawn on it. It keeps its picture, so a window that was covered, or
// minimised and restored, shows the same trace again; where nothing has been
// drawn yet the window background shows through.
#pragma once

#include <QWidget>
#include <functional>

#include "ui/surface.h"

namespace ui {

class PaintBox : public QWidget, public Surface {
 public:
  // The picture has the given size, the area's size.
  PaintBox(QWidget* parent, int width, int height);

  void SetPenColor(QRgb color) override { raster_.SetPenColor(color); }
  void SetBrushColor(QRgb color) override { raster_.SetBrushColor(color); }
  void Rectangle(int x1, int y1, int x2, int y2) override;
  void MoveTo(int x, int y) override { raster_.MoveTo(x, y); }
  void LineTo(int x, int y) override;
  void TextOut(int x, int y, const QString& text) override;

  // The picture so far, the size of the area.
  const QImage& Image() const { return raster_.Image(); }

  // A click on the area (button pressed and released on it) runs `handler`, guarded.
  void OnClick(std::function<void()> handler) { onClick_ = std::move(handler); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // One repaint asked for what was drawn until it comes (a trace is hundreds
  // of lines).
  void Changed();
  RasterSurface raster_;
  bool repaintAsked_ = false;
  std::function<void()> onClick_;
  bool pressed_ = false;
};

// A paint area at client coordinates, carrying its designer name.
PaintBox* AddPaintBox(QWidget* form, const char* name, int x, int y, int w, int h);

}  // namespace ui
