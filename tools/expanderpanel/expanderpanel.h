// expanderpanel: drives the eight lines of the PCF8574 I/O expander on the
// board's I2C bus from a scroll bar and shows what the lines read, ten times a
// second. The 8051 runs "I2C_c.obj" from window creation on and does the bus
// work; the host only writes the output cell and reads the input cell.
#pragma once

#include <QWidget>
#include <cstdint>
#include "contract/cells.h"

class QLabel;
class QScrollBar;
class QTimer;

namespace expanderpanel {

constexpr const char* FirmwareImage = "I2C_c.obj";
constexpr std::uint16_t ExpanderOutCell = cells::ExpanderOutCell;
constexpr std::uint16_t ExpanderInCell = cells::ExpanderInCell;
constexpr int TickMs = 100;

// Window creation: hold, download the image, outputs 0, release for good.
void Start();
// One tick: the output byte into its cell, the input byte out of its cell.
std::uint8_t Exchange(std::uint8_t output);

}  // namespace expanderpanel

class TForm1 : public QWidget {
 public:
  TForm1();
  void FormCreate();
  void ScrollBar1Change();
  void Timer1Timer();

  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QScrollBar* ScrollBar1;
  QTimer* Timer1;
};
