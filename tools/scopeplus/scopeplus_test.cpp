#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPushButton>
#include <QScrollBar>
#include <QProperty>
#include <QTimer>

#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "sim/board/ezusb_board.h"
#include "sim/testing/sim_board.h"
#include "tools/scopecommon/scope_testing.h"
#include "tools/scopeplus/scopeplus.h"
#include "ui/form.h"
#include "ui/paintbox.h"
#include "ui/testing/layout.h"
#include "contract/cells.h"

using namespace usblab;
using namespace scope::testing;
using Requests = std::vector<std::string>;
using usblab::testing::Read;
using usblab::testing::Write;

namespace {

const Requests kSweep = {"hold", "run", "hold", Read(cells::SampleArea, 1024, 8192),
                         Read(cells::SampleArea + 1024, 1024, 8192),
                         Read(cells::SampleArea + 2048, 1024, 8192),
                         Read(cells::SampleArea + 3072, 1024, 8192)};

// A scope window on a fake board in a scratch folder; the board answers sample
// reads with (address - SampleArea) mod 251 and notes when each request came.
class Scope : public ::testing::Test {
 protected:
  void SetUp() override {
    EZUSB::ReceiveBuffer.fill(0);
    fake->answer = [this](const RecordedRequest& r) {
      times.push_back(NowMicros());
      return AnswerReads(r, [](unsigned a) { return std::uint8_t((a - cells::SampleArea) % 251); });
    };
  }
  // The requests since the last call.
  Requests Taken() {
    Requests r = Describe(fake->requests);
    fake->requests.clear();
    times.clear();
    return r;
  }
  bool NothingDrawn(const TForm1& form) {
    return form.PaintBox1->Image() == ui::RasterSurface(545, 273).Image();
  }

  ScratchDir dir;
  FakeDeviceBinding fake;
  std::vector<std::uint64_t> times;
};

}  // namespace

TEST(ScopePlusWindow, WindowLayout) {
  FakeDeviceBinding fake;
  TForm1 form;
  ui::testing::ExpectLayout(form, "USB Scope", ui::testing::Client(590, 353),
                            {{"PaintBox1", nullptr, {8, 8, 545, 273}},
                             {"Messung", "Start", {32, 288, 81, 25}},
                             {"Button1", "Auto", {144, 288, 81, 25}},
                             {"Button2", "Auto Off", {248, 288, 81, 25}},
                             {"Save", "Save", {480, 288, 73, 25}},
                             {"ScrollBar1", nullptr, {553, 0, 16, 281}}});
  EXPECT_EQ(form.pos(), QPoint(138, 117));
  auto* bar = form.findChild<QScrollBar*>("ScrollBar1");
  EXPECT_EQ(bar->orientation(), Qt::Vertical);
  EXPECT_EQ(bar->minimum(), 1);
  EXPECT_EQ(bar->maximum(), 254);
  EXPECT_EQ(bar->value(), 127);
  EXPECT_EQ(bar->singleStep(), 1);
  EXPECT_EQ(bar->pageStep(), 1);
  auto* timer = form.findChild<QTimer*>("Timer1");
  EXPECT_EQ(timer->interval(), 1000);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(form.Messung->nextInFocusChain(), form.Save);
  EXPECT_EQ(form.Save->nextInFocusChain(), form.ScrollBar1);
  EXPECT_EQ(form.ScrollBar1->nextInFocusChain(), form.Button1);
  EXPECT_EQ(form.Button1->nextInFocusChain(), form.Button2);
}

TEST_F(Scope, CreationHoldsLoadsTheImageOnceAndSetsLevel127WithoutDrawing) {
  {
    TForm1 form;  // no image beside the tool: it goes on without it
    EXPECT_EQ(Taken(), (Requests{"hold", Write(cells::LevelCell, 127)}));
    EXPECT_TRUE(NothingDrawn(form));
  }
  WriteFile("MAX186_d.obj", std::string("\x02\x00\x10\x75", 4));
  TForm1 form;
  EXPECT_EQ(Taken(), (Requests{"hold", "download 0 4", Write(cells::LevelCell, 127)}));
  form.Messung->click();
  form.Timer1Timer();
  Requests twoSweeps = kSweep;
  twoSweeps.insert(twoSweeps.end(), kSweep.begin(), kSweep.end());
  EXPECT_EQ(Taken(), twoSweeps);  // no sweep downloads anything
}

