#include "sim/chip/ezusb_bus.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/ezusb_wire.h"
#include "sim/chip/bulk_endpoints.h"

namespace sim {
namespace {

constexpr std::uint8_t kGetDescriptor = 6, kGetConfiguration = 8, kSetConfiguration = 9,
                       kGetInterface = 10, kSetInterface = 11;
constexpr std::uint8_t kDeviceDescriptor = 1, kConfigDescriptor = 2;
constexpr std::uint8_t kTypeMask = 0x60, kStandard = 0x00, kVendor = 0x40;

struct EndpointEntry {
  std::uint8_t address, attributes;
  std::uint16_t maxPacket;
  std::uint8_t interval;
};
constexpr std::uint8_t kIso = 1, kBulk = 2, kInterrupt = 3;

// TRM 5.11, Tables 5-11 to 5-19: the endpoints of alternate setting 1; setting 2
// differs in the packet sizes of the interrupt endpoint and of endpoint 8.
std::vector<EndpointEntry> EndpointsOf(int alternate) {
  const std::uint16_t interruptSize = alternate == 2 ? 64 : 16;
  const std::uint16_t iso8Size = alternate == 2 ? 256 : 16;
  return {{0x81, kInterrupt, interruptSize, 10},
          {0x82, kBulk, 64, 0}, {0x02, kBulk, 64, 0},
          {0x84, kBulk, 64, 0}, {0x04, kBulk, 64, 0},
          {0x86, kBulk, 64, 0}, {0x06, kBulk, 64, 0},
          {0x88, kIso, iso8Size, 1}, {0x08, kIso, iso8Size, 1},
          {0x89, kIso, 16, 1}, {0x09, kIso, 16, 1},
          {0x8A, kIso, 16, 1}, {0x0A, kIso, 16, 1}};
}

template <class Ready>
bool WaitFor(EzUsbBoard& board, Ready ready) {
  for (std::uint64_t waited = 0;; waited += BulkRetryMicros) {
    if (ready()) return true;
    if (waited >= BulkTimeoutMicros) return false;
    board.RunFor(BulkRetryMicros * kCyclesPerMicro);
  }
}

}  // namespace

std::array<std::uint8_t, 18> DeviceDescriptor() {
  return {18,   0x01,        // bLength, DEVICE
          0x00, 0x01,        // USB 1.00
          0xFF, 0xFF, 0xFF,  // vendor-specific class, subclass, protocol
          64,                // endpoint 0 packet size
          0x47, 0x05,        // vendor 0x0547
          0x31, 0x21,        // product 0x2131
          0x01, 0x00,        // device release
          0,    0,    0,     // no strings
          1};                // one configuration
}

std::vector<Pipe> PipesOf(std::uint8_t alternateSetting) {
  std::vector<Pipe> pipes;
  if (alternateSetting == 0 || alternateSetting > 2) return pipes;
  for (const auto& e : EndpointsOf(alternateSetting)) pipes.push_back({e.address, e.attributes == kBulk});
  return pipes;
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
  std::vector<std::uint8_t> d = {9, kConfigDescriptor, 0, 0,  // total length, filled in below
                                 1, 1, 0,                     // 1 interface, value 1, no string
                                 0x80, 50};                   // bus-powered, 100 mA
  for (std::uint8_t alternate = 0; alternate <= 2; ++alternate) {
    const auto endpoints = alternate == 0 ? std::vector<EndpointEntry>{} : EndpointsOf(alternate);
    d.insert(d.end(), {9, 4, 0, alternate, static_cast<std::uint8_t>(endpoints.size()), 0xFF,
                       0xFF, 0xFF, 0});
    for (const auto& e : endpoints)
      d.insert(d.end(), {7, 5, e.address, e.attributes, static_cast<std::uint8_t>(e.maxPacket),
                         static_cast<std::uint8_t>(e.maxPacket >> 8), e.interval});
  }
  d[2] = static_cast<std::uint8_t>(d.size());
  d[3] = static_cast<std::uint8_t>(d.size() >> 8);
  return d;
}

SetupPacket SetupPacket::From(const std::uint8_t b[8]) {
  return {b[0], b[1], static_cast<std::uint16_t>(b[2] | b[3] << 8),
          static_cast<std::uint16_t>(b[4] | b[5] << 8), static_cast<std::uint16_t>(b[6] | b[7] << 8)};
}

std::optional<std::size_t> ControlTransfer(EzUsbBoard& board, const SetupPacket& s,
                                           std::uint8_t* data) {
  const bool in = s.requestType & 0x80;
  auto answer = [&](const std::uint8_t* bytes, std::size_t n) {
    n = std::min<std::size_t>(n, s.length);
    std::copy_n(bytes, n, data);
    return std::optional<std::size_t>(n);
  };
  if ((s.requestType & kTypeMask) == kVendor && s.request == ezusb_wire::VendorRequestRamAccess) {
    if (std::size_t{s.value} + s.length <= RamSize) {  // RAM alone: one copy
      if (in)
        std::copy_n(board.Ram().begin() + s.value, s.length, data);
      else
        std::copy_n(data, s.length, board.Ram().begin() + s.value);
      return s.length;
    }
    for (std::uint16_t i = 0; i < s.length; ++i) {
      const auto address = static_cast<std::uint16_t>(s.value + i);
      if (in)
        data[i] = board.Read(address);
      else
        board.Write(address, data[i]);
    }
    return s.length;
  }
  if ((s.requestType & kTypeMask) != kStandard) return std::nullopt;
  switch (s.request) {
    case kGetDescriptor:
      if (!in) return std::nullopt;
      if (s.value >> 8 == kDeviceDescriptor) {
        const auto d = DeviceDescriptor();
        return answer(d.data(), d.size());
      }
      if (s.value == kConfigDescriptor << 8) {
        const auto d = ConfigurationDescriptor();
        return answer(d.data(), d.size());
      }
      return std::nullopt;
    case kGetConfiguration: {
      const std::uint8_t one = 1;
      return answer(&one, 1);
    }
    case kSetConfiguration:
      return s.value == 1 ? std::optional<std::size_t>(0) : std::nullopt;
    case kGetInterface:
      if (s.index != 0) return std::nullopt;
      return answer(&board.alternateSetting, 1);
    case kSetInterface:
      if (s.index != 0 || s.value > 2) return std::nullopt;
      board.alternateSetting = static_cast<std::uint8_t>(s.value);
      return 0;
    default:
      return std::nullopt;
  }
}

BulkEndpoints::Packet BulkPacketIn(EzUsbBoard& board, int n, std::uint8_t* out, std::size_t capacity) {
  BulkEndpoints::Packet packet;
  WaitFor(board, [&] {
    packet = board.Endpoints().HostIn(n, out, capacity);
    return packet.handshake != BulkEndpoints::Handshake::Nak;
  });
  return packet;
}

BulkEndpoints::Handshake BulkPacketOut(EzUsbBoard& board, int n, const std::uint8_t* data,
                                       std::size_t count) {
  auto handshake = BulkEndpoints::Handshake::Nak;
  WaitFor(board, [&] {
    handshake = board.Endpoints().HostOut(n, data, count);
    return handshake != BulkEndpoints::Handshake::Nak;
  });
  return handshake;
}

void BusPort::RequestBegins() { board_->Advance(usblab::NowMicros()); }

DWORD BusPort::Control(const usblab::UsbSetup& setup, std::uint8_t* data, DWORD& moved) {
  const SetupPacket s{setup.requestType, setup.request, setup.value, setup.index, setup.length};
  const auto n = ControlTransfer(*board_, s, data);
  if (!n) return ERROR_GEN_FAILURE;  // the chip stalls the request
  moved = static_cast<DWORD>(*n);
  return ERROR_SUCCESS;
}

DWORD BusPort::Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  const int n = endpoint & 7;
  moved = 0;
  if (endpoint & 0x80) {
    using H = BulkEndpoints::Handshake;
    do {
      const auto packet = BulkPacketIn(*board_, n, data + moved, length - moved);
      moved += static_cast<DWORD>(packet.count);
      if (packet.handshake == H::Nak) return ERROR_SEM_TIMEOUT;
      if (packet.handshake == H::Stall) return ERROR_GEN_FAILURE;
      if (packet.handshake == H::Overrun) return ERROR_MORE_DATA;
      if (packet.count < 64) break;
    } while (moved < length);
    return ERROR_SUCCESS;
  }
  for (DWORD sent = 0; sent < length; sent += 64) {
    const std::size_t packet = std::min<std::size_t>(64, length - sent);
    const auto handshake = BulkPacketOut(*board_, n, data + sent, packet);
    if (handshake == BulkEndpoints::Handshake::Nak) return ERROR_SEM_TIMEOUT;
    if (handshake == BulkEndpoints::Handshake::Stall) return ERROR_GEN_FAILURE;
    moved = sent + static_cast<DWORD>(packet);
  }
  return ERROR_SUCCESS;
}

}  // namespace sim
