#include "tools/i2cmem/i2cmem.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/form.h"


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
  ui::WhileBusy([&] {
    if (i2cmem::ProgramFromFile(start, i2cAddress, family, OpenDialog1))
      Edit3->setText(QStringLiteral("Brennen OK"));
  });
}

void TForm1::Button2Click() {
  const auto start = i2cmem::ParseLenientInt(Edit1->text().toStdString());
  const auto count =
      i2cmem::ParseLenientInt(Edit2->text().toStdString(), i2cmem::Beyond32Bits::Saturate);
  const auto i2cAddress = i2cmem::ParseLenientInt(Edit4->text().toStdString());
  ui::WhileBusy([&] {
    i2cmem::ReadToFile(start, count, i2cAddress, family, SaveDialog1);
    Edit3->setText(QStringLiteral("OK"));
  });
}

void TForm1::RadioButton1Click() { family = i2cmem::EepromFamily::Large; }

void TForm1::RadioButton2Click() { family = i2cmem::EepromFamily::Small; }
