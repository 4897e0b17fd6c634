#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/testing/tab_order.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devaccess/codes.h"
#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/scratch_dir.h"
#include "sim/board/ezusb_board.h"
#include "sim/testing/sim_board.h"
#include "tools/i2cmem/i2cmem.h"
#include "ui/form.h"
#include "ui/testing/layout.h"

using namespace usblab;
using i2cmem::ParseLenientInt;

namespace {

namespace fs = std::filesystem;

std::string Hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v & 0xFFFF);
  return text;
}

// What the simulated EEPROM holds at each address.
std::uint8_t EepromByte(unsigned address) { return static_cast<std::uint8_t>(address * 7 + 3); }

// The window on a fake board that plays the part of the read program: a read of
// PageBuffer answers with the 256 EEPROM bytes from the address in the cells.
// Every request is stamped with the virtual time it arrived at.
class I2cmem : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::DownloadBuffer.fill(0);
    devaccess::ReceiveBuffer.fill(0);
    // Each image is one byte that names it.
    WriteFile("I2EEwr_1.obj", "\x01");
    WriteFile("I2EEwr_2.obj", "\x02");
    WriteFile("I2EErd_1.obj", "\x03");
    WriteFile("I2EErd_2.obj", "\x04");
    fake->answer = [this](const RecordedRequest& r) {
      times.push_back(NowMicros());
      FakeReply reply;
      if (r.code == devaccess::CodeVendorRequest) {
        const auto v = devaccess::ParseVendorRequest(r.in.data());
        if (v.direction == devaccess::DirectionWrite) {
          cells[v.value] = v.data;
        } else if (v.value == i2cmem::PageBuffer) {
          const unsigned address =
              cells[i2cmem::MemAddressHighCell] << 8 | cells[i2cmem::MemAddressLowCell];
          for (unsigned i = 0; i < v.length; ++i) reply.out.push_back(EepromByte(address + i));
        }
      }
      if (onRequest) onRequest(r);
      return reply;
    };
    oldSink = ui::SetErrorSink([this](const QString& text) { errors.push_back(text); });
    form.OpenDialog1 = [this] { return chosen; };
    form.SaveDialog1 = [this] { return chosen; };
    start = NowMicros();
  }
  void TearDown() override { ui::SetErrorSink(oldSink); }

  // The requests as steps: "01fd:a0" a cell write, "hold"/"run", "load02" a
  // download with its payload, "read0200/256" a block read, and "wait2ms"
  // where time passed between two requests.
  std::string Steps() {
    std::string steps;
    std::uint64_t last = start;
    for (std::size_t i = 0; i < fake->requests.size(); ++i) {
      const auto& r = fake->requests[i];
      if (times[i] != last) steps += "wait" + std::to_string((times[i] - last) / 1000) + "ms ";
      last = times[i];
      if (r.code == devaccess::CodeDownload) {
        steps += "load" + Hex(r.payload);
      } else {
        const auto v = devaccess::ParseVendorRequest(r.in.data());
        if (v.direction == devaccess::DirectionRead)
          steps += "read" + Hex4(v.value) + "/" + std::to_string(v.length);
        else if (v.value == devaccess::CpuControlRegister)
          steps += v.data == 1 ? "hold" : "run";
        else
          steps += Hex4(v.value) + ":" + Hex({v.data});
      }
      steps += ' ';
    }
    if (!steps.empty()) steps.pop_back();
    return steps;
  }

  ScratchDir dir;
  FakeDeviceBinding fake;
  std::vector<std::uint64_t> times;
  std::map<std::uint16_t, std::uint8_t> cells;
  std::function<void(const RecordedRequest&)> onRequest;
  std::vector<QString> errors;
  ui::ErrorSink oldSink;
  std::uint64_t start = 0;
  std::string chosen;  // the dialogs' answer; empty = cancelled
  TForm1 form;
};

std::string ProgramStep(unsigned address, const char* data) {
  return "01fe:" + Hex4(address).substr(0, 2) + " 01ff:" + Hex4(address).substr(2) + " 0200:" +
         data + " run wait2ms hold";
}

