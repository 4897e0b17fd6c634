#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "devaccess/ezusb.h"
#include "platform/testing/ezusb_requests.h"
#include "platform/testing/scratch_dir.h"
#include "sim/chip/ports.h"
#include "sim/testing/sim_board.h"
#include "tools/bitscope/bitscope.h"
#include "ui/paintbox.h"
#include "ui/testing/layout.h"
#include "contract/cells.h"

using namespace usblab;
using usblab::testing::Describe;
using Requests = std::vector<std::string>;
using usblab::testing::Read;
using usblab::testing::Write;

namespace {

// A received buffer whose P[n] = value(n) for n = 1..1000.
template <class Value>
std::vector<std::uint8_t> Plotted(Value value) {
  std::vector<std::uint8_t> r(1010, 0x5A);
  for (int n = 1; n <= 1000; ++n) r[n] = value(n);
  return r;
}

ui::RasterSurface Drawn(const std::vector<std::uint8_t>& received) {
  ui::RasterSurface s(500, 169);
  bitscope::DrawCapture(s, received.data());
  return s;
}

// The rows of column x that are black, between the trace's high and low rows.
std::vector<int> BlackRows(const ui::RasterSurface& s, int x, int bit) {
  std::vector<int> rows;
  for (int y = 20 * (bit + 1) - 12; y <= 20 * (bit + 1); ++y)
    if (s.Pixel(x, y) == ui::clBlack) rows.push_back(y);
  return rows;
}

}  // namespace

TEST(Bitscope, WindowLayout) {
  FakeDeviceBinding fake;
  TForm1 form;
  ui::testing::ExpectLayout(form, "USB-Logic Scope", ui::testing::Client(600, 264),
                            {{"PaintBox1", nullptr, {24, 8, 500, 169}},
                             {"Label1", "0 ", {24, 176, 9, 13}},
                             {"Label2", "1ms", {264, 176, 19, 13}},
                             {"Label3", "2ms", {512, 176, 19, 13}},
                             {"Start", "Start", {48, 200, 81, 25}}});
  // Kept, the creation frame is what a user sees before the first capture: an
  // empty white field in a black frame where the traces will be.
  EXPECT_EQ(form.PaintBox1->Image().pixel(0, 0), ui::clBlack);
  EXPECT_EQ(form.PaintBox1->Image().pixel(250, 80), ui::clWhite);
  EXPECT_EQ(form.PaintBox1->Image().pixel(499, 159), ui::clBlack);
  EXPECT_EQ(form.PaintBox1->Image().pixel(250, 165), 0u) << "below the field: the window shows";
}

TEST(Bitscope, StartUpRequestsAndTheFourRequestsOfAStart) {
  ScratchDir dir;
  WriteFile("Logik2.Obj", ":020000000164AA\n:00000001FF\n");
  FakeDeviceBinding fake;
  TForm1 form;
  EXPECT_EQ(Describe(fake->requests), (Requests{"hold", "download 0 2"}));
  fake->requests.clear();
  form.Start->click();
  EXPECT_EQ(Describe(fake->requests), (Requests{"run", "hold", Read(cells::CaptureArea, cells::CaptureAreaLength, 8192),
                                                "read 0000 100 cap 8192"}));
}

TEST(Bitscope, TheGridThenEightTracesOf999StepsEach) {
  ui::RecordingSurface s;
  const auto received = Plotted([](int) { return 0; });
  bitscope::DrawCapture(s, received.data());
  const std::vector<std::string> grid(s.calls.begin(), s.calls.begin() + 3);
  EXPECT_EQ(grid, (std::vector<std::string>{"SetPenColor(#c0c0c0)", "SetBrushColor(#ffffff)",
                                            "Rectangle(0,0,501,161)"}));
  EXPECT_EQ(s.calls[3], "MoveTo(0,20)");
  EXPECT_EQ(s.calls[4], "LineTo(500,20)");
  EXPECT_EQ(s.calls[3 + 16], "MoveTo(50,0)");
  EXPECT_EQ(s.calls[3 + 16 + 19], "LineTo(500,160)");
  EXPECT_EQ(s.calls[3 + 16 + 20], "SetPenColor(#000000)");
  EXPECT_EQ(s.calls.size(), 3u + 16 + 20 + 1 + 8 * 999 * 3);
  EXPECT_EQ(s.calls.back(), "LineTo(500,160)") << "trace 7's last step, at n = 999";
}

