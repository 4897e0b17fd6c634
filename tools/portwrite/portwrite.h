// portwrite: drives port C as outputs with a 15-byte 8051 program and counts it
// through all 256 values by rewriting one byte of that program from the PC.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include "contract/cells.h"
#include "contract/ezusb_regs.h"

class QPushButton;

namespace portwrite {

// The program, loaded at 8051 address 0:
//   0000  90 7F 9E   MOV  DPTR,#7F9EH   ; port C output enables
//   0003  74 FF      MOV  A,#0FFH
//   0005  F0         MOVX @DPTR,A       ; all eight pins are outputs
//   0006  90 7F 98   MOV  DPTR,#7F98H   ; port C output latch
//   0009  74 00      MOV  A,#00H        ; the immediate byte at 000A is the value shown
//   000B  F0         MOVX @DPTR,A
//   000C  02 00 09   LJMP 0009H         ; forever, re-reading 000A on every pass
constexpr std::array<std::uint8_t, 15> PortCodeImage = {
    0x90, ezusb::OEC >> 8, ezusb::OEC & 0xFF, 0x74, 0xFF, 0xF0,
    0x90, ezusb::OUTC >> 8, ezusb::OUTC & 0xFF, 0x74, 0x00, 0xF0,
    0x02, 0x00, 0x09};

// The immediate operand the program copies to port C.
constexpr std::uint16_t PortValueCell = cells::PortValueCell;
// Writing 1 holds the 8051 in reset, 0 lets it run from address 0.
constexpr std::uint16_t CpuControlAddress = ezusb::CPUCS;

// Downloads PortCodeImage to address 0 (open, request, close), whether or not
// the 8051 runs.
void DownloadPortCode();
// One single-byte write of `value` to the CPU control register.
void WriteCpuControl(std::uint8_t value);
// Writes 0, 1, ... 255 into PortValueCell: 256 requests over one open handle,
// with no pause between them.
void CountPortC();

}  // namespace portwrite

class TForm1 : public QWidget {
 public:
  TForm1();
  void PortInitClick();
  void AusgabenClick();
  void StartClick();
  void ResetClick();

  QPushButton* PortInit;
  QPushButton* Ausgaben;
  QPushButton* Start;
  QPushButton* Reset;
};
