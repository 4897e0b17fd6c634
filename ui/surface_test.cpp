#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPixmap>
#include <QTest>
#include <climits>
#include <functional>
#include <string>

#include "ui/form.h"
#include "ui/paintbox.h"
#include "ui/surface.h"

using namespace ui;

namespace {

// The picture as text, one string per row: '.' nothing drawn, '#' black,
// 'o' white, 's' silver, '?' anything else.
std::vector<std::string> Picture(const QImage& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height(); ++y) {
    std::string row;
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      row += p == 0 ? '.' : p == clBlack ? '#' : p == clWhite ? 'o' : p == clSilver ? 's' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

struct Case {
  const char* name;
  std::function<void(Surface&)> draw;
  std::vector<std::string> expected;
};

}  // namespace

TEST(RasterSurface, DrawsExactlyThePixelsOfEachPrimitive) {
  const Case cases[] = {
      {"rectangle: white inside, black outline on x1, x2-1, y1, y2-1",
       [](Surface& s) {
         s.SetPenColor(clBlack), s.SetBrushColor(clWhite), s.Rectangle(1, 1, 5, 5);
       },
       {"......", ".####.", ".#oo#.", ".#oo#.", ".####.", "......"}},
      {"rectangle given corner to corner the other way round",
       [](Surface& s) { s.Rectangle(5, 4, 1, 1); },
       {"......", ".####.", ".#oo#.", ".####.", "......", "......"}},
      {"rectangle of one pixel; empty rectangles draw nothing",
       [](Surface& s) {
         s.SetPenColor(clSilver), s.Rectangle(2, 2, 3, 3), s.Rectangle(0, 0, 0, 6),
             s.Rectangle(0, 4, 6, 4);
       },
       {"......", "......", "..s...", "......", "......", "......"}},
      {"rectangle reaching outside: its outline there is clipped",
       [](Surface& s) {
         s.SetBrushColor(clSilver), s.Rectangle(-3, 1, 9, 5);
       },
       {"......", "######", "ssssss", "ssssss", "######", "......"}},
      {"rectangle beyond every edge: all fill",
       [](Surface& s) { s.Rectangle(-1, -1, 7, 7); },
       {"oooooo", "oooooo", "oooooo", "oooooo", "oooooo", "oooooo"}},
      {"the extremes of the coordinates: clipped, no overflow",
       [](Surface& s) {
         s.Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX), s.TextOut(INT_MAX, INT_MAX, "8");
         s.TextOut(INT_MIN, 0, "8"), s.MoveTo(INT_MIN, INT_MAX), s.LineTo(INT_MAX, INT_MIN);
       },
       {"oooooo", "oooooo", "oooooo", "oooooo", "oooooo", "oooooo"}},
      {"lines leave out their end pixel, both directions",
       [](Surface& s) {
         s.MoveTo(0, 0), s.LineTo(4, 0), s.MoveTo(5, 5), s.LineTo(5, 1);
       },
       {"####..", "......", ".....#", ".....#", ".....#", ".....#"}},
      {"a line to its own start draws nothing; MoveTo draws nothing",
       [](Surface& s) { s.MoveTo(2, 2), s.LineTo(2, 2), s.MoveTo(3, 3); },
       {"......", "......", "......", "......", "......", "......"}},
      {"a polyline continues from the last end point, which the next line draws",
       [](Surface& s) { s.MoveTo(0, 5), s.LineTo(3, 5), s.LineTo(3, 2), s.LineTo(0, 2); },
       {"......", "......", ".###..", "...#..", "...#..", "####.."}},
      {"shallow and steep slopes step at the half",
       [](Surface& s) { s.MoveTo(0, 0), s.LineTo(6, 2), s.MoveTo(0, 5), s.LineTo(1, 1); },
       {"##....", "..###.", ".#...#", ".#....", "#.....", "#....."}},
      {"diagonals, both ways",
       [](Surface& s) { s.MoveTo(0, 0), s.LineTo(4, 4), s.MoveTo(5, 0), s.LineTo(2, 3); },
       {"#....#", ".#..#.", "..##..", "...#..", "......", "......"}},
      {"lines from far outside are clipped to the area",
       [](Surface& s) {
         s.MoveTo(-1000000000, 1), s.LineTo(1000000000, 1);
         s.MoveTo(-100, -100), s.LineTo(100, 100);
         s.MoveTo(2, 2000000000), s.LineTo(2, -2000000000);
         s.MoveTo(100, 4), s.LineTo(4, 4);
       },
       {"#.#...", "######", "..#...", "..##..", "..#.##", "..#..#"}},
  };
  for (const auto& c : cases) {
    RasterSurface surface(6, 6);
    c.draw(surface);
    EXPECT_EQ(Picture(surface.Image()), c.expected) << c.name;
  }
}

