#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <filesystem>

#include "platform/clock.h"
#include "platform/testing/ezusb_requests.h"
#include "platform/testing/scratch_dir.h"
#include "sim/parts/pcf8574.h"
#include "sim/testing/sim_board.h"
#include "tools/expanderpanel/expanderpanel.h"
#include "ui/testing/keys.h"
#include "ui/testing/layout.h"
#include "contract/cells.h"

using namespace usblab;
using usblab::testing::Describe;
using usblab::testing::Read;
using usblab::testing::Write;

namespace {

// The image the tool downloads, in the folder the tool runs in.
struct WithImage {
  ScratchDir dir;
  WithImage() { WriteFile("I2C_c.obj", std::string("\x80\xFE", 2)); }
};

// A tick as the timer gives it.
void Tick(TForm1& form) {
  AdvanceTime(100'000);
  QMetaObject::invokeMethod(form.Timer1, "timeout");
}

}  // namespace

TEST(Expanderpanel, WindowLayout) {
  FakeDeviceBinding fake;
  TForm1 form;
  ui::testing::ExpectLayout(form, "PCF8574 USB", ui::testing::Client(313, 153),
                            {{"Label2", "Output", {40, 16, 49, 20}, 16},
                             {"ScrollBar1", nullptr, {24, 40, 201, 25}},
                             {"Label1", "0", {248, 40, 10, 24}, 19},
                             {"Label3", "Input", {40, 88, 37, 20}, 16},
                             {"Label4", "0", {128, 88, 10, 24}, 19}});
  EXPECT_EQ(form.ScrollBar1->minimum(), 0);
  EXPECT_EQ(form.ScrollBar1->maximum(), 255);
  EXPECT_EQ(form.ScrollBar1->orientation(), Qt::Horizontal);
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 100);
}

TEST(Expanderpanel, StartUpRequestsThenTwoRequestsATickAndNeverAHold) {
  WithImage image;
  FakeDeviceBinding fake;
  fake->answer = [](const RecordedRequest& r) {
    return usblab::testing::AnswerReads(r, [](unsigned a) { return a == cells::ExpanderInCell ? 0xA5 : 0; });
  };
  TForm1 form;
  EXPECT_EQ(Describe(fake->requests),
            (std::vector<std::string>{"hold", "download 0 2", Write(cells::ExpanderOutCell, 0), "run"}));
  fake->requests.clear();

  Tick(form);  // untouched: 0 goes out all the same
  form.ScrollBar1->setValue(255);
  EXPECT_EQ(form.Label1->text(), "255") << "shown at once";
  ui::testing::ExpectCaptionRoom(form.Label1);
  EXPECT_TRUE(fake->requests.size() == 2u) << "no request on a scroll-bar change";
  Tick(form);
  Tick(form);
  EXPECT_EQ(Describe(fake->requests),
            (std::vector<std::string>{Write(cells::ExpanderOutCell, 0), Read(cells::ExpanderInCell, 1, 2),
                                      Write(cells::ExpanderOutCell, 255), Read(cells::ExpanderInCell, 1, 2),
                                      Write(cells::ExpanderOutCell, 255), Read(cells::ExpanderInCell, 1, 2)}));
  EXPECT_EQ(form.Label4->text(), "165");
}

// The arrow keys move the "Output" bar the way they point, as on every
// desktop: Right and Down raise it, Left and Up lower it (key events sent to
// the focused bar).
TEST(Expanderpanel, ArrowKeysMoveTheBarTheWayTheyPoint) {
  WithImage image;
  FakeDeviceBinding fake;
  TForm1 form;
  form.show();
  ui::testing::ExpectArrowKeysMoveTheWayTheyPoint(form.ScrollBar1, form.Label1);
}

TEST(Expanderpanel, ClosingSendsNothingAndLeavesThe8051Running) {
  WithImage image;
  FakeDeviceBinding fake;
  TForm1 form;
  form.show();
  Tick(form);
  fake->requests.clear();
  EXPECT_TRUE(form.close());
  QCoreApplication::processEvents();
  EXPECT_EQ(Describe(fake->requests), std::vector<std::string>{}) << "no hold, no last write";
}

TEST(Expanderpanel, WithoutBoardOrImageTheTicksGoOnSilently) {
  ScratchDir dir;  // no image here
  FakeDeviceBinding fake;
  fake->openError = ERROR_FILE_NOT_FOUND;
  TForm1 form;
  form.ScrollBar1->setValue(7);
  Tick(form);
  EXPECT_EQ(form.Label1->text(), "7");
  EXPECT_EQ(form.Label4->text(), "0") << "what a failed read gives";
}

TEST(Pcf8574, QuasiBidirectionalLines) {
  const struct {
    std::uint8_t written, grounded, lines;
  } cases[] = {
      {0xFF, 0x00, 0xFF},  // weak highs with nothing outside
      {0xFF, 0x50, 0xAF},  // the outside pulls two weak highs low
      {0x0F, 0x50, 0x0F},  // lines written 0 are driven low whatever is outside
      {0x00, 0xFF, 0x00},
      {0xA5, 0x0F, 0xA0},
  };
  for (const auto& c : cases) {
    sim::Pcf8574 part(c.grounded);
    part.Reset();
    EXPECT_EQ(part.Read(true, 0), static_cast<std::uint8_t>(0xFF & ~c.grounded)) << "power-up: all high";
    EXPECT_TRUE(part.Select(false, 0));
    EXPECT_TRUE(part.Write(c.written, 0));
    EXPECT_EQ(part.Read(false, 0), c.lines) << int{c.written} << " " << int{c.grounded};
  }
}

TEST(ExpanderpanelOnTheBoard, TheInputShowsOutputsAndSwitchesCombined) {
  ScratchDir dir;
  usblab::UseImage("I2C_c.obj");
  sim::testing::SimBoard sim;
  auto* expander = sim.board->I2cPart<sim::Pcf8574>(0x40);
  ASSERT_NE(expander, nullptr);
  TForm1 form;
  // The board's switches on lines 4 and 6 are closed; lines 0..3 carry LEDs.
  const struct {
    int position, input;
  } cases[] = {{0x0F, 0x0F}, {0xFF, 0xAF}, {0x00, 0x00}, {0xF0, 0xA0}};
  for (const auto& c : cases) {
    form.ScrollBar1->setValue(c.position);
    Tick(form);  // the byte reaches the 8051
    Tick(form);  // and what the image read back after it reaches the host
    EXPECT_EQ(expander->Latch(), c.position);
    EXPECT_EQ(form.Label4->text(), QString::number(c.input)) << c.position;
  }
  EXPECT_FALSE(sim.board->Held()) << "the 8051 keeps running";
}