std::string ReadStep(unsigned address) {
  return "01fe:" + Hex4(address).substr(0, 2) + " 01ff:" + Hex4(address).substr(2) +
         " run wait100ms hold read0200/256";
}

std::string EepromBytes(unsigned from, unsigned count) {
  std::string bytes;
  for (unsigned i = 0; i < count; ++i) bytes += static_cast<char>(EepromByte(from + i));
  return bytes;
}

}  // namespace

TEST(Window, WindowLayoutAndCreationWithoutTouchingTheDevice) {
  FakeDeviceBinding fake;
  TForm1 form;
  ui::testing::ExpectLayout(form, "I2C EEPROM", ui::testing::Client(347, 227),
                            {{"Label1", "Startadresse", {16, 32, 59, 13}},
                             {"Edit1", "0000", {104, 32, 49, 21}},
                             {"Label2", "Anzahl Bytes", {16, 64, 61, 13}},
                             {"Edit2", "8192", {104, 64, 49, 21}},
                             {"Label3", "Status", {16, 96, 30, 13}},
                             {"Edit3", "bereit", {64, 96, 105, 21}},
                             {"Label4", "I2C-Adresse", {24, 128, 57, 13}},
                             {"Edit4", "160", {104, 128, 41, 21}},
                             {"Button1", "Programmieren", {192, 32, 113, 33}},
                             {"Button2", "Auslesen", {192, 112, 113, 33}},
                             {"RadioButton1", "24C32/256", {120, 168, 105, 25}},
                             {"RadioButton2", "24C00/02", {16, 168, 105, 25}}});
  EXPECT_TRUE(form.RadioButton1->isChecked());
  EXPECT_FALSE(form.RadioButton2->isChecked());
  EXPECT_EQ(form.family, i2cmem::EepromFamily::Large);

  const QStringList order = ui::testing::TabOrder(form.Edit1);
  EXPECT_EQ(order.join(' '),
            "Edit1 Button1 Button2 RadioButton1 RadioButton2 Edit2 Edit3 Edit4");

  EXPECT_EQ(fake->events, "");
}

TEST(Window, TheDialogsStartWithTheBinPatternAndNeverChooseAPattern) {
  ScratchDir dir;
  TForm1 form;
  for (const auto mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave}) {
    int seen = 0;
    std::function<void()> step = [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return QTimer::singleShot(1, step);  // not open yet
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ++seen;
      EXPECT_EQ(dialog->acceptMode(), mode);
      EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
      EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
      EXPECT_EQ(name->text(), "*.bin");
      EXPECT_EQ(dialog->nameFilters(), QStringList{"*.bin"});
      // Confirming a pattern lists its matches and keeps the dialog open.
      fs::create_directory("sub");
      name->setText("sub/*.txt");
      static_cast<QDialog*>(dialog)->accept();
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->nameFilters(), QStringList{"*.txt"});
      EXPECT_EQ(name->text(), "*.txt");
      EXPECT_EQ(dialog->directory().absolutePath().toStdString(),
                (fs::current_path() / "sub").string());
      dialog->reject();
    };
    QTimer::singleShot(0, step);
    const auto& choose = mode == QFileDialog::AcceptOpen ? form.OpenDialog1 : form.SaveDialog1;
    EXPECT_EQ(choose(), "") << "a cancel chooses nothing";
    EXPECT_EQ(seen, 1);

    // A plain name is chosen as it is typed, in the folder the dialog shows.
    std::string folder;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      folder = dialog->directory().absolutePath().toStdString();
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText("new.bin");
      static_cast<QDialog*>(dialog)->accept();
    });
    const std::string chosen = choose();
    EXPECT_EQ(chosen, folder + "/new.bin");
  }
}

