// The board window on a board process of the test's own, with real mouse and
// key events: what the user touches reaches what the tools and the firmware
// see, and what they do shows in the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QTabBar>
#include <QTabWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boardview/testing/board_fixture.h"
#include "platform/clock.h"
#include "tools/expanderpanel/expanderpanel.h"

namespace {

using boardview::Picture;
using boardview::testing::OnItsOwnBoard;

void Click(Picture* picture, const QRectF& part) {
  QTest::mouseClick(picture, Qt::LeftButton, {}, picture->FromCanvas(part.center()).toPoint());
}

// A click on the tab of the panel named `name`.
void ClickTab(boardview::Window& window, const QString& name) {
  auto* tabs = window.panels->findChild<QTabBar*>();
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == name) QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
  ASSERT_EQ(window.panels->tabText(window.panels->currentIndex()), name);
}

// A tick of expanderpanel as its timer gives it.
void Tick(TForm1& form) {
  usblab::AdvanceTime(100'000);
  QMetaObject::invokeMethod(form.Timer1, "timeout");
}

TEST_F(OnItsOwnBoard, AClickOnAnExpanderSwitchChangesWhatExpanderpanelReads) {
  usblab::UseImage("I2C_c.obj");
  auto window = Open();
  TForm1 form;
  form.ScrollBar1->setValue(0xFF);  // every line a weak high: what the switches leave
  Tick(form), Tick(form);
  EXPECT_EQ(form.Label4->text(), "175") << "the switches on lines 4 and 6 closed";
  Click(window->picture, Picture::SwitchRect(5));
  Tick(form), Tick(form);
  EXPECT_EQ(form.Label4->text(), "143") << "line 5 grounded too";
  window->Refresh();
  EXPECT_EQ(window->picture->Shown().at("expander.switches"), "0x70");
  Click(window->picture, Picture::SwitchRect(4));  // and open again
  Tick(form), Tick(form);
  EXPECT_EQ(form.Label4->text(), "159");
}

// The board process sends the window a look as the boards change: another
// program's change shows with no look asked for.
TEST_F(OnItsOwnBoard, TheWindowFollowsTheBoardWithoutAsking) {
  auto window = Open();
  boardview::BoardConnection other(USBLAB_BOARD_PROGRAM);
  ASSERT_EQ(other.Touch("expander.switches = 0x10"), "");
  const auto shown = [&] { return window->picture->Shown().at("expander.switches"); };
  QDeadlineTimer deadline(5000);  // waits for the look's arrival, which ends it
  while (shown() != "0x10" && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(shown(), "0x10");
}

TEST_F(OnItsOwnBoard, APressOfInt0ReachesAFirmwareThatCountsIt) {
  usblab::WriteFile(config, "button.int0 = yes\n");
  auto window = Open();
  Load(USBLAB_COUNT_INT0);
  const QPoint button = window->picture->FromCanvas(Picture::ButtonRect(0).center()).toPoint();
  ReadX(0x1000);  // the firmware has set up INT0# by then
  for (int press = 1; press <= 2; ++press) {
    QTest::mousePress(window->picture, Qt::LeftButton, {}, button);
    window->Refresh();
    EXPECT_EQ(window->picture->Shown().at("button.int0"), "down");
    EXPECT_EQ(ReadX(0x1000), press) << "the falling edge as it goes down";
    QTest::mouseRelease(window->picture, Qt::LeftButton, {}, button);
    window->Refresh();
    EXPECT_EQ(window->picture->Shown().at("button.int0"), "up");
    EXPECT_EQ(ReadX(0x1000), press) << "held and let go: counted once";
  }
}

TEST_F(OnItsOwnBoard, AReNumerationChangesTheIdentityShown) {
  auto window = Open();
  window->Refresh();
  EXPECT_EQ(window->picture->Shown().at("usb.vid"), "0x0547");
  EXPECT_EQ(window->picture->Shown().at("usb.renumerated"), "no");
  Load(USBLAB_OWN_DEVICE);  // the README's own device: it leaves the bus and comes back as itself
  const int vendor = Enumerate();
  window->Refresh();
  EXPECT_EQ(window->picture->Shown().at("usb.renumerated"), "yes");
  EXPECT_EQ(window->picture->Shown().at("usb.vid"), Hex(vendor));
  EXPECT_EQ(window->picture->Shown().at("usb.vid"), "0x1209");
}

// "Save as defaults" writes board.conf; a board process started afresh reads
// it back: the converter's input set by typing into the window's editor.
TEST_F(OnItsOwnBoard, SaveAsDefaultsWritesBoardConfThatARestartedBoardReadsBack) {
  usblab::WriteFile(config, "# my settings\nlogic.step_us = 8\n");
  auto window = Open();
  window->source->setCurrentIndex(5);
  QTest::mouseClick(window->signal->shape, Qt::LeftButton);
  QTest::keyClick(window->signal->shape, Qt::Key_Home);  // "constant"
  window->signal->level->selectAll();
  QTest::keyClicks(window->signal->level, "1.25");
  QTest::keyClick(window->signal->level, Qt::Key_Return);
  window->Refresh();
  EXPECT_EQ(window->picture->Shown().at("scope.ch5"), "dc 1.25");
  QTest::mouseClick(window->save, Qt::LeftButton);
  EXPECT_EQ(window->status->text().toStdString(), "Saved in board.conf: the boards start so from now on.");
  EXPECT_EQ(usblab::ReadFile(config), "# my settings\nlogic.step_us = 8\nscope.ch5 = dc 1.25\n");
  StopBoard();
  window.reset();
  auto again = Open();  // a new board process, from board.conf
  EXPECT_EQ(again->picture->Shown().at("scope.ch5"), "dc 1.25");
  EXPECT_EQ(again->picture->Shown().at("scope.ch5.volts"), "1.250");
}

}  // namespace

namespace {

// Runs `program` with its output in `output`, to its end: its exit status.
int RunProgram(std::vector<std::string> args, const std::string& output) {
  std::string command;
  for (const auto& a : args) command += "'" + a + "' ";
  return std::system((command + ">" + output + " 2>&1").c_str());
}

// Types `name` into the file dialog the next handler opens, and Return.
void AnswerTheFileDialog(const QString& name) {
  QTimer::singleShot(0, [name] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr) << "no file dialog came";
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");  // where the user types the name
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);  // over a name it offers
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

TEST_F(OnItsOwnBoard, BytesI2cmemProgramsShowMarkedInTheHexViewAndSaveToAFile) {
  for (const char* image : {"I2EEwr_2.obj", "I2EErd_2.obj"}) usblab::UseImage(image);
  usblab::WriteFile("data.bin", "usblab!");
  auto window = Open();
  ASSERT_EQ(RunProgram({USBLAB_SHARED_JOBS, "program", "$0100", "data.bin"}, "job.txt"), 0)
      << usblab::ReadFile("job.txt");
  ClickTab(*window, "EEPROMs");
  ASSERT_EQ(window->hex->Bytes().size(), 32768u);
  EXPECT_EQ(std::string(window->hex->Bytes().begin() + 0x100, window->hex->Bytes().begin() + 0x107), "usblab!");
  for (std::size_t a = 0xFF; a <= 0x107; ++a)
    EXPECT_EQ(window->hex->Fresh()[a], a >= 0x100 && a < 0x107) << "byte " << a << ": marked only if written";
  AnswerTheFileDialog("chip.bin");  // in the folder the dialog opens at, the current one
  QTest::mouseClick(window->saveChip, Qt::LeftButton);
  const std::string saved = usblab::ReadFile("chip.bin");
  ASSERT_EQ(saved.size(), 32768u) << window->status->text().toStdString();
  EXPECT_EQ(saved.substr(0x100, 7), "usblab!");
}

}  // namespace

namespace {

// A level typed into the editor of converter input CH0 is what scopebasic,
// another program on the same board, sweeps: a flat trace at that level.
TEST_F(OnItsOwnBoard, AConstantLevelOnTheConverterIsAFlatTraceInScopebasic) {
  usblab::UseImage("MAX186_b.obj");
  auto window = Open();
  window->source->setCurrentIndex(0);
  QTest::keyClick(window->signal->shape, Qt::Key_Home);  // "constant"
  // 8 bits over the converter's 4.096 V: 62.5 a volt.
  for (const auto& [volts, sample] : {std::pair{"1.00", 62}, std::pair{"2.50", 156}}) {
    window->signal->level->selectAll();
    QTest::keyClicks(window->signal->level, volts);
    QTest::keyClick(window->signal->level, Qt::Key_Return);
    ASSERT_EQ(RunProgram({USBLAB_SWEEPS, "1"}, "sweep.txt"), 0) << usblab::ReadFile("sweep.txt");
    const std::string said = usblab::ReadFile("sweep.txt");
    const auto at = said.find("samples ");
    int low = -1, high = -1;
    ASSERT_TRUE(at != std::string::npos && std::sscanf(said.c_str() + at, "samples %d %d", &low, &high) == 2) << said;
    EXPECT_NEAR(low, sample, 1) << volts << " V";
    EXPECT_LE(high - low, 1) << volts << " V: flat";
  }
}

}  // namespace

namespace {

// Until the terminal shows `text` (waiting for the line's bytes, which end it).
bool AwaitTerminal(boardview::Window& window, const QString& text) {
  QDeadlineTimer deadline(5000);
  while (!window.terminal->toPlainText().contains(text) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return window.terminal->toPlainText().contains(text);
}

// The Serial panel is a terminal on the firmware's serial port 0 while it is
// in sight: the README's example greets, and sends back what is typed in capitals.
TEST_F(OnItsOwnBoard, TheSerialPanelIsATerminalOnTheFirmwaresLine) {
  if (const int pty = ::posix_openpt(O_RDWR | O_NOCTTY); pty >= 0)
    ::close(pty);
  else
    GTEST_SKIP() << "this machine gives no pseudo-terminals";
  auto window = Open();
  // A click on the line in the picture opens its terminal.
  Click(window->picture, Picture::SerialRect(0));
  ASSERT_EQ(window->panels->tabText(window->panels->currentIndex()), "Serial");
  ASSERT_TRUE(window->terminal->IsOpen()) << window->status->text().toStdString();
  Load(USBLAB_SERIAL_HELLO);
  EXPECT_TRUE(AwaitTerminal(*window, "Hello from the 8051 at 9600 baud")) << window->terminal->toPlainText().toStdString();
  QTest::keyClicks(window->terminal, "abc");
  EXPECT_TRUE(AwaitTerminal(*window, "ABC")) << window->terminal->toPlainText().toStdString();
  // The picture shows the line's last bytes each way.
  window->Refresh();
  const std::string sent = window->picture->Shown().at("serial0.sent");
  EXPECT_EQ(sent.substr(sent.size() - 6), "414243") << sent;  // "ABC" last out
  EXPECT_EQ(window->picture->Shown().at("serial0.received"), "616263");
  ClickTab(*window, "Board");
  EXPECT_FALSE(window->terminal->IsOpen()) << "out of sight, it listens no more";
}

}  // namespace


namespace {

// The pcapng file's packets: each enhanced packet block's interface and data.
std::vector<std::pair<std::uint32_t, std::string>> Packets(const std::string& file) {
  std::vector<std::pair<std::uint32_t, std::string>> packets;
  const auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, file.data() + at, 4);
    return v;
  };
  for (std::size_t at = 0; at + 12 <= file.size();) {
    const std::uint32_t type = u32(at), length = u32(at + 4);
    if (length < 12 || at + length > file.size()) {
      ADD_FAILURE() << "a block runs past the file at " << at;
      break;
    }
    if (type == 6) packets.emplace_back(u32(at + 8), file.substr(at + 28, u32(at + 20)));
    at += length;
  }
  return packets;
}

// The USB panel lists what a program did on the board, decoded, and saves it
// as a capture; paused, it stands still. The 8051 panel names the image and
// who loaded it, and shows the SFRs while the 8051 is held.
TEST_F(OnItsOwnBoard, TheUsbPanelListsAProgramsTransfersAndSavesThemAsACapture) {
  auto window = Open();
  ClickTab(*window, "USB");
  Load(USBLAB_COUNT_INT0);
  std::uint8_t descriptor[18] = {};
  DWORD moved = 0;
  ASSERT_EQ(Port().Control({0x80, 6, 0x0100, 0, 18}, descriptor, moved), ERROR_SUCCESS);
  auto* list = window->usb->list;
  // The window lists them as the board process tells it of them.
  QDeadlineTimer deadline(10000);
  const auto last = [&] { return list->topLevelItemCount() ? list->topLevelItem(list->topLevelItemCount() - 1) : nullptr; };
  while ((!last() || last()->text(2) != "GET_DESCRIPTOR device, 18 bytes") && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_TRUE(last() && last()->text(2) == "GET_DESCRIPTOR device, 18 bytes");
  EXPECT_EQ(last()->text(3), "18 bytes");
  // A click on it shows it whole: the set-up packet and the descriptor's bytes.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(last()).center());
  const QString detail = window->usb->detail->toPlainText();
  EXPECT_TRUE(detail.contains("set-up packet: 80 06 00 01 00 00 12 00")) << detail.toStdString();
  EXPECT_TRUE(detail.contains("received:\n0000  12 01")) << detail.toStdString();
  auto* first = list->topLevelItem(0);
  EXPECT_EQ(first->text(1), "boardview_test");
  EXPECT_EQ(first->text(2), "vendor 0xA0 OUT wValue 0x7F92, 1 byte") << "the 8051 held";
  const int listed = list->topLevelItemCount();

  QTest::mouseClick(window->usb->pause, Qt::LeftButton);
  ASSERT_EQ(Port().Control({0x80, 6, 0x0F00, 0, 5}, descriptor, moved), ERROR_GEN_FAILURE);
  window->Refresh();  // the look that tells of the new transfer
  ASSERT_EQ(window->picture->Shown().at("usb.last"), std::to_string(window->usb->Last() + 1));
  window->RefreshPanel();
  EXPECT_EQ(list->topLevelItemCount(), listed) << "paused";
  QTest::mouseClick(window->usb->pause, Qt::LeftButton);
  window->Refresh();
  window->RefreshPanel();
  ASSERT_EQ(list->topLevelItemCount(), listed + 1);
  EXPECT_EQ(last()->text(3), "stall");

  AnswerTheFileDialog("usb.pcapng");
  QTest::mouseClick(window->usb->saveCapture, Qt::LeftButton);
  const auto packets = Packets(usblab::ReadFile("usb.pcapng"));
  ASSERT_EQ(packets.size(), 2u * static_cast<std::size_t>(listed + 1)) << window->status->text().toStdString();
  // usbmon records: the first submission is the 0xA0 write of CPUCS, set-up and data.
  const std::string& hold = packets[0].second;
  ASSERT_EQ(hold.size(), 65u);
  EXPECT_EQ(hold[8], 'S');
  EXPECT_EQ(hold.substr(40, 8), std::string("\x40\xA0\x92\x7F\x00\x00\x01\x00", 8));
  EXPECT_EQ(hold[64], 1);
  // The stall's completion: status -EPIPE.
  std::int32_t status = 0;
  std::memcpy(&status, packets.back().second.data() + 28, 4);
  EXPECT_EQ(status, -EPIPE);

  usblab::mcs51::HexImage image;
  std::string error;
  ASSERT_TRUE(usblab::mcs51::LoadHexFile(USBLAB_COUNT_INT0, image, error)) << error;
  ClickTab(*window, "8051");
  EXPECT_TRUE(window->image->text().startsWith(QString("Last image: %1 bytes at 0x0000-").arg(image.end)))
      << window->image->text().toStdString();
  EXPECT_TRUE(window->image->text().contains(QString("loaded by boardview_test (pid %1)").arg(::getpid())))
      << window->image->text().toStdString();
  EXPECT_FALSE(window->sfrs->text().contains("SP ")) << "running: no SFRs";
  ASSERT_EQ(Poke(ezusb::CPUCS, CPUCS_8051RES), ERROR_SUCCESS);
  window->RefreshPanel();
  EXPECT_TRUE(window->sfrs->text().contains("SP      0x")) << window->sfrs->text().toStdString();
}

}  // namespace

namespace {

// Until the debugger pane has its answer (a command's report came back).
bool AwaitIdle(boardview::DebugPanel& d) {
  QDeadlineTimer deadline(10000);
  while (d.Busy() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return !d.Busy();
}

void ClickLine(boardview::DebugPanel& d, int line) {
  QListWidgetItem* item = d.source->item(line - 1);
  ASSERT_NE(item, nullptr);
  d.source->scrollToItem(item);
  QTest::mouseClick(d.source->viewport(), Qt::LeftButton, {}, d.source->visualItemRect(item).center());
}

// Types `name`, a file in the folder the open-file dialog the next handler
// opens shows, and Return once the dialog lists it (it reads folders as it
// goes, as a user sees), taking the completion it offers first.
void OpenInTheFileDialog(const QString& name) {
  QTimer::singleShot(0, [name] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr) << "no file dialog came";
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* listed = dialog->findChild<QFileSystemModel*>();
    ASSERT_TRUE(edit && listed);
    QTest::keyClicks(edit, name);
    const QString path = QDir::current().absoluteFilePath(name);
    QDeadlineTimer deadline(5000);
    while (!listed->index(path).isValid() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (edit->completer() && edit->completer()->popup()->isVisible())
      QTest::keyClick(edit->completer()->popup(), Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

// The Debug panel: one's own firmware chosen in the file dialog, a
// breakpoint set by a click on its line, Run to it, a watched variable,
// Next and Continue by their buttons, a command typed; a host program reads
// the board meanwhile; Detach lets the firmware run on.
TEST_F(OnItsOwnBoard, TheDebugPanelStopsOnesFirmwareAtAClickedLineAndWatchesItsVariables) {
  // The user's firmware folder: the program, its debug information and source.
  for (const std::string ext : {".cdb", ".ihx", ".map"})
    std::filesystem::copy_file(USBLAB_DEBUG_EXAMPLE + ext, "example" + ext);
  std::filesystem::copy_file(USBLAB_DEBUG_EXAMPLE_SOURCE, "example.c");
  auto window = Open();
  ClickTab(*window, "Debug");
  auto& d = *window->debugger;
  OpenInTheFileDialog("example.cdb");
  QTest::mouseClick(d.choose, Qt::LeftButton);
  ASSERT_TRUE(d.Open()) << window->status->text().toStdString();
  ASSERT_TRUE(AwaitIdle(d));
  ASSERT_GE(d.source->count(), 26);
  ASSERT_TRUE(d.source->item(25)->text().contains("total = scaled(total, 1) + i;"));
  const auto marks = [&](int line) { return d.source->item(line - 1)->text().left(2); };

  ClickLine(d, 26);
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_EQ(marks(26), QString(QChar(0x25CF)) + " ") << "a breakpoint in the margin";
  QTest::mouseClick(d.run, Qt::LeftButton);
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_EQ(d.where->text(), "halted at example.c:26");
  EXPECT_EQ(marks(26), QString(QChar(0x25CF)) + QChar(0x25B6)) << "and the 8051 on it";
  EXPECT_GE(ReadX(0x1000), 0) << "a host program's request is served meanwhile";

  d.watch->setFocus();
  QTest::keyClicks(d.watch, "i");
  QTest::keyClick(d.watch, Qt::Key_Return);
  ASSERT_TRUE(AwaitIdle(d));
  ASSERT_EQ(d.watches->topLevelItemCount(), 1);
  EXPECT_EQ(d.watches->topLevelItem(0)->text(1), "0");

  QTest::mouseClick(d.next, Qt::LeftButton);
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_EQ(d.where->text(), "halted at example.c:24");
  EXPECT_EQ(marks(26), QString(QChar(0x25CF)) + " ");
  QTest::mouseClick(d.cont, Qt::LeftButton);
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_EQ(d.where->text(), "halted at example.c:26") << "the loop's next round";
  EXPECT_EQ(d.watches->topLevelItem(0)->text(1), "1");

  QTest::keyClicks(d.command, "print samples[0]");
  QTest::keyClick(d.command, Qt::Key_Return);
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_TRUE(d.answers->toPlainText().endsWith("(usblab-debug) print samples[0]\nsamples[0] = 0"))
      << d.answers->toPlainText().toStdString();

  ClickLine(d, 26);  // deleted again
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_EQ(marks(26), QString(" ") + QChar(0x25B6));
  // Continue with no breakpoint ahead: the window stays live while the
  // firmware runs through the loop's last round (a host program sees it write
  // samples[15]), and Halt stops it wherever it then stands.
  constexpr std::uint16_t kLastSample = 0x1000 + 15;  // samples[] at --xram-loc
  ASSERT_EQ(Poke(kLastSample, 0), ERROR_SUCCESS);       // not yet written: whatever RAM held
  QTest::mouseClick(d.cont, Qt::LeftButton);
  ASSERT_TRUE(d.Busy());
  QDeadlineTimer deadline(10000);
  while (ReadX(kLastSample) != 15 && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ASSERT_EQ(ReadX(kLastSample), 15) << "the firmware ran on";
  EXPECT_TRUE(d.Busy()) << "still running: no breakpoint ahead";
  QTest::mouseClick(d.halt, Qt::LeftButton);
  ASSERT_TRUE(AwaitIdle(d));
  const QString where = d.where->text();
  ASSERT_TRUE(where.startsWith("halted at example.c:")) << where.toStdString();
  EXPECT_EQ(marks(where.section(':', 1).toInt()).right(1), QString(QChar(0x25B6))) << "marked where it halted";
  const QString said = d.answers->toPlainText();
  EXPECT_TRUE(said.contains("(usblab-debug) continue\nProgram halted.\n")) << said.toStdString();
  QTest::mouseClick(d.detach, Qt::LeftButton);
  ASSERT_TRUE(AwaitIdle(d));
  EXPECT_FALSE(d.Open());
  EXPECT_TRUE(d.choose->isEnabled()) << "another program may be debugged";
  window->Refresh();
  EXPECT_EQ(window->picture->Shown().at("cpu"), "running") << "the firmware runs on";
}

}  // namespace
