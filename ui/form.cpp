#include "ui/form.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>

#include "platform/board_link.h"
#include "platform/clock.h"

namespace ui {
namespace {

ErrorSink& Sink() {
  static ErrorSink sink = [](const QString& text) {
    AskUser([&] {
      QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
    });
  };
  return sink;
}

template <class Widget>
Widget* Place(Widget* widget, const char* name, int x, int y, int w, int h) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(x, y, w, h);
  return widget;
}

}  // namespace

QFont FormFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(11);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

void InitApplication(QApplication& app) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette = app.style()->standardPalette();
  const QColor buttonFace(212, 208, 200);
  palette.setColor(QPalette::Window, buttonFace);
  palette.setColor(QPalette::Button, buttonFace);
  app.setPalette(palette);
  app.setFont(FormFont());
}

void SetupForm(QWidget* form, const QString& caption, int outerWidth, int outerHeight, int left,
               int top) {
  form->setObjectName(QStringLiteral("Form1"));
  form->setWindowTitle(caption);
  form->setFont(FormFont());
  form->setFixedSize(outerWidth - FrameWidth, outerHeight - FrameHeight);
  if (left >= 0 && top >= 0) form->move(left, top);
}

QPushButton* AddButton(QWidget* form, const char* name, const QString& caption, int x, int y,
                       int w, int h) {
  return Place(new QPushButton(caption, form), name, x, y, w, h);
}

QLineEdit* AddEdit(QWidget* form, const char* name, const QString& text, int x, int y, int w,
                   int h) {
  return Place(new QLineEdit(text, form), name, x, y, w, h);
}

QLabel* AddLabel(QWidget* form, const char* name, const QString& caption, int x, int y, int w,
                 int h) {
  // A label sizes itself to its caption, as classic labels do: where the font
  // needs more room than planned, it grows to the right.
  auto* label = Place(new QLabel(caption, form), name, x, y, w, h);
  label->setProperty("designWidth", w);
  label->resize(std::max(w, label->sizeHint().width()), h);
  return label;
}

void SetLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  label->resize(std::max(label->property("designWidth").toInt(), label->sizeHint().width()),
                label->height());
}

QLabel* AddLabel(QWidget* form, const char* name, const QString& caption, int x, int y, int w,
                 int h, int pixels) {
  QLabel* label = AddLabel(form, name, caption, x, y, w, h);
  SetLabelPixelSize(label, pixels);
  return label;
}

void SetLabelPixelSize(QLabel* label, int pixels) {
  QFont font = label->font();
  font.setPixelSize(pixels);
  label->setFont(font);
  SetLabelText(label, label->text());
}

QRadioButton* AddRadioButton(QWidget* form, const char* name, const QString& caption, int x, int y,
                             int w, int h) {
  return Place(new QRadioButton(caption, form), name, x, y, w, h);
}

QCheckBox* AddCheckBox(QWidget* form, const char* name, const QString& caption, int x, int y,
                       int w, int h) {
  return Place(new QCheckBox(caption, form), name, x, y, w, h);
}

namespace {

// A horizontal scroll bar's arrow keys as on every desktop: Right and Down
// raise its value, Left and Up lower it. (Qt's scroll bars invert the keys,
// which suits a vertical bar, where Down moves on, but turns a horizontal
// one's Left into a raise.)
class HorizontalArrowKeys : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* bar = static_cast<QScrollBar*>(watched);
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Right:
      case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return true;
      case Qt::Key_Left:
      case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return true;
      default:
        return false;
    }
  }
};

}  // namespace

QIcon StandardIcon(QWidget* widget, QStyle::StandardPixmap which) {
  const char* name = nullptr;
  switch (which) {
    case QStyle::SP_DialogOkButton: name = "standardbutton-ok"; break;
    case QStyle::SP_DialogCancelButton: name = "standardbutton-cancel"; break;
    case QStyle::SP_DialogCloseButton: name = "standardbutton-close"; break;
    case QStyle::SP_ArrowRight: name = "right"; break;
    default: break;
  }
  QIcon icon;
  if (name) {
    for (int size : {16, 32, 128}) {
      const QString file = QStringLiteral(":/qt-project.org/styles/commonstyle/images/%1-%2.png")
                               .arg(QLatin1String(name))
                               .arg(size);
      if (QFile::exists(file)) icon.addFile(file, QSize(size, size));
    }
  }
  return icon.isNull() ? widget->style()->standardIcon(which, nullptr, widget) : icon;
}

QScrollBar* AddScrollBar(QWidget* form, const char* name, Qt::Orientation orientation, int min,
                         int max, int position, int x, int y, int w, int h) {
  auto* bar = Place(new QScrollBar(orientation, form), name, x, y, w, h);
  bar->setRange(min, max);
  bar->setValue(position);
  bar->setSingleStep(1);
  bar->setPageStep(1);
  bar->setFocusPolicy(Qt::StrongFocus);  // a tab stop, moved by the arrow keys
  if (orientation == Qt::Horizontal) bar->installEventFilter(new HorizontalArrowKeys(bar));
  return bar;
}

namespace {
bool tickRuns = false;  // the outermost handler is a timer's tick
}  // namespace

QTimer* AddTimer(QWidget* form, const char* name, int intervalMs, std::function<void()> handler) {
  auto* timer = new QTimer(form);
  timer->setObjectName(QString::fromLatin1(name));
  timer->setInterval(intervalMs);
  // A tick that comes while a handler waits is skipped: handlers never overlap.
  QObject::connect(timer, &QTimer::timeout, form, [handler = std::move(handler)] {
    if (Busy()) return;
    tickRuns = true;
    Guarded(handler);  // which lets nothing escape
    tickRuns = false;
  });
  return timer;
}

