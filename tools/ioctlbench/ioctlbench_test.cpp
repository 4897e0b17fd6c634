#include <gtest/gtest.h>
#include <time.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <QGuiApplication>
#include <QScreen>

#include "ui/testing/tab_order.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "platform/file_device.h"
#include "platform/testing/fake_device.h"
#include "sim/other/thermometer.h"
#include "sim/testing/sim_board.h"
#include "tools/ioctlbench/ioctlbench.h"
#include "ui/form.h"
#include "ui/testing/modal.h"
#include "ui/testing/layout.h"

using namespace usblab;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPath = "\\\\.\\Thermometer_0";

// A settings file of the test's own, and the error reports.
class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    old = ui::SetErrorSink([this](const QString& t) { reported << t; });
  }
  void TearDown() override { ui::SetErrorSink(old); }
  void Settings(const std::string& text) { std::ofstream(file) << text; }
  std::string SettingsText() {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Leaves a field as the user does: new text, then the focus goes elsewhere.
  static void Type(TForm1& form, QLineEdit* field, const QString& text) {
    field->setText(text);
    form.InputFieldExit(field);
  }
  // The window shown and active, so that focus moves as it does for a user.
  static void Show(TForm1& form) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  static void Key(TForm1& form, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(form.Edit1, &press);
  }

  sim::testing::StateHome home;
  fs::path file = home.path() / "ioctlbench.reg";
  QStringList reported;
  ui::ErrorSink old;
};

}  // namespace

TEST_F(Console, WindowLayoutAtFirstStart) {
  TForm1 form(file);
  ui::testing::ExpectLayout(
      form, "Quillon", QSize(483, 450),
      {{"GroupBox1", "CreateFile( )", {8, 8, 465, 89}},
       {"Label1", "Device Name", {8, 27, 65, 13}},
       {"Edit1", "\\\\.\\Thermometer_0", {88, 32, 249, 21}},
       {"BitBtn1", "CreateFile()", {352, 30, 97, 25}},
       {"Label2", "Device Handle", {8, 60, 71, 13}},
       {"Edit2", "", {88, 56, 121, 21}},
       {"Label3", "Errors", {216, 60, 27, 13}},
       {"Edit3", "", {248, 56, 193, 21}},
       {"GroupBox3", "DeviceIoCommand( )", {8, 104, 465, 281}},
       {"Label4", "IO Control Code", {24, 27, 75, 13}},
       {"Edit4", "4", {104, 24, 73, 21}},
       {"Label15", "Dec", {184, 27, 20, 13}},
       {"Label5", "Input Buffer Size", {240, 27, 78, 13}},
       {"Edit5", "0", {328, 24, 33, 21}},
       {"Label16", "Bytes", {368, 27, 26, 13}},
       {"Label12", "MSB", {56, 56, 0, 0}},
       {"Label11", "LSB", {430, 56, 0, 0}},
       {"Label13", "Hex", {24, 76, 0, 0}},
       {"Label14", "Decimal", {8, 108, 0, 0}},
       {"BitBtn3", "Send Command", {328, 141, 115, 25}},
       {"Label6", "Bytes Returned : ", {16, 168, 82, 13}},
       {"Label8", "MSB", {56, 192, 0, 0}},
       {"Label7", "LSB", {430, 192, 0, 0}},
       {"Label9", "Hex", {24, 212, 0, 0}},
       {"Label10", "Decimal", {8, 244, 0, 0}},
       {"Edit21", "0x00", {416, 72, 33, 21}},
       {"Edit26", "0", {416, 104, 33, 21}},
       {"Edit40", "0x00", {56, 72, 33, 21}},
       {"Edit45", "0", {56, 104, 33, 21}},
       {"Edit11", "", {416, 208, 33, 21}},
       {"Edit35", "", {56, 240, 33, 21}},
       {"GroupBox2", "CloseHandle() ", {8, 392, 345, 49}},
       {"BitBtn2", "CloseHandle()", {120, 16, 105, 25}},
       {"BitBtn4", "&Close", {376, 408, 75, 25}}});
  EXPECT_EQ(form.pos(), QPoint(234, 149));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(form.InputDec[i]->text(), "0");
    EXPECT_EQ(form.InputHex[i]->text(), "0x00");
  }
  EXPECT_EQ(form.InputHex[0]->objectName(), "Edit21");
  EXPECT_EQ(form.InputDec[9]->objectName(), "Edit45");
  EXPECT_EQ(form.OutputHex[5]->objectName(), "Edit6");
  EXPECT_EQ(form.OutputDec[1]->objectName(), "Edit15");
  EXPECT_EQ(form.OutputDec[0]->geometry(), QRect(416, 240, 33, 21));
  // Every label of the window has room for its caption, not only those above.
  for (QLabel* label : form.findChildren<QLabel*>()) ui::testing::ExpectCaptionRoom(label);
  // Closed: only the open side works.
  EXPECT_TRUE(form.BitBtn1->isEnabled());
  EXPECT_FALSE(form.BitBtn2->isEnabled());
  EXPECT_TRUE(form.GroupBox3->isEnabled());
  EXPECT_FALSE(form.Edit4->isEnabled());
  EXPECT_FALSE(form.InputHex[3]->isEnabled());
  EXPECT_FALSE(form.BitBtn3->isEnabled());
  const QStringList order = ui::testing::TabOrder(form.Edit1);
  EXPECT_EQ(order.join(' '),
            "Edit1 BitBtn1 BitBtn2 Edit4 Edit21 Edit20 Edit19 Edit18 Edit17 Edit26 Edit25 Edit24 "
            "Edit23 Edit22 Edit5 BitBtn3 Edit36 Edit37 Edit38 Edit39 Edit40 Edit41 Edit42 Edit43 "
            "Edit44 Edit45 BitBtn4");
}

