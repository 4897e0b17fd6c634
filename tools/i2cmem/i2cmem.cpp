#include "tools/i2cmem/i2cmem.h"


#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "devaccess/ezusb.h"
#include "platform/io_error.h"
#include "platform/win32.h"
#include "ui/form.h"

namespace i2cmem {
namespace {

using devaccess::File;

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::uint16_t Wrap(std::int32_t start, std::uint32_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(start) + offset);
}

void WriteI2cAddress(std::int32_t i2cAddress) {
  EZUSB::WriteRamByte(I2cAddressCell, static_cast<std::uint8_t>(i2cAddress & 0xFE));
}

void WriteMemAddress(std::uint16_t address) {
  EZUSB::WriteRamByte(MemAddressHighCell, static_cast<std::uint8_t>(address >> 8));
  EZUSB::WriteRamByte(MemAddressLowCell, static_cast<std::uint8_t>(address & 0xFF));
}

// Appends the first `count` bytes of ReceiveBuffer to the file.
void Append(const File& f, std::size_t count, const std::string& name) {
  if (std::fwrite(EZUSB::ReceiveBuffer.data(), 1, count, f.get()) != count)
    throw usblab::IoError(errno, name);
}

// Closes a file that was written to; a failure to flush it is a write error.
void CloseWritten(File f, const std::string& name) {
  if (std::fclose(f.release()) != 0) throw usblab::IoError(errno, name);
}

// The file dialog of both operations. Its name field starts out holding the
// pattern "*.bin" and the list shows the files matching it. A pattern in the
// name field is never taken as a file name: confirming it lists the files
// that match it instead (in the folder typed with it), and the dialog stays open.
class DataFileDialog : public QFileDialog {
 public:
  DataFileDialog(QWidget* parent, AcceptMode mode) : QFileDialog(parent) {
    setOption(DontUseNativeDialog);
    setAcceptMode(mode);
    setFileMode(AnyFile);
    setOption(DontConfirmOverwrite);
    List(QStringLiteral("*.bin"));
  }

  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty()) {
      const QFileInfo typed(chosen.first());
      const QString name = typed.fileName();
      if (name.contains(u'*') || name.contains(u'?')) {
        setDirectory(typed.absolutePath());
        List(name);
        return;
      }
    }
    QFileDialog::accept();
  }

 private:
  void List(const QString& pattern) {
    setNameFilter(pattern);
    selectFile(pattern);
  }
};

FileChooser FileDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
  return [parent, mode]() -> std::string {
    DataFileDialog dialog(parent, mode);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFile::encodeName(dialog.selectedFiles().first()).toStdString();
  };
}

}  // namespace

const char* ProgramImage(EepromFamily family) {
  return family == EepromFamily::Large ? "I2EEwr_2.obj" : "I2EEwr_1.obj";
}

const char* ReadImage(EepromFamily family) {
  return family == EepromFamily::Large ? "I2EErd_2.obj" : "I2EErd_1.obj";
}

std::int32_t ParseLenientInt(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  int base = 10;
  bool negative = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  bool digits = false;
  for (; i < n; ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) break;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    digits = true;
  }
  if (!digits) return 0;
  if (i < n) negative = false;  // stopped short: the sign is not applied
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

void ProgramByte(std::uint16_t address, std::uint8_t data) {
  WriteMemAddress(address);
  EZUSB::WriteRamByte(DataCell, data);
  EZUSB::RunCpu();
  Sleep(ProgramWaitMs);
  EZUSB::HoldCpu();
}

void ReadPage(std::uint16_t address) {
  WriteMemAddress(address);
  EZUSB::RunCpu();
  Sleep(ReadWaitMs);
  EZUSB::HoldCpu();
  EZUSB::ReadRamBlock(PageBuffer, PageSize);
}

bool ProgramFromFile(std::int32_t start, std::int32_t i2cAddress, EepromFamily family,
                     const FileChooser& chooseFile) {
  WriteI2cAddress(i2cAddress);
  const std::string name = chooseFile();
  if (name.empty()) return false;
  long size = 0;
  File f = devaccess::OpenRegularFile(name, size);
  if (!f) return false;
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(ProgramImage(family));
  for (long k = 0; k < size; ++k) {
    const int c = std::fgetc(f.get());
    if (c == EOF) throw usblab::IoError(std::ferror(f.get()) ? errno : 0, name);
    ProgramByte(Wrap(start, static_cast<std::uint32_t>(k)), static_cast<std::uint8_t>(c));
  }
  return true;
}

