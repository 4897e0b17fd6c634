// portread: reads the levels on the chip's I/O ports A, B and C and shows them
// in decimal.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

class TForm1 : public QWidget {
 public:
  TForm1();
  // Reads the three ports; the fields change only when the read succeeds.
  void Button1Click();

  QPushButton* Button1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
};
