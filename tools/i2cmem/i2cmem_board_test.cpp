// The programmer end to end: the window's own handlers, the real images and
// the simulated board's EEPROMs, with the contents living on between runs.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <string>

#include "platform/testing/scratch_dir.h"
#include "sim/eeprom24.h"
#include "sim/testing/sim_board.h"
#include "tools/i2cmem/i2cmem.h"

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

}  // namespace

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
