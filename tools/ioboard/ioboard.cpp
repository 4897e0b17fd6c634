#include "tools/ioboard/ioboard.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>

#include "ui/form.h"

namespace ioboard {

namespace {

// One exchange: open, one request with four input bytes and an 8-byte reply area, close.
bool Exchange(DWORD code, std::uint8_t command, std::uint8_t parameter1, std::uint8_t parameter2,
              Reply& reply) {
  // The design leaves the last byte(s) unset; they go out as zeros.
  std::uint8_t in[4] = {command, parameter1, parameter2, 0};
  const HANDLE h = CreateFileA(DevicePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, 0);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(h, code, in, sizeof in, reply.data(),
                                  static_cast<DWORD>(reply.size()), &returned, nullptr);
  CloseHandle(h);
  return ok != FALSE;
}

}  // namespace

void SendStartupRequest(std::uint8_t first, std::uint8_t second) {
  Reply dropped{};
  Exchange(StartupCode, StartupCommand, first, second, dropped);
}

bool Poll(std::uint8_t outputs, Reply& reply) {
  return Exchange(PollCode, PollCommand, outputs, 0, reply);
}

int RawA(const Reply& r) { return 4 * r[2] + (r[4] & 0x0F); }

int RawB(const Reply& r) { return 4 * r[3] + r[4] / 15; }

double Volts(int raw) { return raw / 1023.0 * 5.0; }

QString FormatVolts(double volts, const QLocale& locale) {
  return locale.toString(volts, 'f', 2) + QStringLiteral(" V");
}

}  // namespace ioboard

namespace {

QLineEdit* BigEdit(QWidget* form, const char* name, int x, int w) {
  QLineEdit* edit = ui::AddEdit(form, name, name, x, 32, w, 32);
  QFont font = edit->font();
  font.setPixelSize(19);
  edit->setFont(font);
  return edit;
}

}  // namespace

TForm1::TForm1() {
  ui::SetupForm(this, QStringLiteral("Velmora USB"), 251, 255, 192, 107);
  Label11 = ui::AddLabel(this, "Label11", QStringLiteral("Analogeingang A:"), 24, 8, 84, 13);
  Label12 = ui::AddLabel(this, "Label12", QStringLiteral("Analogeingang B:"), 136, 8, 84, 13);
  Edit1 = BigEdit(this, "Edit1", 24, 73);
  Edit2 = BigEdit(this, "Edit2", 136, 81);
  Label9 = ui::AddLabel(this, "Label9", QString::fromUtf8("Digitalausgänge:"), 56, 96, 79, 13);
  Label10 = ui::AddLabel(this, "Label10", QString::fromUtf8("Digitaleingänge:"), 56, 160, 76, 13);
  for (int k = 0; k < 8; ++k) {
    const int left = 200 - 24 * k;  // bit 0 on the right
    const QByteArray out = "CheckBox" + QByteArray::number(k + 1);
    const QByteArray in = "CheckBox" + QByteArray::number(k + 9);
    const QByteArray label = "Label" + QByteArray::number(k + 1);
    CheckBox[k] = ui::AddCheckBox(this, out.constData(), QString::fromLatin1(out), left, 112, 17, 25);
    BitLabel[k] = ui::AddLabel(this, label.constData(), QStringLiteral("D%1").arg(k), left, 136, 14, 13);
    CheckBox[k + 8] = ui::AddCheckBox(this, in.constData(), QString::fromLatin1(in), left, 184, 17, 17);
  }
  QWidget* previous = CheckBox[0];
  for (int k = 1; k < 16; ++k) QWidget::setTabOrder(previous, CheckBox[k]), previous = CheckBox[k];
  QWidget::setTabOrder(previous, Edit1);
  QWidget::setTabOrder(Edit1, Edit2);
  Timer1 = ui::AddTimer(this, "Timer1", ioboard::TickMs, [this] { Timer1Timer(); });
  ui::Guarded([this] { FormCreate(); });
}

void TForm1::FormCreate() {
  Timer1->setInterval(ioboard::TickMs);
  Timer1->start();  // the first tick comes after this handler
  ioboard::SendStartupRequest(52, 128);
}

void TForm1::Timer1Timer() {
  std::uint8_t outputs = 0;
  for (int k = 0; k < 8; ++k)
    if (CheckBox[k]->isChecked()) outputs |= static_cast<std::uint8_t>(1 << k);
  ioboard::Reply reply{};
  // A failed exchange leaves the display as it was: the panel shows only what
  // the board answered.
  if (!ioboard::Poll(outputs, reply)) return;
  for (int k = 0; k < 8; ++k) CheckBox[k + 8]->setChecked((reply[1] >> k) & 1);
  const QLocale locale;
  Edit1->setText(ioboard::FormatVolts(ioboard::Volts(ioboard::RawA(reply)), locale));
  Edit2->setText(ioboard::FormatVolts(ioboard::Volts(ioboard::RawB(reply)), locale));
}
