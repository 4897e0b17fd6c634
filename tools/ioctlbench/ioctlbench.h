// ioctlbench: a bench console for a driver. It opens any device path, sends
// any control code with up to ten input bytes, shows the count and the first
// ten of up to 100 output bytes, and closes the device again. It keeps one
// handle open between requests and remembers its position, path and code.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/win32.h"
#include "tools/ioctlbench/readers.h"
#include "tools/ioctlbench/settings.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ioctlbench {

constexpr int InputByteCount = 10;
constexpr DWORD OutputCapacity = 100;

// The error report's text: the message, with a full stop added when its last
// character sorts after "." (a letter or a digit does, a quote does not).
QString WithFullStop(const QString& message);

}  // namespace ioctlbench

class TForm1 : public QWidget {
 public:
  // `settings`: the store's file, the user's own when empty (tests pass theirs).
  explicit TForm1(std::filesystem::path settings = {});
  ~TForm1() override;

  void BitBtn1Click();  // "CreateFile()"
  void BitBtn2Click();  // "CloseHandle()"
  void BitBtn3Click();  // "Send Command"
  // The exit handler of an input field (Edit17..Edit26, Edit36..Edit45).
  void InputFieldExit(QLineEdit* field);
  void ShowInputBytes();

  QGroupBox* GroupBox1;
  QGroupBox* GroupBox2;
  QGroupBox* GroupBox3;
  QLineEdit* Edit1;  // device path
  QLineEdit* Edit2;  // handle
  QLineEdit* Edit3;  // status
  QLineEdit* Edit4;  // control code
  QLineEdit* Edit5;  // input length
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QPushButton* BitBtn3;
  QPushButton* BitBtn4;
  QLabel* Label6;  // "Bytes Returned : "
  // By byte, 0 (LSB) to 9 (MSB).
  std::array<QLineEdit*, 10> InputHex{}, InputDec{}, OutputHex{}, OutputDec{};

  HANDLE DeviceHandle = 0;
  std::array<std::uint8_t, ioctlbench::InputByteCount> InputBytes{};
  std::array<std::uint8_t, ioctlbench::OutputCapacity> OutputBytes{};
  OVERLAPPED Overlapped{};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  void SetOpen(bool open);
  void KeepOnScreen();
  template <class Handler>
  void Run(Handler handler);

  std::unique_ptr<ioctlbench::SettingsStore> settings_;
};