TEST_F(Console, SettingsAreReadInOrderAndTheFirstFailureStopsTheReading) {
  const struct {
    const char* what;
    const char* stored;
    QPoint at;
    const char* path;
    const char* code;
  } cases[] = {
      {"all of the right kinds", "Left=dword:100\nTop=dword:50\nDeviceName=sz:/dev/null\nIOCTLCODE=sz:not a number\n",
       {100, 50}, "/dev/null", "not a number"},
      {"Left stored as text", "Left=sz:100\nTop=dword:50\nDeviceName=sz:/dev/null\nIOCTLCODE=sz:8\n",
       {234, 149}, "\\\\.\\Thermometer_0", "4"},
      {"DeviceName missing", "Left=dword:10\nTop=dword:20\nIOCTLCODE=sz:8\n", {10, 20}, "", "8"},
      {"Top missing", "Left=dword:10\nDeviceName=sz:x\n", {10, 149}, "\\\\.\\Thermometer_0", "4"},
  };
  for (const auto& c : cases) {
    Settings(c.stored);
    TForm1 form(file);
    EXPECT_EQ(form.pos(), c.at) << c.what;
    EXPECT_EQ(form.Edit1->text(), c.path) << c.what;
    EXPECT_EQ(form.Edit4->text(), c.code) << c.what;
  }
  EXPECT_TRUE(reported.isEmpty()) << "nothing is shown";
}

TEST_F(Console, ClosingWritesTheFourValuesAndTheNextStartRestoresThem) {
  {
    TForm1 form(file);
    form.move(100, 50);
    form.Edit1->setText("/dev/urandom");
    form.Edit4->setText("2147766784");
    form.show();
    ui::testing::ClickOn(form.BitBtn4);  // "Close"
    EXPECT_FALSE(form.isVisible());
  }
  const std::string text = SettingsText();
  EXPECT_NE(text.find("Left=dword:100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Top=dword:50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DeviceName=sz:/dev/urandom\n"), std::string::npos) << text;
  EXPECT_NE(text.find("IOCTLCODE=sz:2147766784\n"), std::string::npos) << text;
  TForm1 again(file);
  EXPECT_EQ(again.pos(), QPoint(100, 50));
  EXPECT_EQ(again.Edit1->text(), "/dev/urandom");
  EXPECT_EQ(again.Edit4->text(), "2147766784");
}