TEST(ParseLenientInt, ReadsWhatItCanAndNeverFails) {
  const struct {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"0000", 0}, {"160", 160}, {"$A0", 160}, {"12ab", 12}, {"-3", -3}, {"-3x", 3},
      {"abc", 0}, {"", 0}, {"   ", 0},
      // Leading spaces only; a tab or a space after a sign is a non-digit.
      {"  42", 42}, {"\t42", 0}, {"- 5", 0}, {"+7", 7}, {"+7z", 7}, {"-0", 0},
      // A trailing blank stops the conversion too, so the minus is dropped.
      {"-3 ", 3}, {"65535 ", 65535},
      // Hexadecimal prefixes, either case of digits; no sign before them.
      {"x1F", 31}, {"X1f", 31}, {"0x10", 16}, {"0XfF", 255}, {"$", 0}, {"0x", 0}, {"0xg", 0},
      {"$1G", 1}, {"-$10", 0}, {"+0x10", 0}, {"$-5", 0},
      // The signed 32-bit boundaries, and wrapping beyond them.
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", INT32_MIN},
      {"$7FFFFFFF", INT32_MAX}, {"$FFFFFFFF", -1}, {"$100000001", 1}, {"4294967297", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseLenientInt(c.text), c.value) << '"' << c.text << '"';
  // Beyond 32 bits: an address wraps (keeping its value modulo 65536), a count
  // is held at the limit of its sign.
  const struct {
    const char* text;
    std::int32_t wrapped, saturated;
  } beyond[] = {{"4294967296", 0, INT32_MAX},
                {"99999999999", 1215752191, INT32_MAX},
                {"-99999999999", -1215752191, INT32_MIN},
                {"2147483648", INT32_MIN, INT32_MAX},
                {"65536", 65536, 65536}};
  for (const auto& b : beyond) {
    EXPECT_EQ(ParseLenientInt(b.text), b.wrapped) << b.text;
    EXPECT_EQ(ParseLenientInt(b.text, i2cmem::Beyond32Bits::Saturate), b.saturated) << b.text;
  }
}

TEST_F(I2cmem, ProgramsAFileByteByByteAfterTheAddressCellAndTheImage) {
  WriteFile("three.bin", "\x11\x22\x33");
  chosen = "three.bin";
  form.Button1->click();
  EXPECT_EQ(Steps(), "01fd:a0 hold load02 " + ProgramStep(0, "11") + " " + ProgramStep(1, "22") +
                         " " + ProgramStep(2, "33"));
  EXPECT_EQ(NowMicros() - start, 3 * 2000u);
  EXPECT_EQ(form.Edit3->text(), "Brennen OK");
  EXPECT_TRUE(errors.empty());
}

TEST_F(I2cmem, ProgramAddressesWrapAndTheI2cAddressKeepsItsLowBitsWithBitZeroCleared) {
  WriteFile("two.bin", "\xAA\xBB");
  chosen = "two.bin";
  const struct {
    const char* start;
    const char* i2c;
    std::string steps;
  } cases[] = {
      {"65535", "161", "01fd:a0 hold load02 " + ProgramStep(0xFFFF, "aa") + " " + ProgramStep(0, "bb")},
      {"65537", "416", "01fd:a0 hold load02 " + ProgramStep(1, "aa") + " " + ProgramStep(2, "bb")},
      {"-1", "$57", "01fd:56 hold load02 " + ProgramStep(0xFFFF, "aa") + " " + ProgramStep(0, "bb")},
  };
  for (const auto& c : cases) {
    fake->requests.clear();
    times.clear();
    start = NowMicros();
    form.Edit1->setText(c.start);
    form.Edit4->setText(c.i2c);
    form.Button1->click();
    EXPECT_EQ(Steps(), c.steps) << c.start << " " << c.i2c;
  }
}

TEST_F(I2cmem, AnEmptyFileStillLoadsTheImageAndEndsWithBrennenOk) {
  WriteFile("empty.bin", "");
  chosen = "empty.bin";
  form.Button1->click();
  EXPECT_EQ(Steps(), "01fd:a0 hold load02");
  EXPECT_EQ(form.Edit3->text(), "Brennen OK");
}

