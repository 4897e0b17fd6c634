#include <gtest/gtest.h>

#include <QPushButton>

#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "sim/testing/sim_board.h"
#include "tools/scopebasic/scopebasic.h"
#include "tools/scopecommon/scope_testing.h"
#include "ui/paintbox.h"
#include "ui/testing/layout.h"
#include "contract/cells.h"

using namespace usblab;
using namespace scope::testing;
using Requests = std::vector<std::string>;
using usblab::testing::Read;
using usblab::testing::Write;

TEST(ScopeBasicWindow, WindowLayout) {
  FakeDeviceBinding fake;
  TForm1 form;
  ui::testing::ExpectLayout(form, "USB Scope", ui::testing::Client(572, 349),
                            {{"PaintBox1", nullptr, {8, 8, 553, 281}},
                             {"Messung", "Start", {32, 288, 81, 25}}});
  EXPECT_EQ(form.pos(), QPoint(138, 117));
  EXPECT_EQ(form.findChildren<QPushButton*>().size(), 1);
  EXPECT_TRUE(fake->requests.empty());  // the window touches the board first at "Start"
}

TEST(ScopeBasic, EveryStartDownloadsTheImageAgainBeforeReleasingThe8051) {
  ScratchDir dir;
  FakeDeviceBinding fake;
  EZUSB::ReceiveBuffer.fill(0);
  std::vector<std::uint64_t> times;
  fake->answer = [&](const RecordedRequest& r) {
    times.push_back(NowMicros());
    return AnswerReads(r, [](unsigned a) { return std::uint8_t((a - cells::SampleArea) % 251); });
  };
  TForm1 form;
  const Requests reads = {Read(cells::SampleArea, 1024, 8192), Read(cells::SampleArea + 1024, 1024, 8192),
                          Read(cells::SampleArea + 2048, 1024, 8192),
                          Read(cells::SampleArea + 3072, 1024, 8192)};
  const struct {
    std::string image;  // empty: no file
    Requests requests;
  } cases[] = {
      {"", {"hold", "run", "hold"}},
      {std::string("\x02\x00\x10", 3), {"hold", "download 0 3", "run", "hold"}},
      {std::string(100, '\x75'), {"hold", "download 0 100", "run", "hold"}},  // replaced meanwhile
  };
  for (const auto& c : cases) {
    if (!c.image.empty()) WriteFile("MAX186_b.obj", c.image);
    fake->requests.clear();
    times.clear();
    form.Messung->click();
    Requests expected = c.requests;
    expected.insert(expected.end(), reads.begin(), reads.end());
    EXPECT_EQ(Describe(fake->requests), expected);
    const std::size_t run = expected.size() - 6;
    EXPECT_EQ(times[run + 1] - times[run], 100000u);
    for (std::size_t i = 0; i < form.SampleBuffer.size(); ++i) {
      ASSERT_EQ(form.SampleBuffer[i], i % 251) << i;
    }
  }
  EXPECT_EQ(fake->requests[1].payload, std::vector<std::uint8_t>(100, 0x75));
}

TEST(ScopeBasic, DrawsBareTimeNumbersAndTheTraceAndClickingClears) {
  FakeDeviceBinding fake;
  EZUSB::ReceiveBuffer.fill(0);
  fake->answer = [](const RecordedRequest& r) {
    return AnswerReads(r, [](unsigned) { return std::uint8_t(255); });
  };
  TForm1 form;
  form.Messung->click();
  const QImage& shown = form.PaintBox1->Image();
  for (int x = 31; x <= 529; ++x) ASSERT_EQ(shown.pixel(x, 1), ui::clBlack) << x;
  EXPECT_EQ(shown.pixel(70, 260), ui::clSilver);  // "5" box
  EXPECT_EQ(shown.pixel(65, 260), 0u);            // where scopeplus puts "5ms"
  fake->requests.clear();
  form.PaintBox1Click();
  EXPECT_TRUE(fake->requests.empty());
  EXPECT_EQ(shown.pixel(100, 1), ui::clWhite);
}

TEST(ScopeBasicOnTheSimulatedBoard, StartShowsTheBoardsSine) {
  ScratchDir dir;
  UseImage("MAX186_b.obj");
  sim::testing::SimBoard sim;
  TForm1 form;
  form.Messung->click();
  ExpectTheBoardsSine(form.SampleBuffer, form.PaintBox1->Image());
}
