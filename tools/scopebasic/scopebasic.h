// scopebasic: the oscilloscope with one sweep per "Start". Its firmware is
// downloaded again at every sweep, just before the 8051 is released.
#pragma once

#include <QWidget>

#include "platform/win32.h"
#include "tools/scopecommon/scope.h"

class QPushButton;
namespace ui {
class PaintBox;
}

namespace scopebasic {

constexpr const char* FirmwareImage = "MAX186_b.obj";
constexpr DWORD RunMs = 100;

// Grid, hold, download the image, run for 100 ms, hold, fetch the samples, trace.
void Sweep(ui::Surface& surface, scope::SampleBuffer& samples);

}  // namespace scopebasic

class TForm1 : public QWidget {
 public:
  TForm1();
  void MessungClick();
  void PaintBox1Click();

  ui::PaintBox* PaintBox1;
  QPushButton* Messung;

  scope::SampleBuffer SampleBuffer{};
};
