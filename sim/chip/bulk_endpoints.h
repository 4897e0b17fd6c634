// The chip's bulk endpoints 1..7 (TRM 6.2-6.5, 6.13, 9.2, 12.11, 12.13): a
// 64-byte buffer each way (INnBUF at 0x7F00 - 0x80 n, OUTnBUF 0x40 below it),
// control/status and byte-count registers (INnCS/INnBC at 0x7FB4 + 2n,
// OUTnCS/OUTnBC at 0x7FC4 + 2n) and the USB interrupt registers.
//
// - IN: the 8051 fills INnBUF and writes the byte count (0..64) to INnBC,
//   which arms the endpoint (BSY = 1). The host's IN token takes the packet:
//   BSY = 0, bit n of IN07IRQ set. Writing 1 to BSY disarms an armed endpoint.
// - OUT: armed (BSY = 1) when the 8051 leaves reset. A packet from the host
//   lands in OUTnBUF with its count in OUTnBC: BSY = 0, bit n of OUT07IRQ set.
//   Any write to OUTnBC re-arms the endpoint. While it is not armed the host's
//   packets are refused (NAKed) and wait.
// - USBIRQ / IN07IRQ / OUT07IRQ: writing 1 to a bit clears it. A bit that
//   becomes set while its enable (USBIEN / IN07IEN / OUT07IEN) is set
//   requests INT2 (EXIF.4); so does enabling a bit already set, and clearing
//   one while another enabled one stays set (the core asks again for every
//   request still pending, TRM chapter 9, so a handler that clears EXIF.4 and
//   then the bit it served is called again for the rest). IVEC (TRM Table 9-2) gives
//   the highest-priority pending source: SUDAV 0x00, SOF 0x04, SUTOK 0x08,
//   SUSPEND 0x0C, USBRESET 0x10, then EPn-IN 0x18 + 8n, EPn-OUT 0x1C + 8n, in
//   that order; 0 when none is. With USBBAV.AVEN set the chip puts IVEC in
//   place of the code byte at 0x45 as the 8051 takes INT2, so the LJMP there
//   lands in a jump table (autovectoring, TRM chapter 9).
// - STL (bit 0 of a CS register) stalls the endpoint: the host's transfers to
//   or from it fail (a STALL handshake) until the 8051 clears it; the packet
//   armed stays.
// - A packet longer than the host's buffer is an overrun (babble): the
//   endpoint has sent it (BSY = 0, its request set), and the host's transfer
//   fails with the bytes that fit.
// - SOF is set every 1 ms while the chip is plugged in and the host uses the
//   bus. The host here suspends a device it has made no request of for 2 s
//   (as Linux's autosuspend does): the SOFs stop, and 3 ms of idle bus later
//   the chip sets SUSP. The next request resumes the frames. URES comes when
//   the firmware plugs the chip in again (sim/chip/usb_control.h).
// Endpoint 0 lives in sim/chip/usb_control.h and sets its requests here.
// The board shows the buffers a second time at 0x1B40 (EZUSB_BUFFER_MIRROR).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"

namespace sim {

// One frame of the full-speed bus: 1 ms.
inline constexpr Cycles kFrameCycles = 1000 * kCyclesPerMicro;

class BulkEndpoints : public Peripheral {
 public:
  // The buffers of endpoints 1..7, the USB interrupt registers, INnCS..OUT7BC.
  static constexpr AddressRange kRegisters[] = {
      {0x7B40, ezusb::OUT0BUF - 1}, {ezusb::IVEC, ezusb::USBBAV}, {ezusb::IN1CS, 0x7FD3 /* OUT7BC */}};
  // The host suspends a device after this long with no request; the chip
  // sees the bus idle 3 ms later.
  static constexpr Cycles kIdleCycles = 2'000'000 * kCyclesPerMicro;
  static constexpr Cycles kSuspendCycles = 3'000 * kCyclesPerMicro;

  // The 8051 interrupt it requests: INT2, the USB interrupt (TRM 9.1).
  static constexpr int kInterrupt = 2;
  // `interrupt` is called when an enabled source becomes pending (INT2).
  explicit BulkEndpoints(std::function<void()> interrupt) : interrupt_(std::move(interrupt)) {}
  std::uint8_t Read(std::uint16_t address, Cycles now) override;
  void Write(std::uint16_t address, std::uint8_t value, Cycles now) override;
  void Reset() override;
  void CpuReleased(Cycles now) override;
  void Advance(Cycles now) override { Frames(now); }
  Cycles NextEvent() const override;
  // USBBAV.AVEN set: the value IVEC gives (the byte the chip puts at 0x45 as
  // the 8051 takes INT2); -1 otherwise.
  int AutoVector() { return (usbBav_ & 0x01) ? Read(ezusb::IVEC, 0) : -1; }
  // Only the host's packets (between the core's runs) and the 8051's writes
  // change them; but the frames set SOF (and SUSP) as board time passes.
  bool SteadyRead(std::uint16_t address) const override {
    return address != ezusb::USBIRQ && address != ezusb::IVEC;
  }

  // Endpoint 0's side (sim/chip/usb_control.h): a USBIRQ bit, or bit 0 of
  // IN07IRQ (`in`) or OUT07IRQ, becomes set.
  void RaiseUsb(std::uint8_t bit);
  void RaiseEndpoint0(bool in) { Raise(in ? inIrq_ : outIrq_, in ? inIen_ : outIen_, 0); }
  // The chip was plugged in (the first SOF at `firstFrame`) or unplugged.
  void Bus(bool plugged, Cycles firstFrame);
  // The host made a request at `now`: the bus is busy (and resumes if it was suspended).
  void HostActive(Cycles now);

  // The host's side: what became of a packet the host sent or asked for.
  // Nak: not armed, the packet waits; Silent: no answer at all (the endpoint
  // is not valid, IN07VAL/OUT07VAL).
  enum class Handshake { Nak, Ack, Stall, Overrun, Silent };
  struct Packet {
    Handshake handshake = Handshake::Nak;
    std::size_t count = 0;  // bytes moved
  };
  // A packet of up to 64 bytes to OUT endpoint `n`.
  Handshake HostOut(int n, const std::uint8_t* data, std::size_t count);
  // A packet from IN endpoint `n` into `out` (at most `capacity` bytes).
  Packet HostIn(int n, std::uint8_t* out, std::size_t capacity);
  // The STL bit of endpoint `address` (1..7, bit 7 for IN), as the chip's core
  // reads and writes it for the host's GET_STATUS and SET_FEATURE /
  // CLEAR_FEATURE (ENDPOINT_HALT) while it answers endpoint 0 itself.
  bool Halted(std::uint8_t address) const;
  void SetHalted(std::uint8_t address, bool halted);

 private:
  struct Endpoint {
    std::array<std::uint8_t, 64> buffer{};
    std::uint8_t cs = 0, bc = 0;
  };
  void Raise(std::uint8_t& irq, std::uint8_t enable, int n);
  void Frames(Cycles now);  // the SOFs and the suspend due by `now`
  bool AnyPending() const {
    return (usbIrq_ & usbIen_ & 0x1F) || (inIrq_ & inIen_) || (outIrq_ & outIen_);
  }

  std::function<void()> interrupt_;
  std::array<Endpoint, 8> in_{}, out_{};
  std::uint8_t inIrq_ = 0, outIrq_ = 0, usbIrq_ = 0, inIen_ = 0, outIen_ = 0, usbIen_ = 0,
               usbBav_ = 0;
  bool plugged_ = true, suspended_ = false;
  Cycles nextSof_ = kFrameCycles, idleAt_ = kIdleCycles;
};

}  // namespace sim
