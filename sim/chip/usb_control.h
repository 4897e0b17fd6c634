// The chip's USB control: endpoint 0 with its set-up data, USBCS, the
// endpoints' valid bits and the frame number (TRM 5.4-5.9, 7.3, 12.12).
//
// - Endpoint 0 (TRM 7.3, 12.12): while USBCS.RENUM = 0 the chip's own core
//   answers every request (sim/chip/ezusb_bus.h). With RENUM = 1 the core
//   still answers SET_ADDRESS and the vendor request 0xA0; every other SETUP
//   lands in SETUPDAT (0x7FE8-0x7FEF) and sets SUTOK and SUDAV in USBIRQ, and
//   the firmware serves it:
//   - an IN data stage by packets it writes to IN0BUF and arms by writing
//     their length to IN0BC (EP0CS.IN0BSY reads 1 until the host takes one),
//     or by writing a descriptor's address to SUDPTRH then SUDPTRL: the core
//     sends that descriptor from RAM itself, as long as its length field says
//     (wTotalLength for a configuration), at most what the host asked;
//   - an OUT data stage by arming OUT0BUF with any write to OUT0BC for each
//     packet (OUT0BSY reads 1 while armed); the host's packet then lands
//     there with its length in OUT0BC;
//   - each packet the host takes or gives sets bit 0 of IN07IRQ or OUT07IRQ.
//   The status stage waits while EP0CS.HSNAK is 1: the core sets it at each
//   SETUP, the firmware writes 1 to it when done. EP0STALL stalls the
//   request; the core clears it at the next SETUP.
// - USBCS (TRM 5.9): the pull-up on D+ is on while DISCOE = 1 and DISCON = 0
//   (the reset value 0x04). Turning it off unplugs the chip from the bus;
//   turning it on again plugs it in: the host resets the bus (USBIRQ.URES)
//   and enumerates the device anew, with the firmware's descriptors where
//   RENUM is 1 (ReNumeration). WAKESRC clears when written with 1.
// - IN07VAL / OUT07VAL (TRM 12.12): bit n set, endpoint n answers the host's
//   tokens; an endpoint whose bit is clear does not answer at all. Reset
//   values 0x57 (IN 0, 1, 2, 4, 6) and 0x55 (OUT 0, 2, 4, 6).
// - USBFRAMEL/H: the number of the last start of frame, one every 1 ms while
//   the chip is plugged in (sim/chip/bulk_endpoints.h raises SOF); FNADDR the
//   address the host gave with SET_ADDRESS. TOGCTL and USBPAIR hold what is
//   written (data toggles and paired endpoints are not modelled).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"
#include "sim/chip/bulk_endpoints.h"  // kFrameCycles

namespace sim {

class UsbControl : public Peripheral {
 public:
  // OUT0BUF and IN0BUF, EP0CS and IN0BC, OUT0BC, SUDPTRH..OUT07VAL, SETUPDAT.
  static constexpr AddressRange kRegisters[] = {{ezusb::OUT0BUF, ezusb::IN0BUF + 63},
                                                {ezusb::EP0CS, ezusb::IN0BC},
                                                {ezusb::OUT0BC, ezusb::OUT0BC},
                                                {ezusb::SUDPTRH, ezusb::OUT07VAL},
                                                {EZUSB_SETUPDAT, EZUSB_SETUPDAT + 7}};
  static constexpr std::uint8_t kInValidReset = 0x57, kOutValidReset = 0x55;

  // What the block asks of the USB interrupt registers (sim/chip/bulk_endpoints.h):
  // set a USBIRQ bit, or bit 0 of IN07IRQ (`in`) or OUT07IRQ; and the bus
  // being plugged in (the SOFs begin at `now`) or unplugged.
  struct Interrupts {
    std::function<void(std::uint8_t usbIrqBit)> usb;
    std::function<void(bool in)> endpoint0;
    std::function<void(bool plugged, Cycles now)> bus;
  };
  explicit UsbControl(Interrupts interrupts) : irq_(std::move(interrupts)) {}

  std::uint8_t Read(std::uint16_t address, Cycles now) override;
  void Write(std::uint16_t address, std::uint8_t value, Cycles now) override;
  void Reset() override;
  // The frame number moves with board time; the rest only with accesses.
  bool SteadyRead(std::uint16_t address) const override {
    return address != ezusb::USBFRAMEL && address != ezusb::USBFRAMEH;
  }

  // The bus side.
  bool Plugged() const { return (usbcs_ & (USBCS_DISCOE | USBCS_DISCON)) == USBCS_DISCOE; }
  // Counts the times the firmware plugged the chip in again.
  unsigned Pluggings() const { return pluggings_; }
  bool Renumerated() const { return usbcs_ & USBCS_RENUM; }
  // The boot loader's doing (TRM 5.8): the firmware it loaded answers endpoint 0.
  void SetRenumerated() { usbcs_ |= USBCS_RENUM; }
  bool Valid(std::uint8_t endpoint) const {
    return ((endpoint & 0x80) ? inValid_ : outValid_) & (1u << (endpoint & 7));
  }
  void SetAddress(std::uint8_t address) { address_ = address & 0x7F; }
  std::uint8_t Address() const { return address_; }

  // A SETUP for the firmware: SETUPDAT, EP0CS, SUTOK and SUDAV as the chip sets them.
  void HostSetup(const std::uint8_t setup[8]);
  bool Stalled() const { return stall_; }
  bool StatusHeld() const { return hsnak_; }  // HSNAK: the status stage waits
  bool InArmed() const { return inBusy_; }
  bool OutArmed() const { return outBusy_; }
  // The descriptor SUDPTR points the core at, until the host has taken it.
  std::optional<std::uint16_t> Descriptor() const { return descriptor_; }
  void DescriptorSent() { descriptor_.reset(); }
  // The host takes the packet armed in IN0BUF (at most `room` bytes of it):
  // its length; or gives a packet to the armed OUT0BUF.
  std::size_t HostIn(std::uint8_t* out, std::size_t room);
  void HostOut(const std::uint8_t* data, std::size_t count);

 private:
  void PullUpChanged(bool wasPlugged, Cycles now);

  Interrupts irq_;
  std::uint8_t usbcs_ = USBCS_DISCOE;
  unsigned pluggings_ = 0;
  Cycles framesFrom_ = 0;  // board time of the first SOF since the last plug-in
  std::array<std::uint8_t, 8> setup_{};
  std::array<std::uint8_t, 64> in0_{}, out0_{};
  std::uint8_t in0Count_ = 0, out0Count_ = 0;
  bool stall_ = false, hsnak_ = false, inBusy_ = false, outBusy_ = false;
  std::uint8_t sudptrHigh_ = 0, sudptrLow_ = 0;
  std::optional<std::uint16_t> descriptor_;
  std::uint8_t toggles_ = 0, address_ = 0, pairing_ = 0;
  std::uint8_t inValid_ = kInValidReset, outValid_ = kOutValidReset;
};

}  // namespace sim
