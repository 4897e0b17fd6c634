#include "tools/pipecount/pipecount.h"

#include <QLabel>
#include <QPushButton>

#include "devaccess/ezusb2.h"
#include "ui/form.h"

namespace pipecount {

void Start() {
  EZUSB2::HoldCpu();
  EZUSB2::LoadFirmwareFile(FirmwareImage);
  EZUSB2::DownloadBuffer[1] = 0xFF;
  EZUSB2::DownloadBuffer[2] = 0x00;
  EZUSB2::RunCpu();  // the 8051 runs from here on
  EZUSB2::SetInterface(0, 1);
}

void SendBlock() { EZUSB2::BulkWrite(OutPipe, BlockSize); }

std::uint8_t FetchBlock() {
  EZUSB2::BulkRead(InPipe, BlockSize);
  return EZUSB2::ReceiveBuffer[0];
}

}  // namespace pipecount

TForm1::TForm1() {
  ui::SetupForm(this, "Bulktest1", 281, 162);
  Button1 = ui::AddButton(this, "Button1", "Bulk out", 24, 32, 89, 41);
  Button2 = ui::AddButton(this, "Button2", "Bulk in", 168, 32, 73, 41);
  Label3 = ui::AddLabel(this, "Label3", "IN-Count", 40, 88, 64, 20, 16);
  Label4 = ui::AddLabel(this, "Label4", "0", 128, 88, 10, 24, 19);
  ui::SetTabOrder({Button1, Button2});
  ui::OnClick(Button1, [this] { Button1Click(); });
  ui::OnClick(Button2, [this] { Button2Click(); });
  ui::Guarded([this] { FormCreate(); });
}

void TForm1::FormCreate() { pipecount::Start(); }

void TForm1::Button1Click() { pipecount::SendBlock(); }

void TForm1::Button2Click() { ui::SetLabelText(Label4, QString::number(pipecount::FetchBlock())); }
