// bitscope: logic capture. One "Start" releases the 8051 running "Logik2.Obj"
// and holds it again at once; the image samples port B every 2 us meanwhile.
// The tool then reads the capture back and draws it as eight logic traces
// over a 2 ms window.
#pragma once

#include <QWidget>
#include <cstdint>

#include "ui/surface.h"
#include "contract/cells.h"

class QLabel;
class QPushButton;
namespace ui {
class PaintBox;
}

namespace bitscope {

constexpr const char* FirmwareImage = "Logik2.Obj";
constexpr std::uint16_t CaptureArea = cells::CaptureArea;
constexpr std::uint16_t CaptureLength = cells::CaptureAreaLength;
constexpr std::uint16_t LowCellsLength = 100;  // read from 0x0000 after the capture area
constexpr int PlottedBytes = 1000;             // P[1..1000] = ReceiveBuffer[1..1000]

// Window creation: the white field in its black frame, hold, download the image.
void Prepare(ui::Surface& surface);
// Release and hold at once, then the two reads into ReceiveBuffer.
void Capture();
// The grid, then trace b for bit b of P[1..1000] (taken from `received`,
// ReceiveBuffer): low at y = 20 (b + 1), high 12 pixels higher.
void DrawCapture(ui::Surface& surface, const std::uint8_t* received);

}  // namespace bitscope

class TForm1 : public QWidget {
 public:
  TForm1();
  void FormCreate();
  void StartClick();

  ui::PaintBox* PaintBox1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QPushButton* Start;
};