// A position from another screen or a damaged file keeps the window on the
// screen; a path pasted with its line break neither adds a line to the file
// nor loses its end.
TEST_F(Console, StoredValuesCanNeitherHideTheWindowNorAddALine) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* stored;
  } positions[] = {{"Left=dword:2000000000\nTop=dword:-2000000000\n"},
                   {"Left=dword:-5000\nTop=dword:99999\n"}};
  for (const auto& c : positions) {
    Settings(c.stored);
    TForm1 form(file);
    EXPECT_TRUE(area.contains(form.frameGeometry().topLeft())) << c.stored;
    EXPECT_TRUE(area.contains(form.frameGeometry().bottomRight())) << c.stored;
  }
  Settings("");
  {
    TForm1 form(file);
    form.Edit1->setText("/dev/null\nIOCTLCODE=sz:666");
    form.Edit4->setText("8");
    form.show();
    ui::testing::ClickOn(form.BitBtn4);  // "Close"
  }
  const std::string text = SettingsText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << "a comment and four values:\n" << text;
  TForm1 again(file);
  EXPECT_EQ(again.Edit1->text(), "/dev/null\nIOCTLCODE=sz:666");
  EXPECT_EQ(again.Edit4->text(), "8");
}

TEST_F(Console, AnUnwritableStoreIsReportedOnceAndTheWindowStillCloses) {
  std::ofstream(home.path() / "blocker") << "a file where the settings folder should be";
  TForm1 form(home.path() / "blocker" / "ioctlbench.reg");
  form.show();
  form.close();
  EXPECT_EQ(reported, QStringList{"Failed to set data for 'Left'"}) << "no full stop after a quote";
  EXPECT_FALSE(form.isVisible());
}

TEST_F(Console, OpenAndCloseAndTheControlsTheyEnable) {
  FakeDeviceBinding fake(kPath);
  TForm1 form(file);
  form.Edit1->setText("\\\\.\\nobody");
  form.BitBtn1->click();
  EXPECT_EQ(form.Edit2->text(), "-1");
  EXPECT_EQ(form.Edit3->text(), "Error Code : 2");
  EXPECT_TRUE(form.BitBtn1->isEnabled());
  EXPECT_FALSE(form.BitBtn3->isEnabled());

  form.Edit1->setText(kPath);
  Key(form, Qt::Key_Return);  // Enter: the default button
  EXPECT_EQ(form.Edit3->text(), "Opened with No Errors");
  const QString handle = form.Edit2->text();
  EXPECT_GT(handle.toInt(), 0);
  EXPECT_FALSE(form.BitBtn1->isEnabled());
  for (QWidget* w : {static_cast<QWidget*>(form.BitBtn2), static_cast<QWidget*>(form.Edit4),
                     static_cast<QWidget*>(form.Edit5), static_cast<QWidget*>(form.InputDec[9]),
                     static_cast<QWidget*>(form.BitBtn3)})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  Key(form, Qt::Key_Return);
  EXPECT_EQ(fake->events, "O") << "Enter no longer opens";

  Key(form, Qt::Key_Escape);  // Escape: the cancel button
  EXPECT_EQ(form.Edit3->text(), "Handle Closed");
  EXPECT_EQ(form.Edit2->text(), handle) << "the old number stays";
  EXPECT_TRUE(form.BitBtn1->isEnabled());
  EXPECT_FALSE(form.GroupBox3->isEnabled());
  EXPECT_FALSE(form.BitBtn3->isEnabled());

  form.BitBtn1->click();
  CloseHandle(form.DeviceHandle);  // gone behind the console's back
  form.BitBtn2->click();
  EXPECT_EQ(form.Edit3->text(), "Unable to Close Handle");
  EXPECT_TRUE(form.BitBtn3->isEnabled()) << "still open as far as the console knows";
}

