// pipepanel: drives port C of the board and shows the levels of ports A, B
// and C, all over the bulk pipes: every 100 ms a 4-byte block goes out on
// pipe 2 with the "Output C" value in byte 2, and a 4-byte block comes back
// on pipe 1. The image "Bulk2.obj" does the port work.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>

class QLabel;
class QScrollBar;
class QTimer;

namespace pipepanel {

constexpr const char* FirmwareImage = "Bulk2.obj";
constexpr std::uint16_t InPipe = 1, OutPipe = 2, BlockSize = 4;
constexpr int TickMs = 100;

// Window creation: hold, download, the three cells, the block's bytes 0..2,
// release, alternate setting 1 of interface 0.
void Start();
// The output value into byte 2 of the block.
void SetOutput(std::uint8_t value);
// One tick: the block out on pipe 2, four bytes in on pipe 1; gives bytes 0..2.
std::array<std::uint8_t, 3> Exchange();

}  // namespace pipepanel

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
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLabel* Label8;
  QScrollBar* ScrollBar1;
  QTimer* Timer1;
};
