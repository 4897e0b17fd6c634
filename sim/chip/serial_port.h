// The chip's two serial ports (TRM Appendix C.3, Table C-9..C-11), each with
// its data buffer SBUFn and its control register SCONn (which the 8051 core
// keeps: its RI and TI are interrupt requests; the port hears every write).
//
// Modes (SM0:SM1):
//   0  shift register, 8 bits at CLK24/12, or CLK24/4 with SM2 set; data on
//      RXDnOUT, so nothing of it reaches the serial line;
//   1  8-bit UART: start bit, 8 data bits, stop bit;
//   2  9-bit UART (TB8/RB8 the ninth bit) at CLK24/64, or CLK24/32 with SMODn;
//   3  9-bit UART at mode 1's baud rate.
// Modes 1 and 3 take their baud rate from timer 1's overflows (16 of them a
// bit with SMODn set, 32 without), or, for port 0 with TCLK/RCLK set in
// T2CON, from timer 2's: CLK24 / (32 x (65536 - RCAP2)). SMOD0 is PCON.7,
// SMOD1 is EICON.7. Timer 1 paces the port from the setting in force when a
// byte starts: 256 - TH1 ticks an overflow in its auto-reload mode (the one
// the manual's baud-rate tables use), a full count of 8192 or 65536 ticks in
// modes 0 and 1. A timer that is stopped, counts pulses or is in mode 3 gives
// no clock: a byte written to SBUF then waits for it.
//
// The serial line: a byte sent in modes 1-3 while the port's send pin is
// selected (PORTCCFG.1 TxD0, PORTBCFG.3 TxD1) goes to the line's sink when its
// stop bit is placed, the moment TI is set. Bytes arriving on the line (Offer)
// each take a frame of the receiver's own bit time; at the frame's stop bit
// the receiver takes the byte if REN is set, its pin is selected (PORTCCFG.0
// RxD0, PORTBCFG.2 RxD1) and its clock runs, and RI is clear (and, with SM2
// set in modes 2 and 3, the ninth bit is 1: a sender's 8-bit frame puts its
// stop bit there, so RB8 reads 1). A byte no receiver takes is lost, as on a
// wire. A mode 0 reception starts when a write to SCON leaves REN set and RI
// clear; it samples the RxD pin once a bit (an unselected pin reads high).
// A byte written to SBUF starts at once (the manual's wait for the next
// divide-by-16 roll-over, at most a bit, is left out).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"
#include "sim/chip/ports.h"
#include "sim/mcs51/mcs51.h"

namespace sim {

class SerialPort : public Peripheral {
 public:
  static constexpr std::uint8_t kSfrs0[] = {ezusb::sfr::SCON0, ezusb::sfr::SBUF0};
  static constexpr std::uint8_t kSfrs1[] = {ezusb::sfr::SCON1, ezusb::sfr::SBUF1};
  // Bytes the line holds for the receiver before Offer refuses more (a sender
  // paced by the line: the rest waits with the sender).
  static constexpr std::size_t kLineBytes = 64;

  SerialPort(int index, usblab::mcs51::Core& core, const Ports& ports)
      : index_(index), core_(core), ports_(ports) {}

  std::uint8_t ReadSfr(std::uint8_t sfr, Cycles now) override;
  void WriteSfr(std::uint8_t sfr, std::uint8_t value, Cycles now) override;
  void Advance(Cycles now) override;
  Cycles NextEvent() const override;
  void CpuReleased(Cycles now) override;
  void Reset() override;

  // Where the bytes the port sends go (the board's serial line); none: nowhere.
  void SetSink(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }
  // A byte from outside arrives on the receive line at `now` (or when the
  // bytes before it have passed); false when the line is full.
  bool Offer(std::uint8_t byte, Cycles now);
  bool LineFull() const { return line_.size() >= kLineBytes; }
  std::size_t LineRoom() const { return LineFull() ? 0 : kLineBytes - line_.size(); }
  // The last bytes that went out on the line and came in from it, oldest
  // first (what the board window shows of a serial line).
  static constexpr std::size_t kRecentBytes = 24;
  const std::deque<std::uint8_t>& RecentSent() const { return recentSent_; }
  const std::deque<std::uint8_t>& RecentReceived() const { return recentReceived_; }
  // Machine cycles a bit takes for sending or receiving in the current mode;
  // 0 when the port's clock does not run.
  Cycles BitCycles(bool send) const;

 private:
  std::uint8_t Scon() const;
  bool PinSelected(bool send) const;
  void StartSend(Cycles now);
  void StartLineByte(Cycles now);
  void FinishLineByte(Cycles now);
  void SampleShiftBit(Cycles now);

  int index_;
  usblab::mcs51::Core& core_;
  const Ports& ports_;
  std::function<void(std::uint8_t)> sink_;

  std::deque<std::uint8_t> recentSent_, recentReceived_;
  std::uint8_t rxBuffer_ = 0;  // SBUF as read
  // Sending: the byte written, when it is due out (kNever: idle), whether it
  // waits for a clock, whether it goes to the line.
  std::uint8_t txByte_ = 0;
  bool txWaiting_ = false;
  bool txToLine_ = false;
  Cycles txDoneAt_ = kNever;
  // Receiving from the line: the bytes waiting and the one on the wire.
  std::deque<std::uint8_t> line_;
  Cycles lineFreeAt_ = 0;
  Cycles rxDoneAt_ = kNever;
  // Mode 0 reception: bits shifted in so far and the next sample's time.
  int shiftBits_ = -1;  // -1: none in progress
  std::uint8_t shiftValue_ = 0;
  Cycles shiftAt_ = kNever;
};

}  // namespace sim
