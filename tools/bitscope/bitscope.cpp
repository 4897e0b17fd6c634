#include "tools/bitscope/bitscope.h"

#include <QLabel>
#include <QPushButton>

#include "devaccess/ezusb.h"
#include "ui/form.h"
#include "ui/paintbox.h"

namespace bitscope {

void Prepare(ui::Surface& surface) {
  surface.SetPenColor(ui::clBlack);
  surface.SetBrushColor(ui::clWhite);
  surface.Rectangle(0, 0, 500, 160);
  EZUSB::HoldCpu();
  EZUSB::LoadHexFirmwareFile(FirmwareImage);
}

void Capture() {
  EZUSB::RunCpu();
  EZUSB::HoldCpu();  // at once: the image runs for as long as the two requests are apart
  EZUSB::ReadRamBlock(CaptureArea, CaptureLength);
  EZUSB::ReadRamBlock(0x0000, LowCellsLength);
}

void DrawCapture(ui::Surface& s, const std::uint8_t* p) {
  s.SetPenColor(ui::clSilver);
  s.SetBrushColor(ui::clWhite);
  s.Rectangle(0, 0, 501, 161);
  for (int i = 1; i <= 8; ++i) s.MoveTo(0, 20 * i), s.LineTo(500, 20 * i);
  for (int j = 1; j <= 10; ++j) s.MoveTo(50 * j, 0), s.LineTo(50 * j, 160);
  s.SetPenColor(ui::clBlack);
  for (int b = 0; b <= 7; ++b) {
    const int mask = 1 << b;
    const auto level = [&](std::uint8_t v) { return (v & mask) ? 20 * (b + 1) - 12 : 20 * (b + 1); };
    for (int n = 1; n <= PlottedBytes - 1; ++n) {
      s.MoveTo(n / 2, level(p[n]));
      s.LineTo(n / 2, level(p[n + 1]));
      s.LineTo((n + 1) / 2, level(p[n + 1]));
    }
  }
}

}  // namespace bitscope

TForm1::TForm1() {
  ui::SetupForm(this, "USB-Logic Scope", 600, 264, 41, 121);
  PaintBox1 = ui::AddPaintBox(this, "PaintBox1", 24, 8, 500, 169);
  Label1 = ui::AddLabel(this, "Label1", "0 ", 24, 176, 9, 13);
  Label2 = ui::AddLabel(this, "Label2", "1ms", 264, 176, 19, 13);
  Label3 = ui::AddLabel(this, "Label3", "2ms", 512, 176, 19, 13);
  Start = ui::AddButton(this, "Start", "Start", 48, 200, 81, 25);
  ui::OnClick(Start, [this] { StartClick(); });
  ui::Guarded([this] { FormCreate(); });
}

void TForm1::FormCreate() { bitscope::Prepare(*PaintBox1); }

void TForm1::StartClick() {
  bitscope::Capture();
  bitscope::DrawCapture(*PaintBox1, EZUSB::ReceiveBuffer.data());
}