TEST_F(Console, InputFieldsKeepHexAndDecimalInStep) {
  FakeDeviceBinding fake(kPath);
  TForm1 form(file);
  form.BitBtn1->click();
  Type(form, form.InputHex[0], "1f");
  EXPECT_EQ(form.InputHex[0]->text(), "0x1F");
  EXPECT_EQ(form.InputDec[0]->text(), "31");
  Type(form, form.InputDec[1], "300");
  EXPECT_EQ(form.InputBytes[1], 44);
  EXPECT_EQ(form.InputHex[1]->text(), "0x2C");
  Type(form, form.InputDec[2], "-1");
  EXPECT_EQ(form.InputHex[2]->text(), "0xFF");
  Type(form, form.InputDec[3], "$1F");
  EXPECT_EQ(form.InputDec[3]->text(), "31") << "rewritten in canonical form";

  const struct {
    int byte;
    bool hex;
    const char* typed;
    const char* kept;
    const char* report;
  } refused[] = {
      {0, true, "0X1F", "0x0X1F", "'0x0X1F' is not a valid integer value."},
      {0, true, "", "0x", "'0x' is not a valid integer value."},
      {0, false, "", "", "'' is not a valid integer value."},
      {0, false, "12 ", "12 ", "'12 ' is not a valid integer value."},
  };
  Show(form);
  for (const auto& r : refused) {
    reported.clear();
    QLineEdit* field = r.hex ? form.InputHex[r.byte] : form.InputDec[r.byte];
    field->setFocus(Qt::MouseFocusReason);
    ui::testing::TypeInto(field, r.typed);
    QTest::keyClick(field, Qt::Key_Tab);  // the exit handler runs on leaving the field
    EXPECT_EQ(field->text(), r.kept) << r.typed;
    EXPECT_EQ(reported, QStringList{r.report}) << r.typed;
    EXPECT_EQ(form.InputBytes[0], 0x1F) << "the byte keeps its value";
  }
}

// The exit handler runs when the focus moves to another control of the window,
// and on nothing else: real focus changes, the real error box.
TEST_F(Console, AFieldIsLeftOnlyForAnotherControlOfTheWindow) {
  FakeDeviceBinding fake(kPath);
  TForm1 form(file);
  form.BitBtn1->click();
  Show(form);

  // A click on another field leaves the field.
  form.InputDec[1]->setFocus(Qt::MouseFocusReason);
  ui::testing::TypeInto(form.InputDec[1], "7");
  QTest::mouseClick(form.InputDec[2], Qt::LeftButton);
  EXPECT_EQ(form.InputBytes[1], 7);
  EXPECT_EQ(form.InputHex[1]->text(), "0x07");
  ASSERT_EQ(QApplication::focusWidget(), form.InputDec[2]);

  // Refused text, then Tab: the error box takes the activation from the next
  // field, whose exit handler must not run (it would rewrite every field).
  ui::SetErrorSink(old);  // the real message box
  form.InputHex[0]->setFocus(Qt::MouseFocusReason);
  ui::testing::TypeInto(form.InputHex[0], "zz");
  QString said;
  {
    ui::testing::ModalDriver box([&](QWidget* modal) {
      auto* message = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(message, nullptr);
      said = message->text();
      ui::testing::ClickOn(message->buttons().first());
    });
    QTest::keyClick(form.InputHex[0], Qt::Key_Tab);
    EXPECT_EQ(box.outcome(), ui::testing::Modal::Answered);
  }
  ui::SetErrorSink([this](const QString& t) { reported << t; });
  EXPECT_EQ(said, "'0xzz' is not a valid integer value.");
  EXPECT_EQ(form.InputHex[0]->text(), "0xzz") << "the failed text stays";
  EXPECT_EQ(form.InputBytes[0], 0);
  EXPECT_EQ(form.InputHex[1]->text(), "0x07");

  // A right click opens the field's context menu: not leaving it.
  QLineEdit* field = form.InputHex[3];
  field->setFocus(Qt::MouseFocusReason);
  ui::testing::TypeInto(field, "1f");
  QTest::mouseClick(form.windowHandle(), Qt::RightButton, Qt::NoModifier,
                    field->mapTo(&form, field->rect().center()));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr) << "no context menu";
  EXPECT_EQ(field->text(), "1f");
  QTest::keyClick(menu, Qt::Key_Escape);
  Show(form);  // the window is active again, as a window manager makes it
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(form.InputBytes[3], 0);

  // Alt+C, the close button's accelerator, with refused text in the field: the
  // window closes, and the focus leaving with it runs no handler.
  ui::testing::TypeInto(field, "zz");
  QTest::keyClick(field, Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(form.BitBtn4->isDown()) << "the accelerator was not taken";
  form.BitBtn4->click();  // the click the accelerator delivers 100 ms later
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(field->text(), "zz");
  EXPECT_TRUE(reported.isEmpty()) << reported.join('|').toStdString();
  EXPECT_NE(SettingsText().find("IOCTLCODE"), std::string::npos) << "closed without its settings";
}