void ReadToFile(std::int32_t start, std::int32_t count, std::int32_t i2cAddress,
                EepromFamily family, const FileChooser& chooseFile) {
  WriteI2cAddress(i2cAddress);
  const std::string name = chooseFile();
  if (name.empty()) return;
  File f(std::fopen(name.c_str(), "wb"));
  if (!f) throw usblab::IoError(errno, name);
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(ReadImage(family));
  std::int32_t remaining = count;
  std::uint32_t page = 0;
  do {
    ReadPage(Wrap(start, PageSize * page));
    ++page;
    if (remaining > PageSize) {
      Append(f, PageSize, name);
      remaining -= PageSize;
    } else {
      if (remaining > 0) Append(f, static_cast<std::size_t>(remaining), name);
      remaining = 0;
    }
  } while (remaining != 0);
  CloseWritten(std::move(f), name);
}

FileChooser OpenFileDialog(QWidget* parent) { return FileDialog(parent, QFileDialog::AcceptOpen); }

FileChooser SaveFileDialog(QWidget* parent) { return FileDialog(parent, QFileDialog::AcceptSave); }

}  // namespace i2cmem

TForm1::TForm1() {
  ui::SetupForm(this, "I2C EEPROM", 347, 227);
  Label1 = ui::AddLabel(this, "Label1", "Startadresse", 16, 32, 59, 13);
  Edit1 = ui::AddEdit(this, "Edit1", "0000", 104, 32, 49, 21);
  Label2 = ui::AddLabel(this, "Label2", "Anzahl Bytes", 16, 64, 61, 13);
  Edit2 = ui::AddEdit(this, "Edit2", "8192", 104, 64, 49, 21);
  Label3 = ui::AddLabel(this, "Label3", "Status", 16, 96, 30, 13);
  Edit3 = ui::AddEdit(this, "Edit3", "bereit", 64, 96, 105, 21);
  Label4 = ui::AddLabel(this, "Label4", "I2C-Adresse", 24, 128, 57, 13);
  Edit4 = ui::AddEdit(this, "Edit4", "160", 104, 128, 41, 21);
  Button1 = ui::AddButton(this, "Button1", "Programmieren", 192, 32, 113, 33);
  Button2 = ui::AddButton(this, "Button2", "Auslesen", 192, 112, 113, 33);
  RadioButton1 = ui::AddRadioButton(this, "RadioButton1", "24C32/256", 120, 168, 105, 25);
  RadioButton2 = ui::AddRadioButton(this, "RadioButton2", "24C00/02", 16, 168, 105, 25);
  RadioButton1->setChecked(true);
  ui::SetTabOrder({Edit1, Button1, Button2, RadioButton1, RadioButton2, Edit2, Edit3, Edit4});
  OpenDialog1 = i2cmem::OpenFileDialog(this);
  SaveDialog1 = i2cmem::SaveFileDialog(this);
  ui::OnClick(Button1, [this] { Button1Click(); });
  ui::OnClick(Button2, [this] { Button2Click(); });
  ui::OnClick(RadioButton1, [this] { RadioButton1Click(); });
  ui::OnClick(RadioButton2, [this] { RadioButton2Click(); });
  FormCreate();
}

void TForm1::FormCreate() { family = i2cmem::EepromFamily::Large; }

void TForm1::Button1Click() {
  const auto start = i2cmem::ParseLenientInt(Edit1->text().toStdString());
  const auto i2cAddress = i2cmem::ParseLenientInt(Edit4->text().toStdString());
  if (i2cmem::ProgramFromFile(start, i2cAddress, family, OpenDialog1))
    Edit3->setText(QStringLiteral("Brennen OK"));
}

void TForm1::Button2Click() {
  const auto start = i2cmem::ParseLenientInt(Edit1->text().toStdString());
  const auto count = i2cmem::ParseLenientInt(Edit2->text().toStdString());
  const auto i2cAddress = i2cmem::ParseLenientInt(Edit4->text().toStdString());
  i2cmem::ReadToFile(start, count, i2cAddress, family, SaveDialog1);
  Edit3->setText(QStringLiteral("OK"));
}

void TForm1::RadioButton1Click() { family = i2cmem::EepromFamily::Large; }

void TForm1::RadioButton2Click() { family = i2cmem::EepromFamily::Small; }
