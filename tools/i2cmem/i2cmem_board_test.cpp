// The programmer end to end: the window's own handlers, the real images and
// the simulated board's EEPROMs, with the contents living on between runs.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing/scratch_dir.h"
#include "sim/parts/eeprom24.h"
#include "sim/testing/sim_board.h"
#include "tools/i2cmem/i2cmem.h"
#include "ui/testing/modal.h"

using namespace usblab;

namespace {

// A pattern no stuck bit or shifted address can reproduce.
std::string Pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(k * 37 + (k >> 3) + 11);
  return bytes;
}

class I2cmemOnTheBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* image : {"I2EEwr_1.obj", "I2EEwr_2.obj", "I2EErd_1.obj", "I2EErd_2.obj"})
      usblab::UseImage(image);
  }

  // "Programmieren" then "Auslesen" of `bytes` at `start`, as a user does it.
  std::string ProgramAndReadBack(TForm1& form, const std::string& bytes, const char* start,
                                 const char* i2cAddress) {
    WriteFile("data.bin", bytes);
    form.Edit1->setText(start);
    form.Edit4->setText(i2cAddress);
    form.OpenDialog1 = [] { return std::string("data.bin"); };
    form.Button1->click();
    EXPECT_EQ(form.Edit3->text(), "Brennen OK");
    return ReadBack(form, bytes.size());
  }
  std::string ReadBack(TForm1& form, std::size_t count) {
    std::filesystem::remove("back.bin");
    form.Edit2->setText(QString::number(count));
    form.SaveDialog1 = [] { return std::string("back.bin"); };
    form.Button2->click();
    EXPECT_EQ(form.Edit3->text(), "OK");
    return ReadFile("back.bin");
  }

  ScratchDir dir;
  sim::testing::SimBoard sim;
};

// Answers the window's file dialog as a user does: types `name` into its name
// field, then clicks its accept button ("Open" or "Save").
void TypeNameAndAccept(QWidget* modal, const char* name) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  ASSERT_NE(dialog, nullptr);
  ui::testing::TypeInto(dialog->findChild<QLineEdit*>("fileNameEdit"), name);
  // The name field's completion list, open when the name matches a file,
  // would take the click: it is closed with Escape, as a user does.
  if (QWidget* completions = QApplication::activePopupWidget())
    QTest::keyClick(completions, Qt::Key_Escape);
  QAbstractButton* accept = nullptr;
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  for (QAbstractButton* b : buttons->buttons())
    if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) accept = b;
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor) << "not the busy cursor";
  ui::testing::ClickOn(accept);
}

}  // namespace

