// The whole-process benchmark's reference (ui/bench/live.sh): a bare Qt
// window with the kit's look that does only a live tool's repaints, with no
// device behind them:
//   bare_window --labels N [--edits E] [--checks C] --hz F [--paint WxH] [--same 1]
// N labels and E line edits given a new number F times a second, C check
// boxes set F times a second to the state they have, and, with --paint, a
// paint area of that size drawn anew (a grid and a 1024-point trace) at each
// tick. With --same the labels and edits are given the text they have: a
// live tool whose fields show a steady state (no repaint, only the set).
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/form.h"

namespace {

class Trace : public QWidget {
 public:
  Trace(int w, int h, QWidget* parent) : QWidget(parent) { setFixedSize(w, h); }
  int phase = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::lightGray);
    for (int x = 0; x < width(); x += width() / 10) p.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += height() / 4) p.drawLine(0, y, width(), y);
    p.setPen(Qt::black);
    QPoint last;
    for (int i = 0; i < 1024; ++i) {
      const QPoint point(i * width() / 1024,
                         static_cast<int>(height() / 2 + height() / 3 * std::sin((i + phase) / 16.0)));
      if (i) p.drawLine(last, point);
      last = point;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int labels = 3, edits = 0, checks = 0, width = 0, height = 0;
  double hz = 10;
  bool same = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--labels")) labels = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--edits")) edits = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--checks")) checks = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--hz")) hz = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--same")) same = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--paint")) std::sscanf(argv[i + 1], "%dx%d", &width, &height);
  }
  QApplication app(argc, argv);
  ui::InitApplication(app);
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare window"));
  auto* layout = new QVBoxLayout(&window);
  std::vector<QLabel*> fields;
  for (int i = 0; i < labels; ++i) fields.push_back(new QLabel(QStringLiteral("0"), &window)), layout->addWidget(fields.back());
  std::vector<QLineEdit*> lines;
  for (int i = 0; i < edits; ++i) lines.push_back(new QLineEdit(QStringLiteral("0"), &window)), layout->addWidget(lines.back());
  std::vector<QCheckBox*> boxes;
  for (int i = 0; i < checks; ++i) boxes.push_back(new QCheckBox(QString::number(i), &window)), layout->addWidget(boxes.back());
  Trace* trace = width > 0 ? new Trace(width, height, &window) : nullptr;
  if (trace) layout->addWidget(trace);
  int tick = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!same) ++tick;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->setText(QString::number((tick * 37 + static_cast<int>(i) * 11) % 256));
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i]->setText(QString::number((tick * 37 + static_cast<int>(i) * 11) % 500 / 100.0, 'f', 2));
    for (std::size_t i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(i % 3 == 0);
    if (trace) trace->phase = ++tick, trace->update();
  });
  timer.start(static_cast<int>(1000 / hz));
  window.show();
  return app.exec();
}
