// The simulated board drawn from a look (board_look.h): the EZ-USB chip with
// its three ports pin by pin, the parts around it, the USB connector with the
// device's identity, and beside the board the second I/O board and the
// thermometer. The drawing is laid out on a fixed canvas and scaled to the
// widget. The parts that a finger works are touched by clicking them: a
// switch of the expander flips, a push-button is down while the mouse button
// is, a converter input is chosen for its editor.
#pragma once

#include <QRectF>
#include <QRegion>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <string>

#include "boardview/board_look.h"

namespace boardview {

class Picture : public QWidget {
 public:
  static constexpr double kWidth = 1200, kHeight = 640;  // the canvas

  explicit Picture(QWidget* parent = nullptr);
  // A new look to draw; the converter's traces keep the last ones. A look
  // like the last one (the boards standing still) draws nothing anew.
  void Show(const Look& look);
  const Look& Shown() const { return look_; }

  // What a click asks for: a touch ("key = value"), or a converter input chosen.
  std::function<void(const std::string& setting)> onTouch;
  std::function<void(int channel)> onChannel;
  std::function<void(int line)> onSerial;  // a serial line clicked

  // Where a part is on the canvas (the tests click there).
  static QRectF SwitchRect(int line);  // the expander's lines 4..7
  static QRectF LedRect(int line);     // lines 0..3
  static QRectF ButtonRect(int n);     // INT0#, INT1#
  static QRectF ChannelRect(int channel);
  static QRectF PinRect(int port, int bit);
  static QRectF SerialRect(int line);  // serial0, serial1
  // The canvas point under a widget point, and back.
  QPointF ToCanvas(const QPointF& p) const;
  QPointF FromCanvas(const QPointF& p) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::string Value(const std::string& key, const std::string& fallback = "") const;
  unsigned Byte(const std::string& key) const;
  double Scale() const;
  QRect OnWidget(const QRectF& canvas) const;  // a canvas rectangle's pixels, with a pen's width around
  bool Needed(const QRectF& canvas) const;     // whether the repaint reaches it
  // Whether the repaint, where it reaches `outer`, lies inside `inner`.
  bool Within(const QRectF& outer, const QRectF& inner) const;
  // A part's box with its title; only its inside where the repaint lies there.
  void Box(QPainter& p, const QRectF& r, const QString& title, const QColor& fill = QColor()) const;  // a part's grey unless told
  void DrawChip(class QPainter& p);
  void DrawPorts(QPainter& p);
  void DrawExpander(QPainter& p);
  void DrawButtons(QPainter& p);
  void DrawConverter(QPainter& p);
  void DrawOthers(QPainter& p);
  void DrawUsb(QPainter& p);
  void DrawSerial(QPainter& p);

  Look look_;
  static constexpr std::size_t kTracePoints = 100;  // 10 s at 10 looks a second
  std::array<std::deque<double>, 8> traces_;
  int held_ = -1;  // the push-button the mouse holds down
  QRegion region_;  // what the repaint under way is for
};

}  // namespace boardview
