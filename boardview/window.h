// The board window: the board drawn live (picture.h) and, beside it, the
// settings of what feeds the board (the converter's inputs, the second
// board's analog inputs, the thermometer, the logic counter's step), each
// acting on the running board as it changes; "Reset board" and "Save as
// defaults". Ten looks a second at most, each repainting what changed.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "boardview/board_look.h"
#include "boardview/debug_panel.h"
#include "boardview/hex_view.h"
#include "boardview/picture.h"
#include "boardview/serial_terminal.h"
#include "boardview/usb_panel.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSlider;
class QSocketNotifier;
class QStackedWidget;
class QTabWidget;
class QTimer;

namespace boardview {

// A test signal as board.conf writes it: a constant level (a slider), or a
// sine, square, triangle or sawtooth with its frequency, amplitude and offset.
class SignalEditor : public QWidget {
 public:
  explicit SignalEditor(QWidget* parent = nullptr);
  // The levels it takes, in `unit`.
  void SetRange(double min, double max, const QString& unit);
  // Shows a signal's text ("dc 2.5", "sine 100 0.5 3.5") without telling.
  void Set(const std::string& text);
  std::string Text() const;
  // Called with the new text as the user changes it.
  std::function<void(const std::string&)> onChange;

  QComboBox* shape;
  QSlider* slider;
  QDoubleSpinBox *level, *hertz, *amplitude, *offset;

 private:
  void Changed();
  void EnableFields();
  bool quiet_ = false;
};

class Window : public QWidget {
 public:
  explicit Window(std::filesystem::path boardProgram, QWidget* parent = nullptr);
  ~Window() override;

  // One look at the board, asked for and drawn (at the start, after a touch,
  // and while no watch is on); the looks the board process sends as the
  // boards change are drawn as they come.
  void Refresh();
  // A touch, with what the board process said shown in the status line.
  void Touch(const std::string& setting);

  Picture* picture;
  // Which signal the editor shows: the converter's inputs CH0..CH7, the
  // second board's analog inputs A and B, the thermometer.
  QComboBox* source;
  SignalEditor* signal;
  QDoubleSpinBox* step;
  QPushButton *reset, *save;
  QLabel* status;
  QTimer* timer;
  // The panels beside the picture: the settings, the EEPROMs, USB, the 8051,
  // the serial lines, the debugger.
  QTabWidget* panels;
  QComboBox* chip;  // which EEPROM the hex view shows
  HexView* hex;
  QPushButton *loadChip, *saveChip;
  UsbPanel* usb;
  DebugPanel* debugger;
  QLabel *registers, *sfrs, *image;
  QComboBox* line;  // which serial line the terminal shows
  SerialTerminal* terminal;

  // The chosen EEPROM's bytes from `file`, or into it; empty when done, else why not.
  std::string LoadChip(const std::string& file);
  std::string SaveChip(const std::string& file);
  // The panel in sight looks again (the EEPROM, the transfers, the 8051's registers).
  void RefreshPanel();

 private:
  QWidget* MakeEepromPanel();
  QWidget* MakeSerialPanel();
  QWidget* MakeCpuPanel();
  bool InSight(QWidget* panel) const;
  void ShowCpu();
  void ShowImage(const Look& look);
  // The transfers after the last listed, while the USB panel is in sight and
  // not paused.
  void TakeTransfers();
  // The terminal listens on the chosen line while its panel is in sight.
  void ListenOrNot();
  std::string SourceKey() const;
  void ShowSource();
  // Watches the board, or tries to again (the timer's tick).
  void Watch();
  void Watched();
  // A look drawn: the picture (the 8051's state and PC are on its chip).
  void Draw(const Look& look);
  BoardConnection board_;
  BoardWatch watch_;
  QSocketNotifier* notifier_ = nullptr;
  bool sourceShown_ = false;
  bool reachable_ = true;
  QWidget *eepromPanel_ = nullptr, *cpuPanel_ = nullptr, *serialPanel_ = nullptr;
};

}  // namespace boardview
