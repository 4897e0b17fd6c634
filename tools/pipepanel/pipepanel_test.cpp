#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>

#include "devaccess/ezusb2.h"
#include "platform/clock.h"
#include "platform/testing/ezusb_requests.h"
#include "platform/testing/scratch_dir.h"
#include "sim/chip/ports.h"
#include "sim/testing/sim_board.h"
#include "tools/pipepanel/pipepanel.h"
#include "ui/testing/keys.h"
#include "ui/testing/layout.h"
#include "contract/cells.h"

using namespace usblab;
using usblab::testing::Describe;
using Requests = std::vector<std::string>;
using usblab::testing::Read;
using usblab::testing::Write;

namespace {

void Tick(TForm1& form) {
  AdvanceTime(100'000);
  QMetaObject::invokeMethod(form.Timer1, "timeout");
}

QStringList Inputs(const TForm1& form) {
  return {form.Label4->text(), form.Label5->text(), form.Label6->text()};
}

class Pipepanel : public ::testing::Test {
 protected:
  void SetUp() override {
    EZUSB2::DownloadBuffer.fill(0);
    EZUSB2::ReceiveBuffer.fill(0);
    WriteFile("Bulk2.obj", std::string("\x02\x00\x10\x75\x99", 5));
  }
  ScratchDir dir;
  FakeDeviceBinding fake;
};

}  // namespace

TEST_F(Pipepanel, WindowLayout) {
  TForm1 form;
  ui::testing::ExpectLayout(form, "Bulktest2", ui::testing::Client(294, 216),
                            {{"Label2", "Output C", {40, 16, 64, 20}, 16},
                             {"ScrollBar1", nullptr, {24, 40, 201, 25}},
                             {"Label1", "0", {248, 40, 10, 24}, 19},
                             {"Label3", "Input A", {40, 88, 52, 20}, 16},
                             {"Label4", "0", {128, 88, 10, 24}, 19},
                             {"Label7", "Input B", {40, 120, 52, 20}, 16},
                             {"Label5", "0", {128, 120, 10, 24}, 19},
                             {"Label8", "InputC", {40, 152, 48, 20}, 16},
                             {"Label6", "0", {128, 152, 10, 25}, 19}});
  EXPECT_EQ(form.ScrollBar1->maximum(), 255);
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 100);
}

TEST_F(Pipepanel, StartUpRequestsThenAWriteAndAReadATick) {
  TForm1 form;
  EXPECT_EQ(Describe(fake->requests),
            (Requests{"hold", "download 0 5", Write(cells::OutputEnableA, 0), Write(cells::OutputEnableB, 0),
                      Write(cells::OutputEnableC, 255),
                      "run", "interface 0 1"}));
  fake->requests.clear();
  Tick(form);
  form.ScrollBar1->setValue(200);
  EXPECT_EQ(form.Label1->text(), "200") << "shown at once";
  EXPECT_EQ(fake->requests.size(), 2u) << "no request on a scroll-bar change";
  Tick(form);
  EXPECT_EQ(Describe(fake->requests),
            (Requests{"bulkout 2 00ff0075", "bulkin 1 cap 4", "bulkout 2 00ffc875",
                      "bulkin 1 cap 4"}));
}

TEST_F(Pipepanel, WithoutTheImageByteThreeIsZero) {
  std::filesystem::remove("Bulk2.obj");
  TForm1 form;
  EXPECT_EQ(Describe(fake->requests),
            (Requests{"hold", Write(cells::OutputEnableA, 0), Write(cells::OutputEnableB, 0),
                      Write(cells::OutputEnableC, 255), "run",
                      "interface 0 1"}));
  fake->requests.clear();
  form.ScrollBar1->setValue(9);
  Tick(form);
  EXPECT_EQ(Describe(fake->requests), (Requests{"bulkout 2 00ff0900", "bulkin 1 cap 4"}));
}

TEST_F(Pipepanel, ThreeBytesShownAndKeptWhenAReadFails) {
  TForm1 form;
  fake->answer = [](const RecordedRequest& r) -> FakeReply {
    if (r.code == ezusb_wire::CodeBulkRead) return {ERROR_SUCCESS, {1, 2, 3, 4}};
    return {};
  };
  Tick(form);
  EXPECT_EQ(Inputs(form), (QStringList{"1", "2", "3"}));
  fake->answer = [](const RecordedRequest&) -> FakeReply { return {ERROR_SEM_TIMEOUT, {9, 9, 9}}; };
  Tick(form);
  EXPECT_EQ(Inputs(form), (QStringList{"1", "2", "3"}));
}

// The arrow keys move the "Output" bar the way they point, as on every
// desktop: Right and Down raise it, Left and Up lower it (key events sent to
// the focused bar).
TEST_F(Pipepanel, ArrowKeysMoveTheBarTheWayTheyPoint) {
  TForm1 form;
  form.show();
  ui::testing::ExpectArrowKeysMoveTheWayTheyPoint(form.ScrollBar1, form.Label1);
}

TEST(PipepanelOnTheSimulatedBoard, OutputCReachesThePinsAndComesBack) {
  ScratchDir dir;
  usblab::UseImage("Bulk2.obj");
  sim::testing::SimBoard sim;
  TForm1 form;
  Tick(form);
  // A reads the pull-downs; B the board's logic counter, which moves on
  // between ticks (12,500 steps in 100 ms).
  EXPECT_EQ(form.Label4->text(), "0");
  EXPECT_EQ(form.Label6->text(), "0");
  const QString counter = form.Label5->text();
  form.ScrollBar1->setValue(200);
  Tick(form);
  EXPECT_EQ(sim.board->IoPorts().Pins(2), 200);
  EXPECT_EQ(sim.board->IoPorts().OutputEnable(2), 0xFF) << "from OutputEnableC";
  EXPECT_EQ(form.Label4->text(), "0");
  EXPECT_EQ(form.Label6->text(), "200");
  EXPECT_NE(form.Label5->text(), counter);
  sim.SetExternal(0xE0, 0x5A, 0);  // something outside drives A's free pins and B
  Tick(form);
  EXPECT_EQ(Inputs(form), (QStringList{"224", "90", "200"}));
}
