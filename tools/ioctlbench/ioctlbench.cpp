#include "tools/ioctlbench/ioctlbench.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "ui/form.h"

namespace ioctlbench {

QString WithFullStop(const QString& message) {
  if (!message.isEmpty() && message.back() > QChar('.')) return message + QChar('.');
  return message;
}

}  // namespace ioctlbench

namespace {

// "0x" and two upper-case hexadecimal digits.
QString Hex2(std::uint8_t v) { return "0x" + QString::number(v, 16).rightJustified(2, '0').toUpper(); }

QGroupBox* AddGroupBox(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h) {
  auto* box = new QGroupBox(caption, parent);
  box->setObjectName(name);
  box->setGeometry(x, y, w, h);
  return box;
}

QLineEdit* OutputField(QWidget* parent, const char* name, int x, int y, QRgb colour) {
  QLineEdit* edit = ui::AddEdit(parent, name, "", x, y, 33, 21);
  edit->setFocusPolicy(Qt::ClickFocus);  // no tab stop
  QPalette p = edit->palette();
  p.setColor(QPalette::Base, QColor(colour));
  edit->setPalette(p);
  return edit;
}

// The system colours of a classic desktop the fields are drawn in.
constexpr QRgb kInactiveBorder = 0xFFD4D0C8;
constexpr QRgb kActiveBorder = 0xFFB4B4B4;

// Names of the fields of byte i, as the designer numbered them.
constexpr int kInputHex[10] = {21, 20, 19, 18, 17, 36, 37, 38, 39, 40};
constexpr int kInputDec[10] = {26, 25, 24, 23, 22, 41, 42, 43, 44, 45};
constexpr int kOutputHex[10] = {11, 10, 9, 8, 7, 6, 27, 28, 29, 30};
constexpr int kOutputDec[10] = {16, 15, 14, 13, 12, 31, 32, 33, 34, 35};

}  // namespace

// Every handler of the console runs guarded: an error ends it and goes to the
// error report, with the console's full-stop rule.
template <class Handler>
void TForm1::Run(Handler handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ui::ReportError(ioctlbench::WithFullStop(QString::fromUtf8(e.what())));
  }
}