TEST_F(Console, SendCommandSendsTheCodeAndShowsWhatCameBack) {
  FakeDeviceBinding fake(kPath);
  TForm1 form(file);
  form.BitBtn1->click();
  form.Edit4->setText("2236420");
  form.Edit5->setText("2");
  Type(form, form.InputDec[0], "1");
  Type(form, form.InputDec[1], "2");
  fake->script.push_back({ERROR_SUCCESS, {0xAA, 0xBB, 0xCC}});
  form.BitBtn3->click();
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].code, 0x00222004u);
  EXPECT_EQ(Hex(fake->requests[0].in), "0102");
  EXPECT_EQ(fake->requests[0].cap, 100u);
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Successful(1)");
  EXPECT_EQ(form.Label6->text(), "Bytes Returned : 3");
  const char* hex[] = {"0xAA", "0xBB", "0xCC", "0x00"};
  const char* dec[] = {"170", "187", "204", "0"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(form.OutputHex[i]->text(), hex[i]);
    EXPECT_EQ(form.OutputDec[i]->text(), dec[i]);
  }
  EXPECT_EQ(OpenEventCount(), 0) << "the event is closed";

  // Refused by the device: the count and the fields are rewritten, to nothing.
  fake->script.push_back({ERROR_INVALID_FUNCTION, {}});
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Error : 1");
  EXPECT_EQ(form.Label6->text(), "Bytes Returned : 0");
  EXPECT_EQ(form.OutputHex[0]->text(), "0x00");
  EXPECT_EQ(OpenEventCount(), 0);

  // Texts the number reader refuses, and lengths beyond the ten bytes: no request.
  const struct {
    const char* code;
    const char* length;
    const char* report;
  } refused[] = {
      {"0x222004", "2", "'0x222004' is not a valid floating point value."},
      {"4", "11", "'11' is not an input size from 0 to 10 bytes."},
      {"4", "-1", "'-1' is not an input size from 0 to 10 bytes."},
  };
  for (const auto& r : refused) {
    reported.clear();
    form.Edit4->setText(r.code);
    form.Edit5->setText(r.length);
    form.BitBtn3->click();
    EXPECT_EQ(reported, QStringList{r.report});
    EXPECT_EQ(form.Edit3->text(), " ");
    EXPECT_EQ(form.Label6->text(), "Bytes Returned : 0") << "left as it was";
    EXPECT_EQ(OpenEventCount(), 0) << "closed on the way out of a failure too";
  }
  EXPECT_EQ(fake->requests.size(), 2u);
}

TEST_F(Console, APendingRequestIsCancelledSoNothingWritesIntoAFreedArea) {
  FakeDeviceBinding fake(kPath);
  HANDLE handle = 0;
  {
    TForm1 form(file);
    form.BitBtn1->click();
    handle = form.DeviceHandle;
    fake->script.push_back({ERROR_IO_PENDING, {}});
    form.BitBtn3->click();
    EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Error : 997");
    EXPECT_NE(fake->events.find('X'), std::string::npos) << "cancelled";
  }  // the window and its output area are gone
  // Closing completes whatever is still pending (the fake writes 0xEE over it):
  // under AddressSanitizer a write into the freed area would end the test.
  CloseHandle(handle);
  EXPECT_TRUE(fake->pending.empty());
}

// A driver that sleeps 8 s in its ioctl, unless a signal interrupts it.
std::atomic<int> sleeperInterrupted{0};
int SleepingIoctl(int, unsigned long, void*) {
  timespec wait{8, 0};
  const int r = ::nanosleep(&wait, nullptr);
  if (r < 0 && errno == EINTR) ++sleeperInterrupted;
  return r;
}

