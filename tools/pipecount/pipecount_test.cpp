#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "devaccess/ezusb2.h"
#include "platform/testing/ezusb_requests.h"
#include "platform/testing/scratch_dir.h"
#include "sim/testing/sim_board.h"
#include "tools/pipecount/pipecount.h"
#include "ui/testing/layout.h"

using namespace usblab;
using usblab::testing::Describe;
using Requests = std::vector<std::string>;

namespace {

// An image whose first bytes are 02 00 10 75, then 04 05 06 ... up to 63.
std::string Image() {
  std::string bytes("\x02\x00\x10\x75", 4);
  for (int i = 4; i < 70; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::string Block() {
  std::string hex = "02ff0075";
  char b[3];
  for (int i = 4; i < 64; ++i) std::snprintf(b, sizeof b, "%02x", i), hex += b;
  return hex;
}

class Pipecount : public ::testing::Test {
 protected:
  void SetUp() override {
    EZUSB2::DownloadBuffer.fill(0);
    EZUSB2::ReceiveBuffer.fill(0);
    WriteFile("Bulk1.obj", Image());
  }
  ScratchDir dir;
  FakeDeviceBinding fake;
};

}  // namespace

TEST_F(Pipecount, WindowLayout) {
  TForm1 form;
  ui::testing::ExpectLayout(form, "Bulktest1", ui::testing::Client(281, 162),
                            {{"Button1", "Bulk out", {24, 32, 89, 41}},
                             {"Button2", "Bulk in", {168, 32, 73, 41}},
                             {"Label3", "IN-Count", {40, 88, 64, 20}, 16},
                             {"Label4", "0", {128, 88, 10, 24}, 19}});
  EXPECT_EQ(form.Button1->nextInFocusChain(), form.Button2);
}

TEST_F(Pipecount, StartUpRequestsThenOneRequestAClick) {
  TForm1 form;
  EXPECT_EQ(Describe(fake->requests),
            (Requests{"hold", "download 0 70", "run", "interface 0 1"}));
  fake->requests.clear();
  form.Button2->click();  // "Bulk in" before any "Bulk out" reads all the same
  form.Button1->click();
  form.Button1->click();
  EXPECT_EQ(Describe(fake->requests),
            (Requests{"bulkin 1 cap 64", "bulkout 2 " + Block(), "bulkout 2 " + Block()}))
      << "the image's bytes with bytes 1 and 2 set, the same block twice";
}

TEST_F(Pipecount, WithoutTheImageTheBlockIsZerosButBytesOneAndTwo) {
  std::filesystem::remove("Bulk1.obj");
  TForm1 form;
  EXPECT_EQ(Describe(fake->requests), (Requests{"hold", "run", "interface 0 1"}));
  fake->requests.clear();
  form.Button1->click();
  EXPECT_EQ(Describe(fake->requests), (Requests{"bulkout 2 00ff" + std::string(124, '0')}));
}

TEST_F(Pipecount, BulkInShowsByteZeroAndAFailedReadLeavesIt) {
  TForm1 form;
  fake->script.push_back({ERROR_SUCCESS, {7, 1, 2, 3}});
  form.Button2->click();
  EXPECT_EQ(form.Label4->text(), "7");
  fake->script.push_back({ERROR_SEM_TIMEOUT, {9}});
  form.Button2->click();
  EXPECT_EQ(form.Label4->text(), "7");
}

TEST(PipecountOnTheSimulatedBoard, ThreeBlocksOutThenInShowsThree) {
  ScratchDir dir;
  usblab::UseImage("Bulk1.obj");
  sim::testing::SimBoard sim;
  TForm1 form;
  form.Button2->click();
  EXPECT_EQ(form.Label4->text(), "0") << "no block yet";
  for (int i = 0; i < 3; ++i) form.Button1->click();
  form.Button2->click();
  EXPECT_EQ(form.Label4->text(), "3");
  EXPECT_EQ(EZUSB2::ReceiveBuffer[1], 0xFF) << "bytes 1..63 echo the last block";
  EXPECT_EQ(EZUSB2::ReceiveBuffer[2], 0x00);
  EXPECT_EQ(EZUSB2::ReceiveBuffer[3], EZUSB2::DownloadBuffer[3]);
  for (int i = 0; i < 300; ++i) form.Button1->click();
  form.Button2->click();
  EXPECT_EQ(form.Label4->text(), QString::number(303 % 256)) << "counted mod 256";
}
