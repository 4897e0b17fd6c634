#include "board/hold.h"

#include "contract/ezusb_regs.h"
#include "platform/ezusb_wire.h"
#include "platform/usb_ch9.h"

namespace board {

using usblab::board_wire::Kind;
using usblab::board_wire::Request;

bool Hold::WritesChip(const Request& r) {
  namespace ch9 = usblab::ch9;
  return r.kind == Kind::Control && (r.requestType & ch9::kDirIn) == 0 &&
         (r.requestType & ch9::kTypeMask) == ch9::kTypeVendor &&
         r.request == ezusb_wire::VendorRequestRamAccess;
}

bool Hold::HoldsCpu(const Request& r) {
  if (!WritesChip(r) || r.data.empty()) return false;
  // A block that covers CPUCS counts by its byte there.
  const std::uint32_t first = r.value, at = ezusb::CPUCS;
  return at >= first && at - first < r.data.size() && (r.data[at - first] & CPUCS_8051RES);
}

bool Hold::Admit(Holding& who, const Request& request, std::uint64_t nowMicros) {
  if (holder_ == &who) {
    // Only its writes keep the hold: a program that goes on reading or
    // polling its pipes (a USB program after fxload) holds nothing.
    if (WritesChip(request)) lastMicros_ = nowMicros;
    return true;
  }
  if (!WritesChip(request)) return true;
  if (holder_) {
    if (nowMicros - lastMicros_ < kLeaseMicros) return false;
    holder_->displaced = true;  // silent too long: this write goes between its requests
    holder_ = nullptr;
  }
  if (HoldsCpu(request)) {
    holder_ = &who;
    lastMicros_ = nowMicros;
  }
  return true;
}

bool Hold::Release(Holding& who) {
  if (holder_ == &who) holder_ = nullptr;
  const bool displaced = who.displaced;
  who.displaced = false;
  return displaced;
}

void Hold::Left(const Holding& who) {
  if (holder_ == &who) holder_ = nullptr;
}

}  // namespace board
