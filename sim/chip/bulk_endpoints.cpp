/*
 * The 8051's register accesses and the host's packets meet here. They hand a buffer over through
 * the BSY bit in its cs byte: a byte-count write sets it, and a packet that goes through clears it
 * and sets the endpoint's request bit. The request and enable masks together decide when the
 * interrupt callback runs. SOF and suspend have no timer of their own; Frames works them out from
 * board time, so code that depends on them calls it first.
 */
#include "sim/chip/bulk_endpoints.h"

#include <algorithm>

#include "contract/ezusb_regs.h"

namespace sim {

namespace {

// Which endpoint's buffer an address falls in: n (1..7) and IN or OUT; 0 for none.
int BufferOf(std::uint16_t address, bool& in, std::size_t& offset) {
  // n = 1 gives IN at 0x7E80..0x7EBF and OUT at 0x7E40..0x7E7F; n = 7 ends the range with OUT at
  // 0x7B40. The two outputs are set only on a match, so callers test the result first.
  for (int n = 1; n <= 7; ++n) {
    const std::uint16_t inBuf = static_cast<std::uint16_t>(0x7F00 - 0x80 * n);
    if (address >= inBuf && address < inBuf + 64) {
      in = true, offset = address - inBuf;
      return n;
    }
    if (address >= inBuf - 0x40 && address < inBuf) {
      in = false, offset = address - (inBuf - 0x40);
      return n;
    }
  }
  return 0;
}

}  // namespace

std::uint8_t BulkEndpoints::Read(std::uint16_t address, Cycles now) {
  bool in = false;
  std::size_t offset = 0;
  if (const int n = BufferOf(address, in, offset)) return (in ? in_ : out_)[n].buffer[offset];
  if (address >= 0x7FB6 && address <= 0x7FC3) {
    // Two registers per endpoint, CS at the even address: 0x7FB6 and 0x7FB7 both give index 1,
    // 0x7FC3 gives 7.
    const Endpoint& e = in_[(address - 0x7FB4) / 2];
    return address % 2 == 0 ? e.cs : e.bc;
  }
  if (address >= 0x7FC6 && address <= 0x7FD3) {
    const Endpoint& e = out_[(address - 0x7FC4) / 2];
    return address % 2 == 0 ? e.cs : e.bc;
  }
  if (address == ezusb::USBIRQ || address == ezusb::IVEC) Frames(now);
  switch (address) {
    case ezusb::IVEC:
      for (int bit = 0; bit < 5; ++bit)
        if (usbIrq_ & usbIen_ & (1 << bit)) return static_cast<std::uint8_t>(4 * bit);
      for (int n = 0; n < 8; ++n) {
        // Lower numbers win, and IN goes before OUT: for n = 2 the codes are 0x28 and 0x2C.
        if (inIrq_ & inIen_ & (1 << n)) return static_cast<std::uint8_t>(0x18 + 8 * n);
        if (outIrq_ & outIen_ & (1 << n)) return static_cast<std::uint8_t>(0x1C + 8 * n);
      }
      // SUDAV has the code 0 too, so a 0 alone does not tell it from nothing pending.
      return 0;
    case ezusb::IN07IRQ: return inIrq_;
    case ezusb::OUT07IRQ: return outIrq_;
    case ezusb::USBIRQ: return usbIrq_;
    case ezusb::IN07IEN: return inIen_;
    case ezusb::OUT07IEN: return outIen_;
    case ezusb::USBIEN: return usbIen_;
    case ezusb::USBBAV: return usbBav_;
    default: return 0xFF;
  }
}

void BulkEndpoints::Write(std::uint16_t address, std::uint8_t value, Cycles) {
  bool in = false;
  std::size_t offset = 0;
  if (const int n = BufferOf(address, in, offset)) {
    (in ? in_ : out_)[n].buffer[offset] = value;
    return;
  }
  if (address >= 0x7FB6 && address <= 0x7FC3) {
    Endpoint& e = in_[(address - 0x7FB4) / 2];
    if (address % 2 == 0) {
      // BSY reads the endpoint's state; writing 1 to it disarms.
      if (value & EPCS_BSY) e.cs &= static_cast<std::uint8_t>(~EPCS_BSY);
      // STL is taken from the value as it stands, so a write without it ends a stall; BSY can be
      // cleared here but not set.
      e.cs = static_cast<std::uint8_t>((e.cs & EPCS_BSY) | (value & EPCS_STL));
    } else {
      // Capped at the buffer's size, which keeps HostIn's copy inside the buffer.
      e.bc = std::min<std::uint8_t>(value, 64);
      e.cs |= EPCS_BSY;  // armed
    }
    return;
  }
  if (address >= 0x7FC6 && address <= 0x7FD3) {
    Endpoint& e = out_[(address - 0x7FC4) / 2];
    if (address % 2 == 0) {
      e.cs = static_cast<std::uint8_t>((e.cs & EPCS_BSY) | (value & EPCS_STL));
    } else {
      e.cs |= EPCS_BSY;  // any write re-arms
    }
    return;
  }
  switch (address) {
    case ezusb::IN07IRQ: inIrq_ &= static_cast<std::uint8_t>(~value); break;
    case ezusb::OUT07IRQ: outIrq_ &= static_cast<std::uint8_t>(~value); break;
    case ezusb::USBIRQ: usbIrq_ &= static_cast<std::uint8_t>(~value); break;
    case ezusb::IN07IEN: inIen_ = value; break;
    case ezusb::OUT07IEN: outIen_ = value; break;
    case ezusb::USBIEN: usbIen_ = value; break;
    case ezusb::USBBAV: usbBav_ = value; return;
    default: return;
  }
  // A request still pending (or one just enabled) is asked for again.
  if (AnyPending()) interrupt_();
}

void BulkEndpoints::RaiseUsb(std::uint8_t bit) {
  usbIrq_ |= bit;
  if (usbIen_ & bit) interrupt_();
}

void BulkEndpoints::Bus(bool plugged, Cycles firstFrame) {
  plugged_ = plugged;
  suspended_ = false;
  nextSof_ = firstFrame;
  idleAt_ = firstFrame + kIdleCycles;
}

void BulkEndpoints::HostActive(Cycles now) {
  // Frames and a suspend due before this request are settled against the old idle deadline; moving
  // it first would fill the silent gap with SOFs.
  Frames(now);
  idleAt_ = std::max(idleAt_, now + kIdleCycles);
  if (suspended_) {
    suspended_ = false;  // resumed: the frames go on from the next one
    // Rounds up to whole frames to keep their phase: with nextSof_ at 1 ms and now at 5.5 ms, the
    // next is at 6 ms.
    if (nextSof_ < now) nextSof_ += (now - nextSof_ + kFrameCycles - 1) / kFrameCycles * kFrameCycles;
  }
}

void BulkEndpoints::Frames(Cycles now) {
  if (!plugged_) return;
  const Cycles end = std::min(now, idleAt_);  // no SOF while the bus idles
  if (nextSof_ <= end) {
    // However many frames passed, SOF is one bit, so it is raised once: nextSof_ at 1 ms and end
    // at 3.5 ms gives 4 ms.
    nextSof_ += ((end - nextSof_) / kFrameCycles + 1) * kFrameCycles;
    RaiseUsb(USBIRQ_SOF);
  }
  if (!suspended_ && now >= idleAt_ + kSuspendCycles) {
    // Keeps SUSP to one request per idle spell, until HostActive, Bus or Reset clears the flag.
    suspended_ = true;
    RaiseUsb(USBIRQ_SUSP);
  }
}

Cycles BulkEndpoints::NextEvent() const {
  // Only where an interrupt is enabled: a program polling USBIRQ reads it live.
  if (!plugged_) return kNever;
  Cycles next = kNever;
  if ((usbIen_ & USBIRQ_SOF) && nextSof_ <= idleAt_) next = nextSof_;
  if ((usbIen_ & USBIRQ_SUSP) && !suspended_) next = std::min(next, idleAt_ + kSuspendCycles);
  return next;
}

void BulkEndpoints::Raise(std::uint8_t& irq, std::uint8_t enable, int n) {
  irq |= static_cast<std::uint8_t>(1 << n);
  if (enable & (1 << n)) interrupt_();
}

BulkEndpoints::Handshake BulkEndpoints::HostOut(int n, const std::uint8_t* data, std::size_t count) {
  Endpoint& e = out_[n];
  // A stall is answered before BSY is looked at, armed or not. Neither refusal changes anything,
  // so the same packet can be offered again.
  if (e.cs & EPCS_STL) return Handshake::Stall;
  if (!(e.cs & EPCS_BSY)) return Handshake::Nak;
  count = std::min<std::size_t>(count, 64);
  std::copy(data, data + count, e.buffer.begin());
  e.bc = static_cast<std::uint8_t>(count);
  e.cs &= static_cast<std::uint8_t>(~EPCS_BSY);
  Raise(outIrq_, outIen_, n);
  return Handshake::Ack;
}

BulkEndpoints::Packet BulkEndpoints::HostIn(int n, std::uint8_t* out, std::size_t capacity) {
  Endpoint& e = in_[n];
  if (e.cs & EPCS_STL) return {Handshake::Stall, 0};
  if (!(e.cs & EPCS_BSY)) return {Handshake::Nak, 0};
  const std::size_t count = std::min<std::size_t>(e.bc, capacity);
  std::copy(e.buffer.begin(), e.buffer.begin() + static_cast<std::ptrdiff_t>(count), out);
  e.cs &= static_cast<std::uint8_t>(~EPCS_BSY);
  Raise(inIrq_, inIen_, n);
  // bc still holds the armed count: 64 with room for 10 gives Overrun and 10 bytes.
  return {e.bc > capacity ? Handshake::Overrun : Handshake::Ack, count};
}

bool BulkEndpoints::Halted(std::uint8_t address) const {
  const auto& e = (address & 0x80) ? in_ : out_;
  return e[address & 7].cs & EPCS_STL;
}

void BulkEndpoints::SetHalted(std::uint8_t address, bool halted) {
  auto& e = ((address & 0x80) ? in_ : out_)[address & 7];
  e.cs = static_cast<std::uint8_t>(halted ? e.cs | EPCS_STL : e.cs & ~EPCS_STL);
}

void BulkEndpoints::CpuReleased(Cycles) {
  for (int n = 1; n <= 7; ++n) {
    out_[n].cs |= EPCS_BSY;  // OUT endpoints armed as the 8051 leaves reset
    in_[n].cs &= static_cast<std::uint8_t>(~EPCS_BSY);
  }
}

void BulkEndpoints::Reset() {
  in_ = {};
  out_ = {};
  inIrq_ = outIrq_ = usbIrq_ = inIen_ = outIen_ = usbIen_ = usbBav_ = 0;
  plugged_ = true;
  suspended_ = false;
  nextSof_ = kFrameCycles;
  idleAt_ = kIdleCycles;
}

}  // namespace sim