TEST_F(Scope, StartRunsTheFirmware100msAndAutoTicks200ms) {
  TForm1 form;
  Taken();
  EXPECT_EQ(form.SampleBuffer, scope::SampleBuffer{});
  const struct {
    std::function<void()> sweep;
    std::uint64_t runMicros;
  } cases[] = {{[&] { form.Messung->click(); }, 100000}, {[&] { form.Timer1Timer(); }, 200000}};
  for (const auto& c : cases) {
    form.SampleBuffer.fill(7);
    c.sweep();
    ASSERT_EQ(times.size(), 7u);
    EXPECT_EQ(Taken(), kSweep);
    EXPECT_EQ(times[2] - times[1], c.runMicros);
    for (std::size_t i = 0; i < form.SampleBuffer.size(); ++i) {
      ASSERT_EQ(form.SampleBuffer[i], i % 251) << i;
    }
  }
}

TEST_F(Scope, ASweepDrawsTheGridThenTheTrace) {
  TForm1 form;
  fake->answer = [](const RecordedRequest& r) {
    return AnswerReads(r, [](unsigned) { return std::uint8_t(100); });
  };
  form.Messung->click();
  const QImage& shown = form.PaintBox1->Image();
  for (int x = 31; x <= 529; ++x) ASSERT_EQ(shown.pixel(x, 156), ui::clBlack) << x;
  EXPECT_EQ(shown.pixel(530, 0), ui::clBlack);   // frame
  EXPECT_EQ(shown.pixel(80, 200), ui::clSilver);  // grid
  EXPECT_EQ(shown.pixel(65, 260), ui::clSilver);  // "5ms" box

  // Clicking the paint area leaves the empty frame and asks the board nothing.
  Taken();
  form.PaintBox1Click();
  EXPECT_TRUE(Taken().empty());
  EXPECT_EQ(shown.pixel(100, 156), ui::clWhite);
  EXPECT_EQ(shown.pixel(80, 156), ui::clSilver);
}

TEST_F(Scope, EachLevelChangeIsOneWriteOf255MinusThePosition) {
  TForm1 form;
  Taken();
  form.ScrollBar1->setValue(1);
  form.ScrollBar1->setValue(254);
  form.ScrollBar1->setValue(200);
  form.ScrollBar1->triggerAction(QAbstractSlider::SliderSingleStepSub);
  form.ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(Taken(), (Requests{Write(cells::LevelCell, 254), Write(cells::LevelCell, 1),
                               Write(cells::LevelCell, 55), Write(cells::LevelCell, 56),
                               Write(cells::LevelCell, 55)}));
  EXPECT_TRUE(NothingDrawn(form));
}

TEST_F(Scope, AutoStartsOneTimerAndAutoOffStopsIt) {
  TForm1 form;
  form.Button2->click();  // stopped already: nothing happens
  EXPECT_FALSE(form.Timer1->isActive());
  form.Button1->click();
  ASSERT_TRUE(form.Timer1->isActive());
  // A second "Auto" while running must not restart the countdown: a restart
  // (stop, then start) would put the first tick 1000 ms after the second
  // click, say 1600 ms after the first, instead of 1000 ms after the first.
  int switched = 0;
  const auto watch = form.Timer1->bindableActive().addNotifier([&] { ++switched; });
  form.Button1->click();
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(switched, 0) << "the running countdown was stopped and started again";
  EXPECT_EQ(form.Timer1->interval(), 1000);
  EXPECT_EQ(form.findChildren<QTimer*>().size(), 1);
  form.Button2->click();
  EXPECT_FALSE(form.Timer1->isActive());
  Taken();
  QMetaObject::invokeMethod(form.Timer1, "timeout");  // a tick runs an auto-mode sweep
  EXPECT_EQ(Taken(), kSweep);
}