TEST_F(I2cmem, NoFileToProgramEndsSilentlyAfterTheAddressCell) {
  fs::create_directory("folder.bin");
  for (const char* choice : {"", "missing.bin", "folder.bin"}) {
    fake->requests.clear();
    times.clear();
    chosen = choice;
    form.Button1->click();
    EXPECT_EQ(Steps(), "01fd:a0") << '"' << choice << '"';
  }
  EXPECT_EQ(form.Edit3->text(), "bereit");
  EXPECT_TRUE(errors.empty());
}

TEST_F(I2cmem, ReadsTheRequestedCountPageByPage) {
  const struct {
    const char* start;
    const char* count;
    std::string steps;
    std::string bytes;
  } cases[] = {
      {"0000", "300", ReadStep(0) + " " + ReadStep(256), EepromBytes(0, 300)},
      {"$10", "256", ReadStep(16), EepromBytes(16, 256)},
      {"0", "0", ReadStep(0), ""},
      {"0", "-5", ReadStep(0), ""},
      {"65280", "300", ReadStep(0xFF00) + " " + ReadStep(0), EepromBytes(0xFF00, 256) + EepromBytes(0, 44)},
  };
  for (const auto& c : cases) {
    fake->requests.clear();
    times.clear();
    start = NowMicros();
    WriteFile("out.bin", "old contents, replaced");
    chosen = "out.bin";
    form.Edit3->setText("typed");
    form.Edit1->setText(c.start);
    form.Edit2->setText(c.count);
    form.Button2->click();
    EXPECT_EQ(Steps(), "01fd:a0 hold load04 " + c.steps) << c.start << " " << c.count;
    EXPECT_EQ(ReadFile("out.bin"), c.bytes) << c.start << " " << c.count;
    EXPECT_EQ(form.Edit3->text(), "OK");
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(I2cmem, TheRadioButtonsChooseTheImagePair) {
  WriteFile("one.bin", "\x5A");
  chosen = "one.bin";
  form.RadioButton2->click();
  form.Button2->click();
  form.Button1->click();
  form.RadioButton1->click();
  form.Button2->click();
  form.Button1->click();
  std::string loads;
  for (const auto& r : fake->requests)
    if (r.code == devaccess::CodeDownload) loads += Hex(r.payload);
  EXPECT_EQ(loads, "03010402");
}

TEST_F(I2cmem, WithoutImagesOrBoardTheStepsStillRunAndTheFileGetsZeros) {
  fs::remove("I2EErd_2.obj");
  chosen = "out.bin";
  form.Edit2->setText("300");
  form.Button2->click();
  EXPECT_EQ(Steps(), "01fd:a0 hold " + ReadStep(0) + " " + ReadStep(256));

  fake->openError = ERROR_FILE_NOT_FOUND;
  devaccess::ReceiveBuffer.fill(0);
  form.Edit3->setText("typed");
  form.Button2->click();
  EXPECT_EQ(ReadFile("out.bin"), std::string(300, '\0'));
  EXPECT_EQ(form.Edit3->text(), "OK");
}

TEST_F(I2cmem, ACancelledReadSaysOkButAFileThatCantBeCreatedIsReported) {
  chosen = "";
  form.Button2->click();
  EXPECT_EQ(Steps(), "01fd:a0");
  EXPECT_EQ(form.Edit3->text(), "OK");
  EXPECT_TRUE(errors.empty());

  fake->requests.clear();
  times.clear();
  chosen = "no/such/folder/out.bin";
  form.Edit3->setText("typed");
  form.Button2->click();
  EXPECT_EQ(Steps(), "01fd:a0");
  EXPECT_EQ(form.Edit3->text(), "typed");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("No such file or directory")) << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains("no/such/folder/out.bin")) << errors[0].toStdString();
}