TForm1::TForm1(std::filesystem::path settings) {
  QCoreApplication::setApplicationName(QStringLiteral("Quillon"));  // the error report's caption
  ui::SetupForm(this, "Quillon", 483 + ui::FrameWidth, 450 + ui::FrameHeight, 234, 149);

  GroupBox1 = AddGroupBox(this, "GroupBox1", "CreateFile( )", 8, 8, 465, 89);
  ui::AddLabel(GroupBox1, "Label1", "Device Name", 8, 27, 65, 13);
  ui::AddLabel(GroupBox1, "Label2", "Device Handle", 8, 60, 71, 13);
  Edit2 = OutputField(GroupBox1, "Edit2", 88, 56, kInactiveBorder);
  Edit2->resize(121, 21);
  ui::AddLabel(GroupBox1, "Label3", "Errors", 216, 60, 27, 13);
  Edit3 = OutputField(GroupBox1, "Edit3", 248, 56, kInactiveBorder);
  Edit3->resize(193, 21);
  Edit1 = ui::AddEdit(this, "Edit1", "\\\\.\\Thermometer_0", 88, 32, 249, 21);
  BitBtn1 = ui::AddButton(this, "BitBtn1", "CreateFile()", 352, 30, 97, 25);
  BitBtn1->setIcon(ui::StandardIcon(this, QStyle::SP_DialogOkButton));

  GroupBox3 = AddGroupBox(this, "GroupBox3", "DeviceIoCommand( )", 8, 104, 465, 281);
  ui::AddLabel(GroupBox3, "Label4", "IO Control Code", 24, 27, 75, 13);
  Edit4 = ui::AddEdit(GroupBox3, "Edit4", "4", 104, 24, 73, 21);
  ui::AddLabel(GroupBox3, "Label15", "Dec", 184, 27, 20, 13);
  ui::AddLabel(GroupBox3, "Label5", "Input Buffer Size", 240, 27, 78, 13);
  Edit5 = ui::AddEdit(GroupBox3, "Edit5", "0", 328, 24, 33, 21);
  ui::AddLabel(GroupBox3, "Label16", "Bytes", 368, 27, 26, 13);
  ui::AddLabel(GroupBox3, "Label12", "MSB", 56, 56, 24, 13);
  ui::AddLabel(GroupBox3, "Label11", "LSB", 430, 56, 20, 13);
  ui::AddLabel(GroupBox3, "Label13", "Hex", 24, 76, 20, 13);
  ui::AddLabel(GroupBox3, "Label14", "Decimal", 8, 108, 40, 13);
  auto* bevel = new QFrame(GroupBox3);
  bevel->setObjectName("Bevel1");
  bevel->setFrameShape(QFrame::HLine);
  bevel->setFrameShadow(QFrame::Sunken);
  bevel->setGeometry(16, 152, 297, 2);
  BitBtn3 = ui::AddButton(GroupBox3, "BitBtn3", "Send Command", 328, 141, 115, 25);
  BitBtn3->setIcon(ui::StandardIcon(this, QStyle::SP_ArrowRight));
  Label6 = ui::AddLabel(GroupBox3, "Label6", "Bytes Returned : ", 16, 168, 82, 13);
  ui::AddLabel(GroupBox3, "Label8", "MSB", 56, 192, 24, 13);
  ui::AddLabel(GroupBox3, "Label7", "LSB", 430, 192, 20, 13);
  ui::AddLabel(GroupBox3, "Label9", "Hex", 24, 212, 20, 13);
  ui::AddLabel(GroupBox3, "Label10", "Decimal", 8, 244, 40, 13);
  for (int i = 0; i < 10; ++i) {
    const int left = 416 - 40 * i;
    const QByteArray ih = "Edit" + QByteArray::number(kInputHex[i]);
    const QByteArray id = "Edit" + QByteArray::number(kInputDec[i]);
    const QByteArray oh = "Edit" + QByteArray::number(kOutputHex[i]);
    const QByteArray od = "Edit" + QByteArray::number(kOutputDec[i]);
    InputHex[i] = ui::AddEdit(GroupBox3, ih.constData(), "", left, 72, 33, 21);
    InputDec[i] = ui::AddEdit(GroupBox3, id.constData(), "", left, 104, 33, 21);
    OutputHex[i] = OutputField(GroupBox3, oh.constData(), left, 208, kInactiveBorder);
    OutputDec[i] = OutputField(GroupBox3, od.constData(), left, 240,
                               kOutputDec[i] == 15 ? kActiveBorder : kInactiveBorder);
    InputHex[i]->installEventFilter(this);
    InputDec[i]->installEventFilter(this);
  }

  GroupBox2 = AddGroupBox(this, "GroupBox2", "CloseHandle() ", 8, 392, 345, 49);
  BitBtn2 = ui::AddButton(GroupBox2, "BitBtn2", "CloseHandle()", 120, 16, 105, 25);
  BitBtn2->setIcon(ui::StandardIcon(this, QStyle::SP_DialogCancelButton));
  BitBtn4 = ui::AddButton(this, "BitBtn4", "&Close", 376, 408, 75, 25);
  BitBtn4->setIcon(ui::StandardIcon(this, QStyle::SP_DialogCloseButton));

  // Window level: Edit1, BitBtn1, (GroupBox1,) GroupBox2, GroupBox3, BitBtn4.
  ui::SetTabOrder({Edit1, BitBtn1, BitBtn2, Edit4, InputHex[0], InputHex[1], InputHex[2],
                   InputHex[3], InputHex[4], InputDec[0], InputDec[1], InputDec[2], InputDec[3],
                   InputDec[4], Edit5, BitBtn3, InputHex[5], InputHex[6], InputHex[7], InputHex[8],
                   InputHex[9], InputDec[5], InputDec[6], InputDec[7], InputDec[8], InputDec[9],
                   BitBtn4});

  ui::OnClick(BitBtn1, [this] { Run([this] { BitBtn1Click(); }); });
  ui::OnClick(BitBtn2, [this] { Run([this] { BitBtn2Click(); }); });
  ui::OnClick(BitBtn3, [this] { Run([this] { BitBtn3Click(); }); });
  ui::OnClick(BitBtn4, [this] { close(); });

  // Closed: the request controls are disabled, the group box itself enabled.
  BitBtn2->setEnabled(false);
  Edit4->setEnabled(false);
  Edit5->setEnabled(false);
  for (int i = 0; i < 10; ++i) InputHex[i]->setEnabled(false), InputDec[i]->setEnabled(false);
  BitBtn3->setEnabled(false);
  ShowInputBytes();

  settings_ = std::make_unique<ioctlbench::SettingsStore>(std::move(settings));
  // Read in order; the first read that fails ends the step, silently.
  [this] {
    const auto left = settings_->ReadInteger("Left");
    if (!left) return;
    move(*left, y());
    const auto top = settings_->ReadInteger("Top");
    if (!top) return;
    move(x(), *top);
    const auto device = settings_->ReadString("DeviceName");
    if (!device) return;
    Edit1->setText(QString::fromStdString(*device));
    const auto code = settings_->ReadString("IOCTLCODE");
    if (!code) return;
    Edit4->setText(QString::fromStdString(*code));
  }();
  KeepOnScreen();
}

