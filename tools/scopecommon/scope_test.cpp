#include <gtest/gtest.h>

#include <QFontMetrics>

#include "devaccess/ezusb.h"
#include "tools/scopecommon/scope.h"
#include "tools/scopecommon/scope_testing.h"
#include "ui/form.h"
#include "contract/cells.h"

using namespace usblab;
using scope::SampleBuffer;
using scope::testing::AnswerReads;
using scope::testing::Describe;
using usblab::testing::Read;
using usblab::testing::Write;

namespace {

class SampleArea : public ::testing::Test {
 protected:
  void SetUp() override { EZUSB::ReceiveBuffer.fill(0); }
  FakeDeviceBinding fake;
};

SampleBuffer Filled(std::uint8_t (*value)(int i)) {
  SampleBuffer s{};
  for (int i = 0; i < int(s.size()); ++i) s[i] = value(i);
  return s;
}

// The paint area of scopeplus.
ui::RasterSurface Area() { return ui::RasterSurface(545, 273); }

}  // namespace

TEST_F(SampleArea, IsReadInFourBlocksInOrderAndLandsInSampleOrder) {
  // A pattern that differs from block to block, so a mixed-up block shows.
  fake->answer = [](const RecordedRequest& r) {
    return AnswerReads(r, [](unsigned address) { return std::uint8_t((address - cells::SampleArea) % 251); });
  };
  SampleBuffer samples{};
  scope::ReadSampleArea(samples);
  EXPECT_EQ(Describe(fake->requests),
            (std::vector<std::string>{Read(cells::SampleArea, 1024, 8192),
                                      Read(cells::SampleArea + 1024, 1024, 8192),
                                      Read(cells::SampleArea + 2048, 1024, 8192),
                                      Read(cells::SampleArea + 3072, 1024, 8192)}));
  EXPECT_EQ(fake->events, "ORCORCORCORC");
  EXPECT_EQ(samples, Filled([](int i) { return std::uint8_t(i % 251); }));
}

TEST_F(SampleArea, AFailedBlockRepeatsTheBlockBeforeIt) {
  const auto block = [](std::uint8_t v) { return std::vector<std::uint8_t>(1024, v); };
  fake->script = {{ERROR_SUCCESS, block(10)},
                  {ERROR_SUCCESS, block(20)},
                  {ERROR_GEN_FAILURE, block(30)},
                  {ERROR_SUCCESS, block(40)}};
  SampleBuffer samples;
  samples.fill(99);
  scope::ReadSampleArea(samples);
  EXPECT_EQ(samples[0], 10);
  EXPECT_EQ(samples[1023], 10);
  EXPECT_EQ(samples[1024], 20);
  EXPECT_TRUE(std::equal(samples.begin() + 1024, samples.begin() + 2048, samples.begin() + 2048));
  EXPECT_EQ(samples[3072], 40);
  EXPECT_EQ(samples[4095], 40);
}

TEST_F(SampleArea, WithNoBoardAtAllTheSamplesAreZero) {
  fake->openError = ERROR_FILE_NOT_FOUND;
  SampleBuffer samples;
  samples.fill(99);
  scope::ReadSampleArea(samples);
  EXPECT_EQ(samples, SampleBuffer{});
}

TEST(DrawGrid, CallsWithEachToolsTimeTexts) {
  const std::vector<std::string> common = {
      "SetPenColor(#000000)", "SetBrushColor(#ffffff)", "Rectangle(30,0,531,257)",
      "SetPenColor(#c0c0c0)",
      "MoveTo(31,225)", "LineTo(529,225)", "MoveTo(31,194)", "LineTo(529,194)",
      "MoveTo(31,163)", "LineTo(529,163)", "MoveTo(31,132)", "LineTo(529,132)",
      "MoveTo(31,101)", "LineTo(529,101)", "MoveTo(31,70)", "LineTo(529,70)",
      "MoveTo(31,39)", "LineTo(529,39)", "MoveTo(31,8)", "LineTo(529,8)",
      "SetBrushColor(#c0c0c0)",
      "TextOut(10,250,0 V)", "TextOut(10,188,1 V)", "TextOut(10,126,2 V)",
      "TextOut(10,64,3 V)", "TextOut(10,2,4 V)",
      "MoveTo(80,254)", "LineTo(80,0)", "MoveTo(130,254)", "LineTo(130,0)",
      "MoveTo(180,254)", "LineTo(180,0)", "MoveTo(230,254)", "LineTo(230,0)",
      "MoveTo(280,254)", "LineTo(280,0)", "MoveTo(330,254)", "LineTo(330,0)",
      "MoveTo(380,254)", "LineTo(380,0)", "MoveTo(430,254)", "LineTo(430,0)",
      "MoveTo(480,254)", "LineTo(480,0)"};
  const struct {
    scope::TimeTexts times;
    std::vector<std::string> texts;
  } cases[] = {
      {scope::TimeTexts::Milliseconds,
       {"TextOut(65,260,5ms)", "TextOut(115,260,10ms)", "TextOut(165,260,15ms)",
        "TextOut(215,260,20ms)", "TextOut(265,260,25ms)", "TextOut(315,260,30ms)",
        "TextOut(365,260,35ms)", "TextOut(415,260,40ms)", "TextOut(465,260,45ms)",
        "TextOut(515,260,50ms)"}},
      {scope::TimeTexts::BareNumbers,
       {"TextOut(70,260,5)", "TextOut(120,260,10)", "TextOut(170,260,15)", "TextOut(220,260,20)",
        "TextOut(270,260,25)", "TextOut(320,260,30)", "TextOut(370,260,35)",
        "TextOut(420,260,40)", "TextOut(470,260,45)", "TextOut(520,260,50)"}},
  };
  for (const auto& c : cases) {
    ui::RecordingSurface s;
    scope::DrawGrid(s, c.times);
    auto expected = common;
    expected.insert(expected.end(), c.texts.begin(), c.texts.end());
    EXPECT_EQ(s.calls, expected);
  }
}