TEST_F(Scope, SaveWritesSamples0To1023AsCrLfLines) {
  WriteFile("Output.dat", std::string(9000, 'x'));  // replaced without asking
  TForm1 form;
  form.Save->click();
  std::string zeros;
  for (int i = 0; i < 1024; ++i) zeros += "0\r\n";
  EXPECT_EQ(ReadFile("Output.dat"), zeros);
  EXPECT_EQ(zeros.size(), 3072u);

  form.Messung->click();
  form.Save->click();
  std::string lines;
  for (int i = 0; i < 1024; ++i) lines += std::to_string(i % 251) + "\r\n";
  EXPECT_EQ(ReadFile("Output.dat"), lines);
}

TEST_F(Scope, SaveIsSilentWhenTheFileCantBeCreatedAndReportsWriteErrors) {
  QStringList reported;
  auto old = ui::SetErrorSink([&](const QString& text) { reported << text; });
  TForm1 form;
  std::filesystem::create_directory("Output.dat");
  form.Save->click();
  EXPECT_TRUE(reported.empty());

  std::filesystem::remove("Output.dat");
  ASSERT_EQ(::mkfifo("Output.dat", 0600), 0);  // nobody reads it: not created, not waited on
  form.Save->click();
  EXPECT_TRUE(reported.empty());

  std::filesystem::remove("Output.dat");
  std::filesystem::create_symlink("/dev/full", "Output.dat");  // every write fails: disk full
  form.Save->click();
  ui::SetErrorSink(old);
  EXPECT_EQ(reported, QStringList{"I/O error 28: No space left on device (Output.dat)"});
}

TEST(ScopePlusOnTheSimulatedBoard, StartFetchesTheSampleAreaAndLeavesTheBoardHeld) {
  sim::testing::SimBoard sim;
  const auto& board = sim.board;
  EZUSB::ReceiveBuffer.fill(0);
  TForm1 form;
  EXPECT_TRUE(board->Held());
  EXPECT_EQ(board->Ram()[cells::LevelCell], 127);
  form.ScrollBar1->setValue(10);
  EXPECT_EQ(board->Ram()[cells::LevelCell], 245);
  form.Messung->click();
  EXPECT_EQ(form.SampleBuffer, scope::SampleBuffer{});  // nothing ran that wrote samples
  board->Ram()[cells::SampleArea] = 50;
  board->Ram()[0x11FF] = 60;
  form.Messung->click();
  EXPECT_TRUE(board->Held());
  EXPECT_EQ(form.SampleBuffer[0], 50);
  EXPECT_EQ(form.SampleBuffer[4095], 60);
  EXPECT_EQ(form.PaintBox1->Image().pixel(31, 206), ui::clBlack);
}

TEST(ScopePlusOnTheSimulatedBoard, StartShowsTheBoardsSineFromTheLevelOn) {
  ScratchDir dir;
  UseImage("MAX186_d.obj");
  sim::testing::SimBoard sim;
  TForm1 form;
  form.Messung->click();
  ExpectTheBoardsSine(form.SampleBuffer, form.PaintBox1->Image());
  EXPECT_NEAR(form.SampleBuffer[0], 127, 7) << "the trace starts at the level set at creation";
  // The level bar moves where the trace starts: position p sets level 255 - p.
  for (int position : {175, 75}) {
    form.ScrollBar1->setValue(position);
    form.Messung->click();
    const int level = 255 - position;
    EXPECT_GE(form.SampleBuffer[0], level) << level;
    EXPECT_LE(form.SampleBuffer[0], level + 7) << level;
    EXPECT_GT(form.SampleBuffer[1], form.SampleBuffer[0]) << "on the rising slope";
  }
}