// A stored position from another screen layout, or a damaged file, must not
// put the window where nobody can see it: it is moved the least way that
// brings it whole onto the screen it is nearest (as far as it fits).
void TForm1::KeepOnScreen() {
  QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = frameGeometry().size();
  const int x = std::clamp(this->x(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  const int y = std::clamp(this->y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  if (x != this->x() || y != this->y()) move(x, y);
}

TForm1::~TForm1() = default;

void TForm1::ShowInputBytes() {
  for (int i = 0; i < 10; ++i) InputDec[i]->setText(QString::number(InputBytes[i]));
  for (int i = 0; i < 10; ++i) InputHex[i]->setText(Hex2(InputBytes[i]));
}

void TForm1::SetOpen(bool open) {
  BitBtn1->setEnabled(!open);
  BitBtn2->setEnabled(open);
  GroupBox3->setEnabled(open);
  Edit4->setEnabled(open);
  Edit5->setEnabled(open);
  for (int i = 0; i < 10; ++i) InputHex[i]->setEnabled(open);
  for (int i = 0; i < 10; ++i) InputDec[i]->setEnabled(open);
  BitBtn3->setEnabled(open);
}

void TForm1::BitBtn1Click() {
  const QByteArray path = Edit1->text().toLocal8Bit();
  DeviceHandle = CreateFileA(path.constData(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, 0);
  Edit2->setText(QString::number(static_cast<long long>(DeviceHandle)));
  if (DeviceHandle == INVALID_HANDLE_VALUE) {
    Edit3->setText(QStringLiteral("Error Code : %1").arg(GetLastError()));
    return;
  }
  Edit3->setText(QStringLiteral("Opened with No Errors"));
  SetOpen(true);
}

void TForm1::BitBtn2Click() {
  if (!CloseHandle(DeviceHandle)) {
    Edit3->setText(QStringLiteral("Unable to Close Handle"));
    return;
  }
  Edit3->setText(QStringLiteral("Handle Closed"));
  SetOpen(false);
}

void TForm1::BitBtn3Click() {
  Edit3->setText(QStringLiteral(" "));
  Overlapped = OVERLAPPED{};
  Overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Closed on every way out of the handler, a reader's error included.
  struct EventCloser {
    HANDLE event;
    ~EventCloser() { CloseHandle(event); }
  } closer{Overlapped.hEvent};
  const char separator = QLocale().decimalPoint().at(0).toLatin1();
  const DWORD code = ioctlbench::ReadNumber(Edit4->text().toStdString(), separator);
  const DWORD length = ioctlbench::ReadNumber(Edit5->text().toStdString(), separator);
  // Never send past the ten input bytes: a longer (or negative) length is refused.
  if (length > ioctlbench::InputByteCount)
    throw ioctlbench::ConversionError("'" + Edit5->text().toStdString() +
                                      "' is not an input size from 0 to 10 bytes");
  DWORD count = 0;
  const BOOL ok = DeviceIoControl(DeviceHandle, code, InputBytes.data(), length, OutputBytes.data(),
                                  ioctlbench::OutputCapacity, &count, &Overlapped);
  const DWORD error = ok ? 0 : GetLastError();
  // A request left pending is cancelled here: the console never waits for it,
  // and the device must not write into the output area afterwards.
  if (!ok && error == ERROR_IO_PENDING) CancelIo(DeviceHandle);
  if (ok) {
    Edit3->setText(QStringLiteral("DeviceIoCommand() Successful(%1)").arg(ok));
  } else {
    Edit3->setText(QStringLiteral("DeviceIoCommand() Error : %1").arg(error));
    count = 0;  // a failed request returned nothing
    OutputBytes.fill(0);
  }
  ui::SetLabelText(Label6, QStringLiteral("Bytes Returned : %1").arg(static_cast<std::int32_t>(count)));
  for (int i = 0; i < 10; ++i) OutputDec[i]->setText(QString::number(OutputBytes[i]));
  for (int i = 0; i < 10; ++i) OutputHex[i]->setText(Hex2(OutputBytes[i]));
}

void TForm1::InputFieldExit(QLineEdit* field) {
  int byte = -1;
  bool hex = false;
  for (int i = 0; i < 10; ++i) {
    if (field == InputHex[i]) byte = i, hex = true;
    if (field == InputDec[i]) byte = i;
  }
  if (byte < 0) return;
  if (hex && !field->text().contains(QStringLiteral("0x"))) field->setText("0x" + field->text());
  const std::int32_t value = ioctlbench::ReadInteger(field->text().toStdString());
  InputBytes[byte] = static_cast<std::uint8_t>(value & 0xFF);
  ShowInputBytes();
}

bool TForm1::eventFilter(QObject* object, QEvent* event) {
  // A field is left when the user moves to another control of this window, by
  // Tab, Shift+Tab or a click. The window losing activation (an error box,
  // another program), a popup (the field's context menu) or a button's
  // accelerator (Alt+C) is not leaving it.
  if (event->type() == QEvent::FocusOut) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const QWidget* next = QApplication::focusWidget();  // already the new focus
    const bool toAnotherControl =
        (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::MouseFocusReason) &&
        next && next != object && next->window() == this;
    auto* field = qobject_cast<QLineEdit*>(object);
    if (field && toAnotherControl) Run([&] { InputFieldExit(field); });
  }
  return QWidget::eventFilter(object, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter opens (the default button) and Escape closes the handle (the cancel
  // button), each while its button is enabled.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && BitBtn1->isEnabled()) {
    BitBtn1->click();
  } else if (event->key() == Qt::Key_Escape && BitBtn2->isEnabled()) {
    BitBtn2->click();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  // FormClose: the four values in this order; the first that fails is
  // reported and the rest are not written. The window closes all the same,
  // so an unwritable store never keeps the user from ending the program.
  Run([this] {
    settings_->WriteInteger("Left", x());
    settings_->WriteInteger("Top", y());
    settings_->WriteString("DeviceName", Edit1->text().toStdString());
    settings_->WriteString("IOCTLCODE", Edit4->text().toStdString());
  });
  event->accept();
}
