#include "tools/expanderpanel/expanderpanel.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>

#include "devaccess/ezusb.h"
#include "ui/form.h"

namespace expanderpanel {

void Start() {
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(FirmwareImage);
  EZUSB::WriteRamByte(ExpanderOutCell, 0);
  EZUSB::RunCpu();  // from here on the 8051 runs; the tool never holds it again
}

std::uint8_t Exchange(std::uint8_t output) {
  EZUSB::WriteRamByte(ExpanderOutCell, output);
  return EZUSB::ReadRamByte(ExpanderInCell);
}

}  // namespace expanderpanel


TForm1::TForm1() {
  ui::SetupForm(this, "PCF8574 USB", 313, 153);
  Label2 = ui::AddLabel(this, "Label2", "Output", 40, 16, 49, 20, 16);
  ScrollBar1 = ui::AddScrollBar(this, "ScrollBar1", Qt::Horizontal, 0, 255, 0, 24, 40, 201, 25);
  Label1 = ui::AddLabel(this, "Label1", "0", 248, 40, 10, 24, 19);
  Label3 = ui::AddLabel(this, "Label3", "Input", 40, 88, 37, 20, 16);
  Label4 = ui::AddLabel(this, "Label4", "0", 128, 88, 10, 24, 19);
  Timer1 = ui::AddTimer(this, "Timer1", expanderpanel::TickMs, [this] { Timer1Timer(); });
  ui::OnChange(ScrollBar1, [this] { ScrollBar1Change(); });
  ui::Guarded([this] { FormCreate(); });
  Timer1->start();
}

void TForm1::FormCreate() { expanderpanel::Start(); }

void TForm1::ScrollBar1Change() { ui::SetLabelText(Label1, QString::number(ScrollBar1->value())); }

void TForm1::Timer1Timer() {
  const auto input = expanderpanel::Exchange(static_cast<std::uint8_t>(ScrollBar1->value()));
  ui::SetLabelText(Label4, QString::number(input));
}
