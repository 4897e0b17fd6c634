// pipecount: exercises the board's bulk pipes by hand. "Bulk out" sends one
// 64-byte block on pipe 2, "Bulk in" fetches one on pipe 1 and shows its
// first byte. The image "Bulk1.obj" does the counting.
#pragma once

#include <QWidget>
#include <cstdint>

class QLabel;
class QPushButton;

namespace pipecount {

constexpr const char* FirmwareImage = "Bulk1.obj";
constexpr std::uint16_t InPipe = 1, OutPipe = 2, BlockSize = 64;

// Window creation: hold, download, bytes 1 and 2 of the block, release,
// alternate setting 1 of interface 0.
void Start();
void SendBlock();          // DownloadBuffer[0..63] on pipe 2
std::uint8_t FetchBlock();  // 64 bytes on pipe 1 into ReceiveBuffer; gives byte 0

}  // namespace pipecount

class TForm1 : public QWidget {
 public:
  TForm1();
  void FormCreate();
  void Button1Click();
  void Button2Click();

  QPushButton* Button1;
  QPushButton* Button2;
  QLabel* Label3;
  QLabel* Label4;
};
