// Driving the dialog or message box that a handler opens, as a user does: with
// real input events, from inside the event loop the window runs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>

namespace ui::testing {

// What became of the window a ModalDriver waited for.
enum class Modal {
  NotOpened,  // no modal window opened
  Answered,   // the step's input closed it
  LeftOpen,   // it was still open after the step's input: closed without input
};
inline std::ostream& operator<<(std::ostream& out, Modal m) {
  return out << (m == Modal::NotOpened ? "not opened" : m == Modal::Answered ? "answered" : "left open");
}

// Waits for the next modal window and runs `step` on it (which sends it input
// events). Arm it before the action that opens the window. A window the step
// left open is closed directly, so that a test whose input was lost ends and
// fails instead of hanging.
class ModalDriver {
 public:
  explicit ModalDriver(std::function<void(QWidget*)> step)
      : state_(std::make_shared<State>()) {
    state_->step = std::move(step);
    Poll(state_);
  }
  Modal outcome() const { return state_->outcome; }

 private:
  struct State {
    std::function<void(QWidget*)> step;
    Modal outcome = Modal::NotOpened;
    int polls = 0;
  };

  // Looks at every turn of the event loop (no real time passes), a bounded
  // number of times.
  static void Poll(const std::shared_ptr<State>& state) {
    QTimer::singleShot(0, [state] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) {
        if (++state->polls < 100000) Poll(state);  // not open yet
        return;
      }
      QPointer<QWidget> open(modal);
      state->step(modal);
      QCoreApplication::processEvents();
      if (open && open->isVisible()) {
        state->outcome = Modal::LeftOpen;
        if (auto* dialog = qobject_cast<QDialog*>(open.data())) dialog->reject();
        if (open && open->isVisible()) open->hide();  // a dropped close event, too
      } else {
        state->outcome = Modal::Answered;
      }
    });
  }

  std::shared_ptr<State> state_;
};

// Replaces what a line edit holds by typing: select all, then the keys (or
// Backspace, for no text).
inline void TypeInto(QLineEdit* edit, const QString& text) {
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  if (text.isEmpty()) QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, text);
}

// A click with the mouse on the middle of a button.
inline void ClickOn(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace ui::testing
