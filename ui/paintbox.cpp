#include "ui/paintbox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include "ui/form.h"

namespace ui {

PaintBox::PaintBox(QWidget* parent, int width, int height)
    : QWidget(parent), raster_(width, height) {}

void PaintBox::Rectangle(int x1, int y1, int x2, int y2) {
  raster_.Rectangle(x1, y1, x2, y2);
  Changed();
}

void PaintBox::LineTo(int x, int y) {
  raster_.LineTo(x, y);
  Changed();
}

void PaintBox::TextOut(int x, int y, const QString& text) {
  raster_.TextOut(x, y, text);
  Changed();
}

void PaintBox::Changed() {
  if (repaintAsked_ && isVisible()) return;
  repaintAsked_ = true;
  update();
}

void PaintBox::paintEvent(QPaintEvent* event) {
  repaintAsked_ = false;
  QPainter painter(this);
  painter.drawImage(event->rect(), raster_.Image(), event->rect());
}

void PaintBox::mousePressEvent(QMouseEvent* event) { pressed_ = event->button() == Qt::LeftButton; }

void PaintBox::mouseReleaseEvent(QMouseEvent* event) {
  const bool click =
      pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressed_ = false;
  if (click && onClick_) Guarded(onClick_);
}

PaintBox* AddPaintBox(QWidget* form, const char* name, int x, int y, int w, int h) {
  auto* box = new PaintBox(form, w, h);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(x, y, w, h);
  return box;
}

}  // namespace ui
