#include "sim/chip/serial_port.h"

#include <algorithm>

namespace sim {

namespace mcs51 = usblab::mcs51;

namespace {

constexpr std::uint8_t kTr1 = 0x40;     // TCON
constexpr std::uint8_t kT1m = 0x10;     // CKCON: timer 1 ticks every 4 clocks, not 12
constexpr std::uint8_t kTclk = 0x10, kRclk = 0x20, kTr2 = 0x04, kCt2 = 0x02;  // T2CON

}  // namespace

std::uint8_t SerialPort::Scon() const {
  return core_.sfr[(index_ ? ezusb::sfr::SCON1 : ezusb::sfr::SCON0) - 0x80];
}

bool SerialPort::PinSelected(bool send) const {
  if (index_ == 0) return ports_.Config(2) & (send ? PORTC_TXD0 : PORTC_RXD0);
  return ports_.Config(1) & (send ? PORTB_TXD1 : PORTB_RXD1);
}

Cycles SerialPort::BitCycles(bool send) const {
  const auto sfr = [this](std::uint8_t a) { return core_.sfr[a - 0x80]; };
  const std::uint8_t scon = Scon();
  const int mode = scon >> SCON_MODE_SHIFT;
  const bool smod = index_ ? (sfr(ezusb::sfr::EICON) & EICON_SMOD1) : (sfr(ezusb::sfr::PCON) & PCON_SMOD0);
  if (mode == 0) return (scon & SCON_SM2) ? 1 : 3;  // CLK24/4 or CLK24/12, four clocks a cycle
  if (mode == 2) return smod ? 8 : 16;                // CLK24/32 or CLK24/64
  const std::uint8_t t2con = sfr(ezusb::sfr::T2CON);
  if (index_ == 0 && (t2con & (send ? kTclk : kRclk))) {
    // Timer 2 counts CLK24/2, two ticks a cycle; 16 overflows a bit.
    if ((t2con & (kTr2 | kCt2)) != kTr2) return 0;
    const unsigned reload = static_cast<unsigned>(sfr(ezusb::sfr::RCAP2H)) << 8 | sfr(ezusb::sfr::RCAP2L);
    return static_cast<Cycles>(65536 - reload) * 8;
  }
  const std::uint8_t tmod = static_cast<std::uint8_t>(sfr(ezusb::sfr::TMOD) >> 4);
  if (!(sfr(ezusb::sfr::TCON) & kTr1) || (tmod & 0x04)) return 0;  // stopped, or counting pulses
  Cycles ticks = 0;
  switch (tmod & 3) {
    case 0: ticks = 8192; break;
    case 1: ticks = 65536; break;
    case 2: ticks = 256u - sfr(ezusb::sfr::TH1); break;
    default: return 0;  // mode 3: timer 1 stops
  }
  const Cycles tick = (sfr(ezusb::sfr::CKCON) & kT1m) ? 1 : 3;
  return ticks * tick * (smod ? 16 : 32);
}

std::uint8_t SerialPort::ReadSfr(std::uint8_t, Cycles) { return rxBuffer_; }

void SerialPort::WriteSfr(std::uint8_t sfr, std::uint8_t value, Cycles now) {
  if (sfr == (index_ ? ezusb::sfr::SBUF1 : ezusb::sfr::SBUF0)) {
    txByte_ = value;  // a byte written while one goes out replaces it
    StartSend(now);
    return;
  }
  // SCON: a mode 0 reception starts when REN is set and RI clear.
  if ((value >> SCON_MODE_SHIFT) == 0 && (value & (SCON_REN | SCON_RI)) == SCON_REN && shiftBits_ < 0) {
    shiftBits_ = 0;
    shiftValue_ = 0;
    shiftAt_ = now + BitCycles(false);
  }
}

void SerialPort::StartSend(Cycles now) {
  const Cycles bit = BitCycles(true);
  txWaiting_ = bit == 0;
  if (txWaiting_) {
    txDoneAt_ = kNever;
    return;
  }
  const int mode = Scon() >> SCON_MODE_SHIFT;
  // TI comes with the last data bit in mode 0, with the stop bit otherwise:
  // after 8, 9 (start and 8 data bits) or 10 (and the ninth) bit times.
  const int bits = mode == 0 ? 8 : mode == 1 ? 9 : 10;
  txToLine_ = mode != 0 && PinSelected(true);
  txDoneAt_ = now + bits * bit;
}

bool SerialPort::Offer(std::uint8_t byte, Cycles now) {
  if (LineFull()) return false;
  line_.push_back(byte);
  if (rxDoneAt_ == kNever) StartLineByte(std::max(now, lineFreeAt_));
  return true;
}

// The first waiting byte goes onto the wire at `at`: it takes a frame of the
// receiver's bit time (a start bit, 8 or 9 data bits and half the stop bit,
// where the receiver decides). While the port has no clock to sample by (no
// firmware has set it up), the bytes wait on the line, and what comes after
// them waits with the sender, as behind a full UART.
void SerialPort::StartLineByte(Cycles at) {
  const Cycles bit = BitCycles(false);
  const int mode = Scon() >> SCON_MODE_SHIFT;
  if (bit == 0 || mode == 0) {
    rxDoneAt_ = kNever;
    return;
  }
  const Cycles frame = (mode == 1 ? 19 : 21) * bit / 2;
  rxDoneAt_ = at + frame;
}

namespace {

void Remember(std::deque<std::uint8_t>& recent, std::uint8_t byte) {
  if (recent.size() == SerialPort::kRecentBytes) recent.pop_front();
  recent.push_back(byte);
}

}  // namespace

void SerialPort::FinishLineByte(Cycles now) {
  const std::uint8_t byte = line_.front();
  line_.pop_front();
  Remember(recentReceived_, byte);
  const std::uint8_t scon = Scon();
  const int mode = scon >> SCON_MODE_SHIFT;
  // Mode 1's stop bit and a 9-bit receiver's ninth bit are both a sender's stop bit: 1.
  const bool taken = mode != 0 && (scon & SCON_REN) && !(scon & SCON_RI) && PinSelected(false) &&
                     BitCycles(false) != 0;
  if (taken) {
    rxBuffer_ = byte;
    mcs51::SetSerialFlags(core_, index_, 0, SCON_RI | SCON_RB8);
  }
  // The rest of the stop bit passes before the next frame starts.
  lineFreeAt_ = now + BitCycles(false) / 2;
  rxDoneAt_ = kNever;
  if (!line_.empty()) StartLineByte(lineFreeAt_);
}

void SerialPort::SampleShiftBit(Cycles now) {
  const std::uint8_t mask = index_ ? PORTB_RXD1 : PORTC_RXD0;
  const int port = index_ ? 1 : 2;
  const bool level = !PinSelected(false) || (ports_.Pins(port) & mask);
  shiftValue_ = static_cast<std::uint8_t>(shiftValue_ | (level ? 1u << shiftBits_ : 0u));  // LSB first
  if (++shiftBits_ < 8) {
    shiftAt_ = now + BitCycles(false);
    return;
  }
  rxBuffer_ = shiftValue_;
  shiftBits_ = -1;
  shiftAt_ = kNever;
  mcs51::SetSerialFlags(core_, index_, 0, SCON_RI);
}

Cycles SerialPort::NextEvent() const { return std::min({txDoneAt_, rxDoneAt_, shiftAt_}); }

void SerialPort::Advance(Cycles now) {
  if (txWaiting_) StartSend(now);  // the clock may run now
  if (rxDoneAt_ == kNever && !line_.empty()) StartLineByte(std::max(now, lineFreeAt_));  // and sample
  for (;;) {
    const Cycles next = NextEvent();
    if (next > now) break;
    if (next == txDoneAt_) {
      txDoneAt_ = kNever;
      mcs51::SetSerialFlags(core_, index_, 0, SCON_TI);
      if (txToLine_) Remember(recentSent_, txByte_);
      if (txToLine_ && sink_) sink_(txByte_);
    } else if (next == rxDoneAt_) {
      FinishLineByte(next);
    } else {
      SampleShiftBit(next);
    }
  }
}

// The 8051 leaves reset with SCON cleared: whatever the port was doing stops.
// The bytes on the line keep coming.
void SerialPort::CpuReleased(Cycles) {
  txDoneAt_ = shiftAt_ = kNever;
  txWaiting_ = false;
  shiftBits_ = -1;
}

void SerialPort::Reset() {
  CpuReleased(0);
  rxBuffer_ = 0;
  line_.clear();
  lineFreeAt_ = 0;
  rxDoneAt_ = kNever;
}

}  // namespace sim