// The window's own dialogs and message box, driven by keys and clicks while
// the job that opened them runs: a name typed into "Programmieren"'s dialog is
// programmed, one typed into "Auslesen"'s is written, and the message of a
// file too large is closed with its button, after which the window takes the
// next click.
TEST_F(I2cmemOnTheBoard, TheRealDialogsTakeTypedNamesAndTheMessageBoxItsButton) {
  TForm1 form;
  form.show();
  const std::string bytes = Pattern(300);
  WriteFile("typed.bin", bytes);
  {
    ui::testing::ModalDriver open([](QWidget* m) { TypeNameAndAccept(m, "typed.bin"); });
    ui::testing::ClickOn(form.Button1);
    ASSERT_EQ(open.outcome(), ui::testing::Modal::Answered) << "the open dialog took no input";
  }
  EXPECT_EQ(form.Edit3->text(), "Brennen OK");
  const auto& contents = sim.board->I2cPart<sim::Eeprom24>(0xA0)->Contents();
  EXPECT_EQ(std::string(contents.begin(), contents.begin() + 300), bytes);

  form.Edit2->setText("300");
  {
    ui::testing::ModalDriver save([](QWidget* m) { TypeNameAndAccept(m, "back.bin"); });
    ui::testing::ClickOn(form.Button2);
    ASSERT_EQ(save.outcome(), ui::testing::Modal::Answered) << "the save dialog took no input";
  }
  EXPECT_EQ(form.Edit3->text(), "OK");
  EXPECT_EQ(ReadFile("back.bin"), bytes);

  WriteFile("big.bin", std::string(65537, 'x'));
  std::optional<ui::testing::ModalDriver> message;
  QString said;
  {
    ui::testing::ModalDriver open([&](QWidget* m) {
      message.emplace([&](QWidget* box) {
        ASSERT_NE(qobject_cast<QMessageBox*>(box), nullptr);
        said = qobject_cast<QMessageBox*>(box)->text();
        ui::testing::ClickOn(qobject_cast<QMessageBox*>(box)->buttons().first());
      });
      TypeNameAndAccept(m, "big.bin");
    });
    ui::testing::ClickOn(form.Button1);
    ASSERT_EQ(open.outcome(), ui::testing::Modal::Answered);
  }
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->outcome(), ui::testing::Modal::Answered) << "the message box took no click";
  EXPECT_TRUE(said.contains("65537")) << said.toStdString();
  EXPECT_EQ(std::string(contents.begin(), contents.begin() + 300), bytes) << "nothing programmed";

  std::filesystem::remove("back.bin");
  {
    ui::testing::ModalDriver save([](QWidget* m) { TypeNameAndAccept(m, "back.bin"); });
    ui::testing::ClickOn(form.Button2);
    EXPECT_EQ(save.outcome(), ui::testing::Modal::Answered) << "the next click was not taken";
  }
  EXPECT_EQ(ReadFile("back.bin"), bytes);
}

TEST_F(I2cmemOnTheBoard, BothFamiliesReadBackWhatWasProgrammedAcrossPages) {
  TForm1 form;
  // 24C32/256 at 160: 300 bytes from 0x01F0 cross four 64-byte pages and a 256-byte read page.
  const std::string large = Pattern(300);
  EXPECT_EQ(ProgramAndReadBack(form, large, "$1F0", "160"), large);
  const auto* c256 = sim.board->I2cPart<sim::Eeprom24>(0xA0);
  EXPECT_EQ(c256->Contents()[0x01EF], 0xFF) << "nothing before the start address";
  EXPECT_EQ(c256->Contents()[0x01F0 + 300], 0xFF) << "nothing after the file";

  // 24C00/02 at 162: 200 bytes from 0x30 cross 25 eight-byte pages.
  form.RadioButton2->click();
  const std::string small = Pattern(200).substr(0, 200);
  EXPECT_EQ(ProgramAndReadBack(form, small, "48", "162"), small);
  EXPECT_EQ(sim.board->I2cPart<sim::Eeprom24>(0xA2)->Contents()[0x2F], 0xFF);
}

TEST_F(I2cmemOnTheBoard, ANewRunReadsTheSameBytesFromTheStateFile) {
  const std::string bytes = Pattern(100);
  {
    TForm1 form;
    EXPECT_EQ(ProgramAndReadBack(form, bytes, "1000", "160"), bytes);
  }
  sim.PowerCycle();  // the tool closed and started again
  EXPECT_TRUE(std::filesystem::exists(sim.state.File("eeprom-24c256-a0.bin")));
  TForm1 form;
  form.Edit1->setText("1000");
  EXPECT_EQ(ReadBack(form, bytes.size()), bytes);
}

TEST_F(I2cmemOnTheBoard, ADamagedStateFileGivesAWarningAndAnErasedPart) {
  const auto file = sim.state.File("eeprom-24c02-a2.bin");
  std::filesystem::create_directories(file.parent_path());
  WriteFile(file.string(), "too short");
  ::testing::internal::CaptureStderr();
  sim.PowerCycle();
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("eeprom-24c02-a2.bin"), std::string::npos) << warning;
  TForm1 form;
  form.RadioButton2->click();
  form.Edit4->setText("162");
  EXPECT_EQ(ReadBack(form, 256), std::string(256, '\xFF'));
}
