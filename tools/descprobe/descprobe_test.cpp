#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "devaccess/codes.h"
#include "platform/testing/fake_device.h"
#include "sim/board/ezusb_board.h"
#include "sim/testing/sim_board.h"
#include "tools/descprobe/descprobe.h"
#include "ui/testing/layout.h"

using namespace usblab;

namespace {

std::vector<std::uint8_t> Descriptor(std::uint8_t v0, std::uint8_t v1, std::uint8_t p0,
                                     std::uint8_t p1) {
  std::vector<std::uint8_t> d(18, 0xCC);
  d[8] = v0, d[9] = v1, d[10] = p0, d[11] = p1;
  return d;
}

}  // namespace

TEST(Descprobe, WindowLayout) {
  TForm1 form;
  ui::testing::ExpectLayout(form, "EZ-USB Test1", ui::testing::Client(222, 225),
                            {{"Button1", "Device-Descriptor", {48, 24, 105, 41}},
                             {"Edit1", "Edit1", {56, 96, 89, 21}},
                             {"Edit2", "Edit2", {56, 128, 89, 21}}});
}

TEST(Descprobe, ClickShowsLittleEndianIdentifiersInDecimal) {
  FakeDeviceBinding fake;
  const struct {
    std::vector<std::uint8_t> reply;
    const char* vid;
    const char* pid;
  } cases[] = {
      {Descriptor(0x34, 0x12, 0x01, 0x02), "VID: 4660", "PID: 513"},
      {Descriptor(0xFF, 0xFF, 0x00, 0x00), "VID: 65535", "PID: 0"},
  };
  TForm1 form;
  for (const auto& c : cases) {
    fake->script.push_back(FakeReply{0, c.reply});
    form.Edit1->setText("typed by the user");
    form.Button1->click();
    EXPECT_EQ(form.Edit1->text(), c.vid);
    EXPECT_EQ(form.Edit2->text(), c.pid);
  }
  EXPECT_EQ(fake->events, "ORCORC");
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[0].code, devaccess::CodeGetDeviceDescriptor);
  EXPECT_TRUE(fake->requests[0].in.empty());
  EXPECT_EQ(fake->requests[0].cap, 18u);
}

TEST(Descprobe, AFailedRequestShowsTheZeroedBuffer) {
  FakeDeviceBinding fake;
  TForm1 form;
  fake->script.push_back(FakeReply{0, Descriptor(1, 0, 2, 0)});
  form.Button1->click();
  fake->script.push_back(FakeReply{ERROR_GEN_FAILURE, {}});
  form.Button1->click();
  EXPECT_EQ(form.Edit1->text(), "VID: 0");
  EXPECT_EQ(form.Edit2->text(), "PID: 0");

  fake->openError = ERROR_FILE_NOT_FOUND;  // no board at all
  form.Button1->click();
  EXPECT_EQ(form.Edit1->text(), "VID: 0");
}

TEST(Descprobe, TheSimulatedBoardAnswersWithTheChipsIdentifiers) {
  sim::testing::SimBoard sim;
  TForm1 form;
  form.Button1->click();
  EXPECT_EQ(form.Edit1->text(), "VID: 1351");
  EXPECT_EQ(form.Edit2->text(), "PID: 8497");
}
