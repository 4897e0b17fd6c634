// ioboard: the panel of the second USB I/O board (eight digital outputs,
// eight digital inputs, two analog inputs). It sends the board one start-up
// request, then every 100 ms one poll that carries the output byte and brings
// back the inputs and the analog readings. Every exchange opens and closes the
// board's device on its own.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

#include "platform/win32.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QLocale;
class QTimer;

namespace ioboard {

inline constexpr const char* DevicePath = "\\\\.\\Velmorausb_0";
inline constexpr DWORD StartupCode = 4;
inline constexpr DWORD PollCode = 8;
inline constexpr std::uint8_t StartupCommand = 23;
inline constexpr std::uint8_t PollCommand = 6;
inline constexpr int TickMs = 100;

using Reply = std::array<std::uint8_t, 8>;

// The start-up request: code 4 with 23, first, second (and a zero byte); the
// reply is dropped.
void SendStartupRequest(std::uint8_t first, std::uint8_t second);
// One poll: code 8 with 6, the output byte (and two zero bytes). True with
// `reply` filled when the exchange succeeded.
bool Poll(std::uint8_t outputs, Reply& reply);

// The board's reply format: A = 4 x byte 2 + low nibble of byte 4,
// B = 4 x byte 3 + byte 4 / 15 (its own divisor, kept as the board sends it).
int RawA(const Reply& reply);
int RawB(const Reply& reply);
// raw / 1023 x 5, not clamped.
double Volts(int raw);
// Two decimals with the locale's decimal separator, then " V".
QString FormatVolts(double volts, const QLocale& locale);

}  // namespace ioboard

class TForm1 : public QWidget {
 public:
  TForm1();
  void FormCreate();
  void Timer1Timer();

  QLabel* Label11;
  QLabel* Label12;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLabel* Label9;
  QLabel* Label10;
  std::array<QCheckBox*, 16> CheckBox{};  // CheckBox[0] is CheckBox1
  std::array<QLabel*, 8> BitLabel{};      // Label1 .. Label8
  QTimer* Timer1;
};
