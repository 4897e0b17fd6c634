// What every tool window shares: the font, the frame, controls placed by their
// designer names and coordinates, and the general error report.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <exception>
#include <functional>
#include <initializer_list>

class QAbstractButton;
class QApplication;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTimer;

namespace ui {

// The windows are laid out for a classic frame: 4-pixel borders and a 19-pixel
// caption bar. Outer sizes include it; controls are placed in the client area.
constexpr int FrameWidth = 8;
constexpr int FrameHeight = 23 + 4;

// An 8-point sans serif with the metrics of the classic dialog font: 11 pixels
// high, lines 13 pixels apart.
QFont FormFont();

// Style, palette and font for the whole program.
void InitApplication(QApplication& app);

// Caption and outer size of a tool's window (and its place, when given).
void SetupForm(QWidget* form, const QString& caption, int outerWidth, int outerHeight,
               int left = -1, int top = -1);

// Controls at client coordinates, carrying their designer names as object names.
// Labels grow to the right when their caption needs more room.
QPushButton* AddButton(QWidget* form, const char* name, const QString& caption, int x, int y,
                       int w, int h);
QLineEdit* AddEdit(QWidget* form, const char* name, const QString& text, int x, int y, int w,
                   int h);
QLabel* AddLabel(QWidget* form, const char* name, const QString& caption, int x, int y, int w,
                 int h);
// A label whose font is `pixels` high (the window font is 11).
QLabel* AddLabel(QWidget* form, const char* name, const QString& caption, int x, int y, int w,
                 int h, int pixels);
// A label's new caption; the label grows to the right when it needs more room.
void SetLabelText(QLabel* label, const QString& text);
// A label's font height in pixels (the window font otherwise).
void SetLabelPixelSize(QLabel* label, int pixels);
QRadioButton* AddRadioButton(QWidget* form, const char* name, const QString& caption, int x, int y,
                             int w, int h);
QCheckBox* AddCheckBox(QWidget* form, const char* name, const QString& caption, int x, int y,
                       int w, int h);
// A scroll bar with the given range and position; arrow and page steps of 1.
// A standard button picture: Qt's own built-in image of it where Qt has one
// (the style's lookup first searches the desktop's icon themes, which costs a
// tool's start-up milliseconds per picture), else the style's.
QIcon StandardIcon(QWidget* widget, QStyle::StandardPixmap which);

QScrollBar* AddScrollBar(QWidget* form, const char* name, Qt::Orientation orientation, int min,
                         int max, int position, int x, int y, int w, int h);
// A timer, stopped, with its interval; its ticks run `handler`, guarded.
QTimer* AddTimer(QWidget* form, const char* name, int intervalMs, std::function<void()> handler);
void SetTabOrder(std::initializer_list<QWidget*> widgets);

// The general error report: the text of an error that ended a handler. It
// shows a message box; tests put their own sink in its place.
using ErrorSink = std::function<void(const QString&)>;
void ReportError(const QString& text);
ErrorSink SetErrorSink(ErrorSink sink);

// What ends a handler that waits once the program is to end (EndSoon): no
// error, so the handler's guard passes over it without a report.
struct EndingNow {};

// The shared board's job of the outermost handler (usblab::EndBoardJob): it
// ends when the handler returns or fails, before any report, so that another
// program's job never waits on this one's message box.
class HandlerJob {
 public:
  HandlerJob();
  ~HandlerJob();  // ends the job quietly where End was not reached
  HandlerJob(const HandlerJob&) = delete;
  HandlerJob& operator=(const HandlerJob&) = delete;
  // Ends the job; std::runtime_error, saying why, when not all of its
  // requests reached the board in one piece.
  void End();

 private:
  bool outermost_;
};

// Runs a handler. An exception escaping it ends the handler and goes to the
// general error report; it never reaches the event loop.
template <class Handler>
void Guarded(Handler&& handler) {
  try {
    HandlerJob job;
    handler();
    job.End();
  } catch (const EndingNow&) {
    // the program ends: nothing to tell
  } catch (const std::exception& e) {
    ReportError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ReportError(QStringLiteral("Unknown error"));
  }
}

// Runs a handler that waits (a device job, a sweep): the busy cursor shows and
// the windows repaint during the handler's waits (Sleep). Input to the windows
// that were open when it began, and closing them, is dropped meanwhile, and
// the ticks of the forms' timers (AddTimer) are skipped, so that handlers
// never overlap. A dialog or message box the handler opens takes its input as
// usual (see AskUser).
void WhileBusy(const std::function<void()>& handler);

// True while a handler runs under WhileBusy.
bool Busy();

// The program is to end (a terminating signal came): a handler that waits
// ends at its next wait (Sleep), by EndingNow, instead of running its job to
// the end first. What it did so far stays done (a device keeps it).
void EndSoon();

// Runs `action` now or, while a handler runs under WhileBusy, once the
// outermost one has returned: a quit asked for meanwhile (a terminating
// signal) would be refused by the windows that drop their closing.
void WhenNotBusy(std::function<void()> action);

// Asks the user from inside a handler that waits: while `ask` (a dialog, a
// message box) runs, the arrow cursor stands in for the busy one. Outside a
// busy handler it just runs `ask`.
class AskingUser {
 public:
  AskingUser();
  ~AskingUser();
  AskingUser(const AskingUser&) = delete;
  AskingUser& operator=(const AskingUser&) = delete;

 private:
  bool pushed_ = false;
};
template <class Ask>
auto AskUser(Ask&& ask) -> decltype(ask()) {
  AskingUser asking;
  return ask();
}

// Connects a button's click to a handler of the form, guarded.
void OnClick(QAbstractButton* button, std::function<void()> handler);
// Connects a scroll bar's change of position to a handler, guarded.
void OnChange(QScrollBar* bar, std::function<void()> handler);

}  // namespace ui
