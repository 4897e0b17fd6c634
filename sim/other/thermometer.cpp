#include "sim/other/thermometer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "sim/board/board_config.h"

namespace sim {

Signal ThermometerDevice::FromUser() { return From(BoardConfig::User()); }

Signal ThermometerDevice::From(const BoardConfig& config) {
  // From absolute zero to 1000 °C: the reading's hundredths fit its 32 bits with room to spare.
  return config.SignalSetting("thermometer.celsius", "dc 21.5", -273.15, 1000.0);
}

DWORD ThermometerDevice::Open(HANDLE handle, DWORD, DWORD flags) {
  flags_[handle] = flags;
  return ERROR_SUCCESS;
}

void ThermometerDevice::Reading(std::uint8_t* out, DWORD cap, DWORD& returned) {
  const double seconds = static_cast<double>(usblab::NowMicros() - startMicros_) / 1e6;
  const auto hundredths = static_cast<std::int32_t>(std::lround(celsius_.Volts(seconds) * 100.0));
  const auto bits = static_cast<std::uint32_t>(hundredths);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                 static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  returned = std::min<DWORD>(4, cap);
  if (out) std::copy_n(bytes, returned, out);
}

DWORD ThermometerDevice::Ioctl(const usblab::DeviceRequest& r, DWORD& returned) {
  if (!started_) started_ = true, startMicros_ = usblab::NowMicros();
  // A request left pending on this handle completes now.
  if (auto it = pending_.find(r.handle); it != pending_.end()) {
    DWORD ignored = 0;
    Reading(it->second.out, it->second.cap, ignored);
    pending_.erase(it);
  }
  switch (r.code) {
    case 4:
      Reading(r.out, r.outCap, returned);
      return ERROR_SUCCESS;
    case 8:
      if (flags_[r.handle] & FILE_FLAG_OVERLAPPED) {
        pending_[r.handle] = {r.out, r.outCap};
        return ERROR_IO_PENDING;
      }
      Reading(r.out, r.outCap, returned);
      return ERROR_SUCCESS;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

void ThermometerDevice::Close(HANDLE handle) {
  pending_.erase(handle);  // closing a handle cancels what it left pending
  flags_.erase(handle);
}

void ThermometerDevice::Cancel(HANDLE handle) { pending_.erase(handle); }

}  // namespace sim