TEST(RasterSurface, TextIsBlackOnABoxOfBrushAsWideAsTheTextAndOneLineHigh) {
  RasterSurface surface(60, 20);
  surface.SetBrushColor(clSilver);
  surface.TextOut(3, 2, "4 V");
  surface.TextOut(55, 10, "50ms");  // runs over the right and bottom edges
  const int width = QFontMetrics(FormFont()).horizontalAdvance("4 V");
  ASSERT_GT(width, 10);
  int glyphPixels = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 60; ++x) {
      const bool inBox = (x >= 3 && x < 3 + width && y >= 2 && y < 2 + TextLineHeight) ||
                         (x >= 55 && y >= 10);
      const QRgb p = surface.Pixel(x, y);
      if (!inBox) {
        EXPECT_EQ(p, 0u) << x << "," << y;
      } else {
        EXPECT_TRUE(p == clSilver || p == clBlack) << x << "," << y;
        glyphPixels += p == clBlack;
      }
    }
  }
  EXPECT_GT(glyphPixels, 10);
  EXPECT_EQ(surface.Pixel(3, 2), clSilver);  // the glyphs keep to the line
}

TEST(RecordingSurface, KeepsEveryCallInOrder) {
  RecordingSurface s;
  s.SetPenColor(clBlack);
  s.SetBrushColor(clSilver);
  s.Rectangle(30, 0, 531, 257);
  s.MoveTo(31, -2);
  s.LineTo(529, 225);
  s.TextOut(10, 250, "0 V");
  EXPECT_EQ(s.calls, (std::vector<std::string>{"SetPenColor(#000000)", "SetBrushColor(#c0c0c0)",
                                               "Rectangle(30,0,531,257)", "MoveTo(31,-2)",
                                               "LineTo(529,225)", "TextOut(10,250,0 V)"}));
}

TEST(PaintBox, ShowsTheWindowBackgroundUntilDrawnAndKeepsItsPicture) {
  QWidget form;
  form.resize(100, 80);
  PaintBox* box = AddPaintBox(&form, "PaintBox1", 8, 8, 50, 40);
  EXPECT_EQ(form.findChild<PaintBox*>("PaintBox1"), box);
  EXPECT_EQ(box->geometry(), QRect(8, 8, 50, 40));
  EXPECT_EQ(box->Image().size(), QSize(50, 40));
  form.show();
  const QRgb background = form.palette().color(QPalette::Window).rgb();
  EXPECT_EQ(box->grab().toImage().pixel(10, 10), background);

  box->SetPenColor(clBlack);
  box->SetBrushColor(clWhite);
  box->Rectangle(0, 0, 20, 20);
  box->MoveTo(0, 30);
  box->LineTo(50, 30);
  for (int round = 0; round < 2; ++round) {  // a second time after being hidden and shown again
    const QImage shown = box->grab().toImage();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(shown.pixel(49, 30), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(30, 10), background);
    form.hide();
    form.show();
  }
}

// Drawing asks for one repaint at a time: each batch of drawing, also one
// made while the window was hidden, still reaches the screen.
TEST(PaintBox, EveryBatchOfDrawingIsRepainted) {
  QWidget form;
  form.resize(100, 80);
  PaintBox* box = AddPaintBox(&form, "PaintBox1", 8, 8, 50, 40);
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  box->installEventFilter(&counter);
  form.show();
  QCoreApplication::processEvents();
  for (int batch = 0; batch < 3; ++batch) {
    const bool hidden = batch == 2;
    if (hidden) form.hide();
    counter.paints = 0;
    box->SetPenColor(batch % 2 ? clWhite : clBlack);
    box->MoveTo(0, 0);
    for (int i = 1; i < 40; ++i) box->LineTo(i, 40 - i);
    box->TextOut(0, 0, "1 V");
    if (hidden) form.show();
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1) << "batch " << batch;
  }
}

TEST(PaintBox, AClickIsAPressAndReleaseOnTheArea) {
  QWidget form;
  PaintBox* box = AddPaintBox(&form, "PaintBox1", 0, 0, 50, 40);
  int clicks = 0;
  box->OnClick([&] { ++clicks; });
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(clicks, 1);
  QTest::mouseClick(box, Qt::RightButton, {}, QPoint(10, 10));
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(70, 10));  // let go beside it
  EXPECT_EQ(clicks, 1);

  QStringList reported;
  auto old = SetErrorSink([&](const QString& text) { reported << text; });
  box->OnClick([] { throw std::runtime_error("boom"); });
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(10, 10));
  SetErrorSink(old);
  EXPECT_EQ(reported, QStringList{"boom"});
}