TEST(DrawGrid, PaintsTheFrameTheGridAndTheTextBoxes) {
  auto s = Area();
  scope::DrawGrid(s, scope::TimeTexts::Milliseconds);
  const QRgb black = ui::clBlack, white = ui::clWhite, silver = ui::clSilver;
  const struct {
    int x, y;
    QRgb expected;
  } pixels[] = {
      // The frame on x = 30 and 530, y = 0 and 256, and nothing beyond it.
      {30, 0, black}, {30, 128, black}, {30, 256, black}, {530, 0, black}, {530, 256, black},
      {300, 0, black}, {300, 256, black}, {531, 100, 0}, {300, 257, 0}, {29, 100, 0},
      // The white field.
      {31, 1, white}, {529, 255, white}, {300, 200, white}, {79, 224, white},
      // Horizontal lines from x = 31 to 528 (the end pixel at 529 is left out).
      {31, 225, silver}, {528, 225, silver}, {529, 225, white}, {31, 8, silver}, {300, 132, silver},
      {31, 7, white}, {31, 9, white},
      // Vertical lines at x = 80 .. 480 from y = 254 up to 1.
      {80, 254, silver}, {80, 1, silver}, {80, 255, white}, {480, 1, silver}, {481, 100, white},
      {80, 0, black},
      // Text boxes: silver at their top-left corners, the frame drawn over later ones.
      {10, 250, silver}, {10, 2, silver}, {65, 260, silver}, {515, 260, silver}, {10, 249, 0},
      {10, 263, 0},
  };
  for (const auto& p : pixels) EXPECT_EQ(s.Pixel(p.x, p.y), p.expected) << p.x << "," << p.y;

  // Each time text's box is the text's width and a line high.
  const int w = QFontMetrics(ui::FormFont()).horizontalAdvance("50ms");
  EXPECT_EQ(s.Pixel(515 + w - 1, 272), silver);
  EXPECT_EQ(s.Pixel(515 + w, 266), 0u);
}

TEST(DrawTrace, IsOnePolylineThroughTheFirst500Samples) {
  auto samples = Filled([](int i) { return std::uint8_t(i * 3); });
  ui::RecordingSurface s;
  scope::DrawTrace(s, samples);
  ASSERT_EQ(s.calls.size(), 501u);
  EXPECT_EQ(s.calls[0], "SetPenColor(#000000)");
  EXPECT_EQ(s.calls[1], "MoveTo(31,256)");
  EXPECT_EQ(s.calls[2], "LineTo(32,253)");
  EXPECT_EQ(s.calls[500], "LineTo(530," + std::to_string(256 - std::uint8_t(499 * 3)) + ")");
}

TEST(DrawTrace, FlatTracesLieOnTheBottomLineOrJustBelowTheTop) {
  {
    auto s = Area();
    scope::DrawTrace(s, SampleBuffer{});
    for (int x = 31; x <= 529; ++x) ASSERT_EQ(s.Pixel(x, 256), ui::clBlack) << x;
    EXPECT_EQ(s.Pixel(530, 256), 0u);  // the last point's own pixel
    EXPECT_EQ(s.Pixel(30, 256), 0u);
    EXPECT_EQ(s.Pixel(100, 255), 0u);
  }
  {
    auto s = Area();
    scope::DrawGrid(s, scope::TimeTexts::Milliseconds);
    auto high = Filled([](int) { return std::uint8_t(255); });
    scope::DrawTrace(s, high);
    for (int x = 31; x <= 529; ++x) ASSERT_EQ(s.Pixel(x, 1), ui::clBlack) << x;
    EXPECT_EQ(s.Pixel(100, 2), ui::clWhite);
    EXPECT_EQ(s.Pixel(80, 2), ui::clSilver);
  }
}

TEST(DrawTrace, AZigzagHasAVertexInEveryColumn) {
  auto s = Area();
  scope::DrawTrace(s, Filled([](int i) { return std::uint8_t(i % 2 ? 255 : 0); }));
  for (int x = 31; x <= 529; ++x) {
    const int vertex = (x - 31) % 2 ? 1 : 256;
    ASSERT_EQ(s.Pixel(x, vertex), ui::clBlack) << x;
  }
  EXPECT_EQ(s.Pixel(530, 1), 0u);  // the last vertex, left out
  EXPECT_EQ(s.Pixel(530, 2), ui::clBlack);
  // Each edge is a near-vertical run: its first half in one column, its second in the next.
  EXPECT_EQ(s.Pixel(31, 129), ui::clBlack);
  EXPECT_EQ(s.Pixel(32, 128), ui::clBlack);
  EXPECT_EQ(s.Pixel(31, 128), 0u);
}
