// i2cmem: copies a file into a 24Cxx serial EEPROM on the board's I2C bus, and
// an EEPROM's contents back into a file. The window; the jobs are in
// eeprom_jobs.h, the dialogs in file_dialog.h.
#pragma once

#include <QWidget>

#include "tools/i2cmem/eeprom_jobs.h"
#include "tools/i2cmem/file_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TForm1 : public QWidget {
 public:
  TForm1();
  void FormCreate();
  void Button1Click();
  void Button2Click();
  void RadioButton1Click();
  void RadioButton2Click();

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QPushButton* Button1;
  QPushButton* Button2;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  // The file choices; tests put their own answers in place of the dialogs.
  i2cmem::FileChooser OpenDialog1;
  i2cmem::FileChooser SaveDialog1;

  i2cmem::EepromFamily family = i2cmem::EepromFamily::Large;
};
