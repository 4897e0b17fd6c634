#include "tools/scopecommon/scope.h"

#include <algorithm>

#include "devaccess/ezusb.h"

namespace scope {

void ReadSampleArea(SampleBuffer& samples) {
  for (std::size_t b = 0; b < SampleCount / BlockLength; ++b) {
    EZUSB::ReadRamBlock(static_cast<std::uint16_t>(SampleArea + BlockLength * b), BlockLength);
    std::copy_n(EZUSB::ReceiveBuffer.begin(), BlockLength, samples.begin() + BlockLength * b);
  }
}

void DrawGrid(ui::Surface& surface, TimeTexts times) {
  surface.SetPenColor(ui::clBlack);
  surface.SetBrushColor(ui::clWhite);
  surface.Rectangle(30, 0, 531, 257);

  surface.SetPenColor(ui::clSilver);
  for (int i = 1; i <= 8; ++i) {
    surface.MoveTo(31, 256 - 31 * i);
    surface.LineTo(529, 256 - 31 * i);
  }

  surface.SetBrushColor(ui::clSilver);
  for (int i = 0; i <= 4; ++i) surface.TextOut(10, 250 - 62 * i, QString::number(i) + " V");

  for (int j = 1; j <= 9; ++j) {
    surface.MoveTo(30 + 50 * j, 254);
    surface.LineTo(30 + 50 * j, 0);
  }

  for (int k = 1; k <= 10; ++k) {
    if (times == TimeTexts::Milliseconds) {
      surface.TextOut(15 + 50 * k, 260, QString::number(5 * k) + "ms");
    } else {
      surface.TextOut(20 + 50 * k, 260, QString::number(5 * k));
    }
  }
}

void DrawTrace(ui::Surface& surface, const SampleBuffer& samples) {
  surface.SetPenColor(ui::clBlack);
  surface.MoveTo(31, 256 - samples[0]);
  for (int i = 1; i < DisplayedSamples; ++i) surface.LineTo(31 + i, 256 - samples[i]);
}

}  // namespace scope