// A FIFO with no reader as the read-back file is refused at once, never waited on.
TEST_F(I2cmem, AFifoNobodyReadsIsReportedAtOnce) {
  const auto fifo = std::filesystem::temp_directory_path() / ("usblab-i2cmem-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  chosen = fifo.string();
  form.Edit3->setText("typed");
  form.Button2->click();
  std::filesystem::remove(fifo);
  EXPECT_EQ(Steps(), "01fd:a0");
  EXPECT_EQ(form.Edit3->text(), "typed");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("No such device or address")) << errors[0].toStdString();
}

TEST_F(I2cmem, AWriteErrorOnTheFileEndsTheJobAtTheStepThatMetIt) {
  chosen = "/dev/full";
  form.Edit2->setText("600");
  form.Edit3->setText("typed");
  form.Button2->click();
  EXPECT_EQ(form.Edit3->text(), "typed");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("No space left on device")) << errors[0].toStdString();
  EXPECT_EQ(Steps(), "01fd:a0 hold load04 01fe:00 01ff:00 run wait100ms hold read0200/256")
      << "no second page after the first page's write failed";
}

// No 24Cxx part holds more than 65536 bytes: a larger job is refused with a
// message before the part is touched.
TEST_F(I2cmem, FilesAndCountsBeyond65536BytesAreRefused) {
  WriteFile("big.bin", std::string(65537, '\x5A'));
  chosen = "big.bin";
  form.Edit3->setText("bereit");
  form.Button1->click();
  EXPECT_EQ(Steps(), "01fd:a0") << "only the address cell, written before the dialog";
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("65537 Bytes")) << errors[0].toStdString();
  EXPECT_EQ(form.Edit3->text(), "bereit");

  chosen = "back.bin";
  for (const char* count : {"65537", "99999999999", "4294967296", "$FFFFFFFF0"}) {
    fake->requests.clear(), times.clear();
    errors.clear();
    form.Edit2->setText(count);
    form.Button2->click();
    EXPECT_TRUE(fake->requests.empty()) << count;
    EXPECT_EQ(errors.size(), 1u) << count;
    EXPECT_FALSE(fs::exists("back.bin")) << count;
    EXPECT_EQ(form.Edit3->text(), "bereit") << count;
  }
  form.Edit2->setText("65536");  // the most a part holds: 256 pages
  form.Button2->click();
  EXPECT_EQ(fs::file_size("back.bin"), 65536u);
  EXPECT_EQ(form.Edit3->text(), "OK");
}

TEST_F(I2cmem, AReadErrorOnTheFileToProgramIsReportedAndTheStatusStays) {
  WriteFile("shrinks.bin", "\x11\x22\x33");
  chosen = "shrinks.bin";
  // The file loses its tail once it has been opened and measured.
  onRequest = [](const RecordedRequest& r) {
    if (r.code == devaccess::CodeDownload) fs::resize_file("shrinks.bin", 1);
  };
  form.Edit3->setText("typed");
  form.Button1->click();
  EXPECT_EQ(Steps(), "01fd:a0 hold load02 " + ProgramStep(0, "11"));
  EXPECT_EQ(form.Edit3->text(), "typed");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains("unexpected end of file")) << errors[0].toStdString();
  EXPECT_TRUE(errors[0].contains("shrinks.bin")) << errors[0].toStdString();
}

TEST(OnTheSimulatedBoard, ProgrammingLeavesTheCellsAndImageInRamAndThe8051Held) {
  ScratchDir dir;
  WriteFile("I2EEwr_2.obj", "\x75\x81\x30");
  WriteFile("data.bin", "\x01\x02\x03");
  sim::testing::SimBoard sim;
  const auto& board = sim.board;
  TForm1 form;
  form.OpenDialog1 = [] { return std::string("data.bin"); };
  form.Edit1->setText("$1234");
  form.Button1->click();
  EXPECT_EQ(form.Edit3->text(), "Brennen OK");
  EXPECT_EQ(Hex({board->Ram().begin(), board->Ram().begin() + 3}), "758130");
  EXPECT_EQ(Hex({board->Ram().begin() + 0x1FD, board->Ram().begin() + 0x201}), "a0123603");
  EXPECT_TRUE(board->Held());
}