void SetTabOrder(std::initializer_list<QWidget*> widgets) {
  QWidget* previous = nullptr;
  for (QWidget* w : widgets) {
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

void ReportError(const QString& text) { Sink()(text); }

namespace {

int busyDepth = 0;
bool endSoon = false;  // EndSoon was asked
std::vector<std::function<void()>> afterBusy;  // WhenNotBusy's actions

// Drops the user's input to the windows that were open when the outermost busy
// handler began. Windows opened during it (a file dialog, a message box, their
// popups) are not held: they belong to the handler and take their input.
class BusyFilter : public QObject {
 public:
  void Hold() {
    held_.clear();
    heldHandles_.clear();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      held_.insert(w);
      if (QWindow* handle = w->windowHandle()) heldHandles_.insert(handle);
    }
  }
  void Release() {
    held_.clear();
    heldHandles_.clear();
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::Close:
        return IsHeld(object);
      default:
        return false;
    }
  }

 private:
  bool IsHeld(QObject* object) const {
    if (object->isWidgetType()) return held_.contains(static_cast<QWidget*>(object)->window());
    if (object->isWindowType()) return heldHandles_.contains(static_cast<QWindow*>(object));
    return false;
  }

  QSet<QWidget*> held_;
  QSet<QWindow*> heldHandles_;
};

BusyFilter& Filter() {
  static BusyFilter filter;
  return filter;
}

// Sleep's hook while a handler is busy: the window's events go on (repaints,
// input the filter drops) and the thread sleeps until the next one comes or
// the wait is over.
void PumpEvents(int waitMs) {
  if (waitMs <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } else {
    QTimer wake;  // ends the wait if nothing else does
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(waitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  if (endSoon) throw EndingNow{};
}

}  // namespace

void WhileBusy(const std::function<void()>& handler) {
  struct Scope {
    usblab::WaitHook oldHook = nullptr;
    Scope() {
      if (busyDepth++ > 0) return;
      QApplication::setOverrideCursor(Qt::WaitCursor);
      Filter().Hold();
      qApp->installEventFilter(&Filter());
      oldHook = usblab::SetWaitHook(PumpEvents);
    }
    ~Scope() {
      if (--busyDepth > 0) return;
      usblab::SetWaitHook(oldHook);
      qApp->removeEventFilter(&Filter());
      Filter().Release();
      QApplication::restoreOverrideCursor();
      // After the event that ran the handler, as if they had come then.
      for (auto& action : std::exchange(afterBusy, {}))
        QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
    }
  } scope;
  try {
    handler();
  } catch (const EndingNow&) {
    if (busyDepth > 1) throw;  // up to the outermost handler, which ends quietly
  }
}

bool Busy() { return busyDepth > 0; }

void EndSoon() { endSoon = true; }

void WhenNotBusy(std::function<void()> action) {
  if (Busy())
    afterBusy.push_back(std::move(action));
  else
    action();
}

AskingUser::AskingUser() {
  if (!Busy()) return;
  QApplication::setOverrideCursor(Qt::ArrowCursor);
  pushed_ = true;
}

AskingUser::~AskingUser() {
  if (pushed_) QApplication::restoreOverrideCursor();
}

ErrorSink SetErrorSink(ErrorSink sink) {
  ErrorSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

namespace {
int handlerDepth = 0;
}  // namespace

// A request another program's job holds off, in a handler that does not
// wait by itself (a click): it waits as a handler that waits does. A tick's
// fails at once; the next tick tries again.
void WaitAsBusy(const std::function<void()>& wait) {
  if (!tickRuns) WhileBusy(wait);
}

HandlerJob::HandlerJob() : outermost_(handlerDepth++ == 0) {
  if (outermost_) usblab::SetHeldHook(WaitAsBusy);
}

HandlerJob::~HandlerJob() {
  if (--handlerDepth > 0) return;
  if (outermost_) usblab::EndBoardJob();
  usblab::SetHeldHook(nullptr);
}

void HandlerJob::End() {
  if (!outermost_) return;
  outermost_ = false;  // ended here, not again on the way out
  usblab::SetHeldHook(nullptr);
  switch (usblab::EndBoardJob()) {
    case usblab::JobOutcome::Done:
      return;
    case usblab::JobOutcome::Refused:
      // A tick's write is tried again at the next tick: the tool says
      // nothing while another program's job holds the board, as it says
      // nothing of a request that fails.
      if (tickRuns) return;
      throw std::runtime_error(
          "Another program's job held the simulated board, so not all of this action's "
          "requests reached it (error 170, busy). Try again when that program is done.");
    case usblab::JobOutcome::Displaced:
      throw std::runtime_error(
          "This action paused so long that another program's requests went in between its "
          "own on the simulated board: what it did there may be incomplete. Try again.");
  }
}

void OnClick(QAbstractButton* button, std::function<void()> handler) {
  QObject::connect(button, &QAbstractButton::clicked, button,
                   [handler = std::move(handler)] { Guarded(handler); });
}

}  // namespace ui

namespace ui {

void OnChange(QScrollBar* bar, std::function<void()> handler) {
  QObject::connect(bar, &QScrollBar::valueChanged, bar,
                   [handler = std::move(handler)] { Guarded(handler); });
}

}  // namespace ui
