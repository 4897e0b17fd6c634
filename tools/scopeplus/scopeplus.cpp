#include "tools/scopeplus/scopeplus.h"

#include "platform/files.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "devaccess/ezusb.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "ui/form.h"
#include "ui/paintbox.h"

namespace scopeplus {

void Prepare() {
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(FirmwareImage);
  EZUSB::WriteRamByte(LevelCell, 127);
}

void WriteLevel(int position) {
  EZUSB::WriteRamByte(LevelCell, static_cast<std::uint8_t>(255 - position));
}

void Sweep(ui::Surface& surface, scope::SampleBuffer& samples, DWORD runMs) {
  EZUSB::HoldCpu();
  scope::DrawGrid(surface, scope::TimeTexts::Milliseconds);
  EZUSB::RunCpu();
  Sleep(runMs);
  EZUSB::HoldCpu();
  scope::ReadSampleArea(samples);
  scope::DrawTrace(surface, samples);
}

void SaveSamples(const scope::SampleBuffer& samples, const std::string& name) {
  usblab::File file = usblab::CreateOutputFile(name);  // never waits on a FIFO
  if (!file) return;
  for (std::size_t i = 0; i < 1024; ++i) {
    if (std::fprintf(file.get(), "%u\r\n", unsigned(samples[i])) < 0)
      throw usblab::IoError(errno, name);
  }
  // Whatever is still buffered goes out here; a failure then is a write error too.
  if (std::fclose(file.release()) != 0) throw usblab::IoError(errno, name);
}

}  // namespace scopeplus

TForm1::TForm1() {
  ui::SetupForm(this, "USB Scope", 590, 353, 138, 117);
  PaintBox1 = ui::AddPaintBox(this, "PaintBox1", 8, 8, 545, 273);
  Messung = ui::AddButton(this, "Messung", "Start", 32, 288, 81, 25);
  Button1 = ui::AddButton(this, "Button1", "Auto", 144, 288, 81, 25);
  Button2 = ui::AddButton(this, "Button2", "Auto Off", 248, 288, 81, 25);
  Save = ui::AddButton(this, "Save", "Save", 480, 288, 73, 25);
  ScrollBar1 = ui::AddScrollBar(this, "ScrollBar1", Qt::Vertical, 1, 254, 127, 553, 0, 16, 281);
  Timer1 = ui::AddTimer(this, "Timer1", 1000, [this] { Timer1Timer(); });
  ui::SetTabOrder({Messung, Save, ScrollBar1, Button1, Button2});

  PaintBox1->OnClick([this] { PaintBox1Click(); });
  ui::OnClick(Messung, [this] { MessungClick(); });
  ui::OnClick(Button1, [this] { Button1Click(); });
  ui::OnClick(Button2, [this] { Button2Click(); });
  ui::OnClick(Save, [this] { SaveClick(); });
  ui::OnChange(ScrollBar1, [this] { ScrollBar1Change(); });

  ui::Guarded([this] { FormCreate(); });
}

void TForm1::FormCreate() { scopeplus::Prepare(); }

void TForm1::MessungClick() {
  ui::WhileBusy([this] { scopeplus::Sweep(*PaintBox1, SampleBuffer, scopeplus::StartRunMs); });
}

void TForm1::Timer1Timer() {
  ui::WhileBusy([this] { scopeplus::Sweep(*PaintBox1, SampleBuffer, scopeplus::AutoRunMs); });
}

void TForm1::Button1Click() {
  if (!Timer1->isActive()) Timer1->start();  // a running timer keeps its rhythm
}

void TForm1::Button2Click() { Timer1->stop(); }

void TForm1::SaveClick() { scopeplus::SaveSamples(SampleBuffer, "Output.dat"); }

void TForm1::ScrollBar1Change() { scopeplus::WriteLevel(ScrollBar1->value()); }

void TForm1::PaintBox1Click() { scope::DrawGrid(*PaintBox1, scope::TimeTexts::Milliseconds); }