TEST(Bitscope, TracesAsThePlottedBytesDrawThem) {
  // All 0x00, all 0xFF: flat on the low or the high levels across the area.
  for (const auto& [value, high] : {std::pair{0x00, false}, std::pair{0xFF, true}}) {
    const auto s = Drawn(Plotted([v = value](int) { return std::uint8_t(v); }));
    for (int b = 0; b < 8; ++b) {
      const int y = 20 * (b + 1) - (high ? 12 : 0);
      for (int x : {0, 1, 250, 499}) EXPECT_EQ(BlackRows(s, x, b), std::vector<int>{y}) << b << " " << x;
    }
  }
  // 0x00, 0x01, 0x00 ...: trace 0 has an edge in every column, the others stay low.
  const auto alternating = Drawn(Plotted([](int n) { return std::uint8_t(n % 2 == 0); }));
  for (int x : {0, 1, 100, 498, 499}) {
    EXPECT_EQ(BlackRows(alternating, x, 0).size(), 13u) << x << ": a full edge, y 8..20";
    for (int b = 1; b < 8; ++b) EXPECT_EQ(BlackRows(alternating, x, b), std::vector<int>{20 * (b + 1)}) << b;
  }
  // Low cells 0x00, capture area 0xFF: the edge between P[99] and P[100] at x = 49.
  const auto step = Drawn(Plotted([](int n) { return std::uint8_t(n <= 99 ? 0x00 : 0xFF); }));
  for (int b = 0; b < 8; ++b) {
    EXPECT_EQ(BlackRows(step, 48, b), std::vector<int>{20 * (b + 1)});
    EXPECT_EQ(BlackRows(step, 49, b).size(), 13u);
    EXPECT_EQ(BlackRows(step, 50, b), std::vector<int>{20 * (b + 1) - 12});
  }
}

// The capture takes 2.02 ms: with requests of less board time than that (the
// fastest host's 1 ms), the hold that follows the release cuts it short.
bool CaptureFitsBetweenTwoRequests(const sim::EzUsbBoard& board) { return board.requestMicros >= 2020; }

// The image on the board alone: with a source that steps exactly every 12
// cycles (2 us), samples taken exactly every 12 cycles count up by one each.
// With requests of 1 ms, as many samples as that time allows, then the area as
// it was.
TEST(Logik2Image, SamplesPortBEvery2usIntoTheCaptureAreaAndTheLowCells) {
  sim::testing::SimBoard sim;
  sim.SetSignal(1, [](sim::Cycles t) { return std::uint8_t(t / 12); });
  EZUSB::HoldCpu();
  EZUSB::LoadHexFirmwareFile(std::string(USBLAB_FIRMWARE_DIR) + "/Logik2.Obj");
  for (int k = 0; k < 1010; ++k) sim.board->Ram()[cells::CaptureArea + k] = 0xEE;
  EZUSB::RunCpu();
  EZUSB::HoldCpu();
  const auto& ram = sim.board->Ram();
  if (!CaptureFitsBetweenTwoRequests(*sim.board)) {
    const int taken = static_cast<int>(sim.board->requestMicros / 2);  // one sample each 2 us
    for (int k = 1; k < taken - 10; ++k)
      ASSERT_EQ(std::uint8_t(ram[cells::CaptureArea + k] - ram[cells::CaptureArea + k - 1]), 1) << "sample " << k;
    for (int k = taken + 10; k < 1010; ++k)
      ASSERT_EQ(ram[cells::CaptureArea + k], 0xEE) << "sample " << k << " of a capture cut short";
    return;
  }
  for (int k = 1; k < 1010; ++k)
    ASSERT_EQ(std::uint8_t(ram[cells::CaptureArea + k] - ram[cells::CaptureArea + k - 1]), 1) << "sample " << k;
  for (int n = 2; n <= 99; ++n) ASSERT_EQ(ram[n], ram[cells::CaptureArea + n]) << "low cell " << n;
  EXPECT_EQ(ram[0], 0x01) << "the reset vector stays";
  EXPECT_EQ(ram[1], 0x64);
}

TEST(BitscopeOnTheSimulatedBoard, EveryTraceFollowsTheCounterAcrossTheWindow) {
  ScratchDir dir;
  usblab::UseImage("Logik2.Obj");
  sim::testing::SimBoard sim;
  if (!CaptureFitsBetweenTwoRequests(*sim.board))
    GTEST_SKIP() << "bitscope's capture needs 2.02 ms between two requests, by its design; "
                    "Logik2Image shows what a faster host gets";
  TForm1 form;
  form.Start->click();
  const std::uint8_t* p = EZUSB::ReceiveBuffer.data();
  // The counter steps every 8 us: four samples a value, one more each step,
  // from P[2] to P[1000] (P[1] is the image's reset vector).
  int runs = 0, length = 1;
  for (int n = 3; n <= 1000; ++n) {
    if (p[n] == p[n - 1]) {
      ++length;
      continue;
    }
    ASSERT_EQ(std::uint8_t(p[n] - p[n - 1]), 1) << "P[" << n << "]";
    if (runs++ > 0) {
      ASSERT_EQ(length, 4) << "P[" << n << "]";
    }
    length = 1;
  }
  EXPECT_GE(runs, 240) << "nearly 250 steps in 2 ms";
  // And the picture: at column x, trace b lies where bit b of P[2x + 1] puts it.
  const QImage& image = form.PaintBox1->Image();
  for (int x = 1; x < 500; x += 7) {
    for (int b = 0; b < 8; ++b) {
      const int y = (p[2 * x + 1] >> b & 1) ? 20 * (b + 1) - 12 : 20 * (b + 1);
      EXPECT_EQ(image.pixel(x, y), ui::clBlack) << "x " << x << " trace " << b;
    }
  }
}
