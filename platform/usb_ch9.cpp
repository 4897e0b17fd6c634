#include "platform/usb_ch9.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace usblab::ch9 {

Setup Setup::From(const std::uint8_t b[8]) {
  return {b[0], b[1], static_cast<std::uint16_t>(b[2] | b[3] << 8),
          static_cast<std::uint16_t>(b[4] | b[5] << 8), static_cast<std::uint16_t>(b[6] | b[7] << 8)};
}

std::array<std::uint8_t, 8> Setup::Bytes() const {
  return {requestType,
          request,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8)};
}

std::optional<Configuration> Configuration::Parse(const std::uint8_t* d, std::size_t size) {
  if (size < 9 || d[0] < 9 || d[1] != kConfigDescriptor) return std::nullopt;
  Configuration c;
  c.interfaces = d[4];
  c.value = d[5];
  c.name = d[6];
  c.attributes = d[7];
  c.maxPower = d[8];
  Interface* current = nullptr;
  for (std::size_t at = d[0]; at + 2 <= size && d[at] >= 2 && at + d[at] <= size; at += d[at]) {
    const std::uint8_t* p = d + at;
    if (p[1] == kInterfaceDescriptor && p[0] >= 9) {
      c.settings.push_back({p[2], p[3], p[5], p[6], p[7], p[8], {}});
      current = &c.settings.back();
    } else if (p[1] == kEndpointDescriptor && p[0] >= 7 && current) {
      current->endpoints.push_back({p[2], p[3], static_cast<std::uint16_t>(p[4] | p[5] << 8), p[6]});
    }
  }
  return c;
}

const Interface* Configuration::Setting(std::uint8_t interface, std::uint8_t alternate) const {
  for (const Interface& i : settings)
    if (i.number == interface && i.alternate == alternate) return &i;
  return nullptr;
}

std::optional<Endpoint> Configuration::EndpointOf(std::uint8_t interface, std::uint8_t alternate,
                                                  std::uint8_t address) const {
  if (const Interface* i = Setting(interface, alternate))
    for (const Endpoint& e : i->endpoints)
      if (e.address == address) return e;
  return std::nullopt;
}

int Errno(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_GEN_FAILURE: return EPIPE;         // the device stalled the request
    case ERROR_SEM_TIMEOUT: return ETIMEDOUT;     // it never took or gave the data
    case ERROR_MORE_DATA: return EOVERFLOW;       // it sent more than the buffer holds (babble)
    case ERROR_IO_DEVICE: return EPROTO;          // no handshake at all
    case ERROR_DEV_NOT_EXIST: return ENODEV;      // gone from the bus
    case ERROR_FILE_NOT_FOUND: return ENODEV;     // no device there to begin with
    case ERROR_INVALID_PARAMETER: return EINVAL;  // refused before reaching the bus
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_BUSY: return EBUSY;                // another program's job holds the 8051
    default: {
      static std::atomic<bool> told{false};
      if (!told.exchange(true))
        std::fprintf(stderr, "usblab: driver error %lu has no errno of its own; programs see EIO\n",
                     static_cast<unsigned long>(error));
      return EIO;
    }
  }
}

}  // namespace usblab::ch9