// The console never waits on a driver: a request that sleeps in its driver
// shows 997 at once and is cancelled, and the window stays live.
TEST_F(Console, ADeviceFileWhoseDriverSleepsNeverHoldsTheWindow) {
  usblab::ScopedDevice sleeper("\\\\.\\sleeper",
                               usblab::FileDeviceOn(::open("/dev/null", O_RDONLY | O_CLOEXEC), SleepingIoctl));
  TForm1 form(file);
  form.Edit1->setText("\\\\.\\sleeper");
  form.BitBtn1->click();
  ASSERT_EQ(form.Edit3->text(), "Opened with No Errors");
  form.Edit4->setText("2147766784");
  const auto before = std::chrono::steady_clock::now();
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Error : 997");
  // Interrupted by the cancel: the sleeping call ends long before its 8 s.
  while (sleeperInterrupted == 0 && std::chrono::steady_clock::now() - before < std::chrono::seconds(7))
    std::this_thread::yield();
  EXPECT_EQ(sleeperInterrupted, 1);
  form.BitBtn2->click();
  EXPECT_EQ(form.Edit3->text(), "Handle Closed");
}

TEST_F(Console, TheDefaultThermometerAnswersCodeFourWithAReading) {
  ScopedDevice bound(kPath, std::make_shared<sim::ThermometerDevice>(sim::ThermometerDevice::FromUser()));
  TForm1 form(file);
  form.BitBtn1->click();
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Successful(1)");
  EXPECT_EQ(form.Label6->text(), "Bytes Returned : 4");
  // 21.50 C in hundredths: 2150 = 0x0866, least significant byte first.
  EXPECT_EQ(form.OutputHex[0]->text(), "0x66");
  EXPECT_EQ(form.OutputHex[1]->text(), "0x08");
  form.Edit4->setText("8");
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Error : 997") << "left pending";
  form.Edit4->setText("12");
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Error : 1");
}

TEST_F(Console, DeviceFilesGoToIoctl) {
  TForm1 form(file);
  form.Edit1->setText("/nonexistent/device");
  form.BitBtn1->click();
  EXPECT_EQ(form.Edit3->text(), "Error Code : 2");
  // /dev/urandom answers RNDGETENTCNT, _IOR('R', 0, int): four bytes.
  form.Edit1->setText("/dev/urandom");
  form.BitBtn1->click();
  ASSERT_EQ(form.Edit3->text(), "Opened with No Errors");
  form.Edit4->setText("2147766784");
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Successful(1)");
  EXPECT_EQ(form.Label6->text(), "Bytes Returned : 4");
  form.BitBtn2->click();
  EXPECT_EQ(form.Edit3->text(), "Handle Closed");
  // /dev/null knows no codes at all (ENOTTY).
  form.Edit1->setText("/dev/null");
  form.BitBtn1->click();
  form.Edit4->setText("21505");  // 0x5401, a terminal's code
  form.BitBtn3->click();
  EXPECT_EQ(form.Edit3->text(), "DeviceIoCommand() Error : 1");

  const struct {
    int e;
    DWORD win32;
  } map[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5}, {EISDIR, 5}, {EBADF, 6},
             {ENOTTY, 1}, {EINVAL, 87}, {EFAULT, 998}, {EBUSY, 170}, {EIO, 1117}, {ENXIO, 55},
             {EAGAIN, 21}, {ETIMEDOUT, 121}, {EDOM, 31}};
  for (const auto& m : map) EXPECT_EQ(usblab::Win32ErrorOf(m.e), m.win32) << m.e;
}

TEST(ErrorReport, AFullStopAfterALetterOrDigitOnly) {
  EXPECT_EQ(ioctlbench::WithFullStop("'x' is not a valid integer value"), "'x' is not a valid integer value.");
  EXPECT_EQ(ioctlbench::WithFullStop("Failed to set data for 'Left'"), "Failed to set data for 'Left'");
  EXPECT_EQ(ioctlbench::WithFullStop("done."), "done.");
  EXPECT_EQ(ioctlbench::WithFullStop("code 5"), "code 5.");
}
