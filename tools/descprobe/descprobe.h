// descprobe: reads the board's USB device descriptor and shows its vendor and
// product identifiers.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

namespace descprobe {

struct Identifiers {
  std::uint16_t vendor;
  std::uint16_t product;
};

// One CodeGetDeviceDescriptor request (open, request, close). A failed request
// leaves the descriptor buffer zeroed, giving 0 for both.
Identifiers ReadIdentifiers();

}  // namespace descprobe

class TForm1 : public QWidget {
 public:
  TForm1();
  void Button1Click();

  QPushButton* Button1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
};
