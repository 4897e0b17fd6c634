/*
 * Models the register side of a USB device's control endpoint together with its bus connection
 * state. Firmware reaches it through Read and Write, the simulated host through HostSetup, HostIn
 * and HostOut, and both sides meet in the busy, stall and handshake flags. Firmware arms a buffer
 * by writing its byte count, the host call then moves the data, clears the busy flag and raises
 * the endpoint interrupt. Connection changes go through PullUpChanged, which restarts frame
 * numbering.
 */
#include "sim/chip/usb_control.h"

#include <algorithm>

namespace sim {

std::uint8_t UsbControl::Read(std::uint16_t address, Cycles now) {
  if (address >= ezusb::OUT0BUF && address < ezusb::OUT0BUF + 64) return out0_[address - ezusb::OUT0BUF];
  if (address >= ezusb::IN0BUF && address < ezusb::IN0BUF + 64) return in0_[address - ezusb::IN0BUF];
  if (address >= EZUSB_SETUPDAT && address < EZUSB_SETUPDAT + 8) return setup_[address - EZUSB_SETUPDAT];
  // Counts whole frames since framesFrom_ and wraps after 2047 to fit 11 bits, so 2049 elapsed
  // frames read as 1. It gives 0 while unplugged or before the first frame.
  const auto frame = [&] {
    return Plugged() && now >= framesFrom_ ? (now - framesFrom_) / kFrameCycles & 0x7FF : 0;
  };
  switch (address) {
    case ezusb::EP0CS:
      return static_cast<std::uint8_t>((stall_ ? EP0CS_EP0STALL : 0) | (hsnak_ ? EP0CS_HSNAK : 0) |
                                       (inBusy_ ? EP0CS_IN0BSY : 0) | (outBusy_ ? EP0CS_OUT0BSY : 0));
    case ezusb::IN0BC: return in0Count_;
    case ezusb::OUT0BC: return out0Count_;
    case ezusb::SUDPTRH: return sudptrHigh_;
    case ezusb::SUDPTRL: return sudptrLow_;
    case ezusb::USBCS: return usbcs_;
    case ezusb::TOGCTL: return toggles_;
    case ezusb::USBFRAMEL: return static_cast<std::uint8_t>(frame());
    case ezusb::USBFRAMEH: return static_cast<std::uint8_t>(frame() >> 8);
    case ezusb::FNADDR: return address_;
    case ezusb::USBPAIR: return pairing_;
    case ezusb::IN07VAL: return inValid_;
    case ezusb::OUT07VAL: return outValid_;
    default: return 0xFF;  // the reserved addresses between them
  }
}

void UsbControl::Write(std::uint16_t address, std::uint8_t value, Cycles now) {
  if (address >= ezusb::OUT0BUF && address < ezusb::OUT0BUF + 64) {
    out0_[address - ezusb::OUT0BUF] = value;
    return;
  }
  if (address >= ezusb::IN0BUF && address < ezusb::IN0BUF + 64) {
    in0_[address - ezusb::IN0BUF] = value;
    return;
  }
  switch (address) {
    case ezusb::EP0CS:
      // The stall flag follows the written bit both ways, so acknowledging HSNAK with the stall
      // bit clear also drops a stall.
      stall_ = value & EP0CS_EP0STALL;
      if (value & EP0CS_HSNAK) hsnak_ = false;  // the status stage may complete
      break;
    case ezusb::IN0BC:
      // The cap keeps HostIn within the 64-byte buffer; a count of 0 still arms an empty packet.
      in0Count_ = std::min<std::uint8_t>(value, 64);
      inBusy_ = true;
      break;
    case ezusb::OUT0BC:
      outBusy_ = true;  // any write arms OUT0BUF for the next packet
      break;
    case ezusb::SUDPTRH: sudptrHigh_ = value; break;
    // Only the low byte's write latches the pointer, so the high byte must come first: 0x1F then
    // 0x40 gives 0x1F40.
    case ezusb::SUDPTRL:
      sudptrLow_ = value;
      descriptor_ = static_cast<std::uint16_t>(sudptrHigh_ << 8 | sudptrLow_);
      break;
    case ezusb::USBCS: {
      // Taken before usbcs_ changes, since PullUpChanged needs the old state to detect an edge.
      const bool wasPlugged = Plugged();
      const std::uint8_t kept = usbcs_ & USBCS_WAKESRC & ~value;  // WAKESRC: write 1 to clear
      usbcs_ = static_cast<std::uint8_t>(kept | (value & (USBCS_DISCON | USBCS_DISCOE | USBCS_RENUM |
                                                          USBCS_SIGRSUME)));
      PullUpChanged(wasPlugged, now);
      break;
    }
    case ezusb::TOGCTL: toggles_ = value; break;
    case ezusb::USBPAIR: pairing_ = value; break;
    case ezusb::IN07VAL: inValid_ = value; break;
    case ezusb::OUT07VAL: outValid_ = value; break;
    default: break;  // SETUPDAT, the frame number and FNADDR are the core's
  }
}

void UsbControl::PullUpChanged(bool wasPlugged, Cycles now) {
  if (wasPlugged == Plugged()) return;
  if (Plugged()) {
    // Plugged in again: the host sees a new device, resets the bus and
    // enumerates it, and the frames begin again.
    ++pluggings_;
    address_ = 0;
    // The same start time goes to the bus callback below, keeping frame numbers in step with the
    // SOFs.
    framesFrom_ = now + kFrameCycles;
    irq_.usb(USBIRQ_URES);
  }
  irq_.bus(Plugged(), now + kFrameCycles);
}

void UsbControl::HostSetup(const std::uint8_t setup[8]) {
  std::copy_n(setup, 8, setup_.begin());
  stall_ = false;
  hsnak_ = true;
  inBusy_ = outBusy_ = false;
  descriptor_.reset();
  irq_.usb(USBIRQ_SUTOK);
  irq_.usb(USBIRQ_SUDAV);
}

// Returns the armed length even when room cuts the copy short: 64 armed with room for 18 copies 18
// and returns 64.
std::size_t UsbControl::HostIn(std::uint8_t* out, std::size_t room) {
  const std::size_t n = std::min<std::size_t>(in0Count_, room);
  std::copy_n(in0_.begin(), n, out);
  inBusy_ = false;
  irq_.endpoint0(true);
  return in0Count_;
}

void UsbControl::HostOut(const std::uint8_t* data, std::size_t count) {
  count = std::min<std::size_t>(count, 64);
  std::copy_n(data, count, out0_.begin());
  out0Count_ = static_cast<std::uint8_t>(count);
  outBusy_ = false;
  irq_.endpoint0(false);
}

void UsbControl::Reset() {
  // Assigned directly, without PullUpChanged, so a reset raises no interrupt and counts no
  // plugging.
  usbcs_ = USBCS_DISCOE;
  pluggings_ = 0;
  framesFrom_ = 0;
  setup_ = {};
  in0_ = {};
  out0_ = {};
  in0Count_ = out0Count_ = 0;
  stall_ = hsnak_ = inBusy_ = outBusy_ = false;
  sudptrHigh_ = sudptrLow_ = 0;
  descriptor_.reset();
  toggles_ = address_ = pairing_ = 0;
  inValid_ = kInValidReset;
  outValid_ = kOutValidReset;
}

}  // namespace sim
