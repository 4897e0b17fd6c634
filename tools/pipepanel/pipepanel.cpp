#include "tools/pipepanel/pipepanel.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include "devaccess/ezusb2.h"
#include "ui/form.h"
#include "contract/cells.h"

namespace pipepanel {

void Start() {
  EZUSB2::HoldCpu();
  EZUSB2::LoadFirmwareFile(FirmwareImage);
  EZUSB2::WriteRamByte(cells::OutputEnableA, 0x00);
  EZUSB2::WriteRamByte(cells::OutputEnableB, 0x00);
  EZUSB2::WriteRamByte(cells::OutputEnableC, 0xFF);
  EZUSB2::DownloadBuffer[0] = 0x00;
  EZUSB2::DownloadBuffer[1] = 0xFF;
  EZUSB2::DownloadBuffer[2] = 0x00;
  EZUSB2::RunCpu();  // the 8051 runs from here on
  EZUSB2::SetInterface(0, 1);
}

void SetOutput(std::uint8_t value) { EZUSB2::DownloadBuffer[2] = value; }

std::array<std::uint8_t, 3> Exchange() {
  EZUSB2::BulkWrite(OutPipe, BlockSize);
  EZUSB2::BulkRead(InPipe, BlockSize);
  return {EZUSB2::ReceiveBuffer[0], EZUSB2::ReceiveBuffer[1], EZUSB2::ReceiveBuffer[2]};
}

}  // namespace pipepanel


TForm1::TForm1() {
  ui::SetupForm(this, "Bulktest2", 294, 216);
  Label2 = ui::AddLabel(this, "Label2", "Output C", 40, 16, 64, 20, 16);
  ScrollBar1 = ui::AddScrollBar(this, "ScrollBar1", Qt::Horizontal, 0, 255, 0, 24, 40, 201, 25);
  Label1 = ui::AddLabel(this, "Label1", "0", 248, 40, 10, 24, 19);
  Label3 = ui::AddLabel(this, "Label3", "Input A", 40, 88, 52, 20, 16);
  Label4 = ui::AddLabel(this, "Label4", "0", 128, 88, 10, 24, 19);
  Label7 = ui::AddLabel(this, "Label7", "Input B", 40, 120, 52, 20, 16);
  Label5 = ui::AddLabel(this, "Label5", "0", 128, 120, 10, 24, 19);
  Label8 = ui::AddLabel(this, "Label8", "InputC", 40, 152, 48, 20, 16);
  Label6 = ui::AddLabel(this, "Label6", "0", 128, 152, 10, 25, 19);
  Timer1 = ui::AddTimer(this, "Timer1", pipepanel::TickMs, [this] { Timer1Timer(); });
  ui::OnChange(ScrollBar1, [this] { ScrollBar1Change(); });
  ui::Guarded([this] { FormCreate(); });
  Timer1->start();
}

void TForm1::FormCreate() { pipepanel::Start(); }

void TForm1::ScrollBar1Change() {
  ui::SetLabelText(Label1, QString::number(ScrollBar1->value()));
  pipepanel::SetOutput(static_cast<std::uint8_t>(ScrollBar1->value()));
}

void TForm1::Timer1Timer() {
  const auto inputs = pipepanel::Exchange();
  ui::SetLabelText(Label4, QString::number(inputs[0]));
  ui::SetLabelText(Label5, QString::number(inputs[1]));
  ui::SetLabelText(Label6, QString::number(inputs[2]));
}
