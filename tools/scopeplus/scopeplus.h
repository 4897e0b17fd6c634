// scopeplus: the oscilloscope with repeated sweeps, a level bar and Save.
// Its firmware is downloaded once, at window creation; a sweep releases the
// 8051 for a fixed time, holds it again and fetches 4096 samples.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "tools/scopecommon/scope.h"
#include "contract/cells.h"

class QPushButton;
class QScrollBar;
class QTimer;
namespace ui {
class PaintBox;
}

namespace scopeplus {

constexpr const char* FirmwareImage = "MAX186_d.obj";
// The firmware's level parameter.
constexpr std::uint16_t LevelCell = cells::LevelCell;
constexpr DWORD StartRunMs = 100;
constexpr DWORD AutoRunMs = 200;

// Window creation: hold the 8051, download the image, level 127. The 8051 stays held.
void Prepare();
// The level for a bar position (1 at the top .. 254): 255 - position, written
// with the 8051 as it is.
void WriteLevel(int position);
// Hold, grid, run for `runMs`, hold, fetch the samples, trace.
void Sweep(ui::Surface& surface, scope::SampleBuffer& samples, DWORD runMs);
// Samples 0..1023 as decimal lines ending in CR LF. A file that can't be
// created is skipped silently; a write error raises usblab::IoError.
void SaveSamples(const scope::SampleBuffer& samples, const std::string& name);

}  // namespace scopeplus

class TForm1 : public QWidget {
 public:
  TForm1();
  void FormCreate();
  void MessungClick();
  void Button1Click();
  void Button2Click();
  void SaveClick();
  void ScrollBar1Change();
  void Timer1Timer();
  void PaintBox1Click();

  ui::PaintBox* PaintBox1;
  QPushButton* Messung;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Save;
  QScrollBar* ScrollBar1;
  QTimer* Timer1;

  scope::SampleBuffer SampleBuffer{};
};
