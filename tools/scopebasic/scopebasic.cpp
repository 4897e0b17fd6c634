#include "tools/scopebasic/scopebasic.h"

#include <QPushButton>

#include "devaccess/ezusb.h"
#include "ui/form.h"
#include "ui/paintbox.h"

namespace scopebasic {

void Sweep(ui::Surface& surface, scope::SampleBuffer& samples) {
  scope::DrawGrid(surface, scope::TimeTexts::BareNumbers);
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(FirmwareImage);
  EZUSB::RunCpu();
  Sleep(RunMs);
  EZUSB::HoldCpu();
  scope::ReadSampleArea(samples);
  scope::DrawTrace(surface, samples);
}

}  // namespace scopebasic

TForm1::TForm1() {
  ui::SetupForm(this, "USB Scope", 572, 349, 138, 117);
  PaintBox1 = ui::AddPaintBox(this, "PaintBox1", 8, 8, 553, 281);
  Messung = ui::AddButton(this, "Messung", "Start", 32, 288, 81, 25);
  PaintBox1->OnClick([this] { PaintBox1Click(); });
  ui::OnClick(Messung, [this] { MessungClick(); });
}

void TForm1::MessungClick() {
  ui::WhileBusy([this] { scopebasic::Sweep(*PaintBox1, SampleBuffer); });
}

void TForm1::PaintBox1Click() { scope::DrawGrid(*PaintBox1, scope::TimeTexts::BareNumbers); }
