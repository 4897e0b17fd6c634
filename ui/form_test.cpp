/*
 * Checks the form kit by driving real widgets: how a handler's exception reaches the error sink,
 * how sizes and fonts come out, and what a waiting handler lets through. Clicks go through OnClick
 * and its guard, while waits inside WhileBusy pump the event loop, so posted events and timers
 * arrive in the middle of a handler. The error sink, the busy depth and the override cursor are
 * shared by the whole process, so a test has to leave them as it found them.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <stdexcept>

#include "platform/io_error.h"
#include "platform/win32.h"
#include "ui/form.h"
#include "ui/testing/modal.h"

TEST(ErrorReport, AnExceptionEndsTheHandlerAndIsReportedWithItsText) {
  QStringList reported;
  // The sink holds a reference to the local list, so the old one must be back before the test
  // returns; the message box test below relies on the default sink.
  auto old = ui::SetErrorSink([&](const QString& text) { reported << text; });
  QWidget form;
  auto* button = ui::AddButton(&form, "Button1", "Go", 0, 0, 50, 20);
  int reached = 0;
  ui::OnClick(button, [&] {
    ++reached;
    // The throw leaves the handler before the second increment, so two clicks count 2, not 4.
    throw usblab::IoError(28, "Output.dat");
    ++reached;
  });
  button->click();
  button->click();
  ui::SetErrorSink(old);
  EXPECT_EQ(reached, 2);
  ASSERT_EQ(reported.size(), 2);
  EXPECT_EQ(reported[0], "I/O error 28: No space left on device (Output.dat)");
}

TEST(Form, FrameAndPlacesFollowTheClassicLayout) {
  QWidget form;
  ui::SetupForm(&form, "EZ-USB Test1", 222, 225);
  auto* b = ui::AddButton(&form, "Button1", "Device-Descriptor", 48, 24, 105, 41);
  EXPECT_EQ(form.windowTitle(), "EZ-USB Test1");
  // The outer size less the frame: 222 - 8 = 214 and 225 - 27 = 198.
  EXPECT_EQ(form.size(), QSize(214, 198));
  EXPECT_EQ(form.findChild<QPushButton*>("Button1"), b);
  EXPECT_EQ(b->geometry(), QRect(48, 24, 105, 41));
}

TEST(Form, TheFormFontIsAnElevenPixelSansThatFitsTheCaptions) {
  const QFont font = ui::FormFont();
  // QFontInfo tells which font was really matched, where QFont would only repeat the family asked
  // for.
  EXPECT_EQ(QFontInfo(font).family(), "Liberation Sans") << "package fonts-liberation";
  EXPECT_EQ(QFontInfo(font).pixelSize(), 11);
  EXPECT_LE(QFontMetrics(font).height(), 13);
  // The widest captions on their buttons, with room for the button's margins.
  EXPECT_LE(QFontMetrics(font).horizontalAdvance("Device-Descriptor"), 105 - 12);
  EXPECT_LE(QFontMetrics(font).horizontalAdvance("Programmieren"), 113 - 12);
}

TEST(WhileBusy, TheWindowRepaintsButInputTicksAndClosingWaitUntilTheHandlerEnds) {
  QWidget form;
  auto* button = ui::AddButton(&form, "Button1", "Go", 0, 0, 50, 20);
  // The form must be visible before WhileBusy starts: the filter holds only top-level windows that
  // are visible at that moment.
  form.show();
  int clicks = 0, ticks = 0, delivered = 0, otherTimers = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  QTimer* timer = ui::AddTimer(&form, "Timer1", 0, [&] { ++ticks; });
  bool busyCursor = false;
  ui::WhileBusy([&] {
    EXPECT_TRUE(ui::Busy());
    busyCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    // With interval 0 the timer is due on every pass of the event loop; its ticks still arrive
    // during the wait, but return early because Busy() is true.
    timer->start();
    // Timers that are not a form's (Qt's own, a dialog's) keep running.
    QTimer other;
    other.setSingleShot(true);
    QObject::connect(&other, &QTimer::timeout, [&] { ++otherTimers; });
    other.start(0);
    // A queued call is not among the event types the filter drops, so it shows that the loop
    // really ran.
    QMetaObject::invokeMethod(&form, [&] { ++delivered; }, Qt::QueuedConnection);
    const QPoint centre = button->rect().center();
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre,
                                                        button->mapToGlobal(centre), Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre,
                                                        button->mapToGlobal(centre), Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
    QCoreApplication::postEvent(&form, new QCloseEvent);
    Sleep(100);  // a handler's fixed wait
    EXPECT_EQ(delivered, 1) << "events are handled during the wait";
    EXPECT_EQ(otherTimers, 1);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(form.isVisible()) << "not closed under a running handler";
  });
  EXPECT_TRUE(busyCursor);
  EXPECT_FALSE(ui::Busy());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Input that had merely been put off would be delivered here; the timer, still active, gets its
  // first tick that counts.
  QCoreApplication::processEvents();
  EXPECT_EQ(clicks, 0) << "input given meanwhile is dropped, not run later";
  EXPECT_GE(ticks, 1) << "the form's timers tick again afterwards";
}

// A message box opened inside a waiting handler (the error report, here) takes
// a real click on its button, shows the arrow cursor, and the window takes the
// next click once the handler has ended.
TEST(WhileBusy, AMessageBoxOfTheHandlerTakesInputAndTheWindowTheNextClick) {
  QWidget form;
  auto* button = ui::AddButton(&form, "Button1", "Go", 0, 0, 50, 20);
  form.show();
  int clicks = 0;
  Qt::CursorShape cursorOverTheBox = Qt::WaitCursor;
  QString text;
  ui::OnClick(button, [&] {
    ++clicks;
    // The second click stops here, so it opens no further box.
    if (clicks > 1) return;
    ui::WhileBusy([&] {
      Sleep(10);
      // The box opens after the filter noted its windows, so it is not held and takes input.
      ui::ReportError("Die Datei ist zu groß.");
      Sleep(10);
    });
  });
  // Set up before the click, which does not return until the box is closed.
  ui::testing::ModalDriver driver([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    text = box->text();
    cursorOverTheBox = QApplication::overrideCursor()->shape();
    QTest::keyClick(box, Qt::Key_Tab);  // keys reach it too
    ui::testing::ClickOn(box->buttons().first());
  });
  ui::testing::ClickOn(button);
  EXPECT_EQ(driver.outcome(), ui::testing::Modal::Answered) << "the box took no input";
  EXPECT_EQ(text, "Die Datei ist zu groß.");
  EXPECT_EQ(cursorOverTheBox, Qt::ArrowCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Gets through only if the filter was removed when the handler ended.
  ui::testing::ClickOn(button);
  EXPECT_EQ(clicks, 2);
}
