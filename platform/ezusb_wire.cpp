#include "platform/ezusb_wire.h"

namespace ezusb_wire {

std::array<std::uint8_t, 10> Bytes(const VendorRequestRecord& r) {
  return {r.request,
          r.padding,
          static_cast<std::uint8_t>(r.value),
          static_cast<std::uint8_t>(r.value >> 8),
          static_cast<std::uint8_t>(r.index),
          static_cast<std::uint8_t>(r.index >> 8),
          static_cast<std::uint8_t>(r.length),
          static_cast<std::uint8_t>(r.length >> 8),
          r.direction,
          r.data};
}

std::array<std::uint8_t, 10> WriteRequest(std::uint16_t address, std::uint8_t value) {
  VendorRequestRecord r;
  r.value = address;
  r.length = 1;
  r.direction = DirectionWrite;
  r.data = value;
  return Bytes(r);
}

std::array<std::uint8_t, 10> ReadRequest(std::uint16_t address, std::uint16_t length) {
  VendorRequestRecord r;
  r.value = address;
  r.length = length;
  r.direction = DirectionRead;
  return Bytes(r);
}

std::array<std::uint8_t, 2> DownloadOffsetRecord(std::uint16_t offset) {
  return {static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(offset >> 8)};
}

std::array<std::uint8_t, 4> PipeNumberRecord(std::uint16_t pipe) {
  return {static_cast<std::uint8_t>(pipe), static_cast<std::uint8_t>(pipe >> 8), 0, 0};
}

std::array<std::uint8_t, 2> InterfaceRecord(std::uint8_t interfaceNumber, std::uint8_t alternate) {
  return {interfaceNumber, alternate};
}

VendorRequestRecord ParseVendorRequest(const std::uint8_t* b) {
  VendorRequestRecord r;
  r.request = b[0];
  r.padding = b[1];
  r.value = static_cast<std::uint16_t>(b[2] | b[3] << 8);
  r.index = static_cast<std::uint16_t>(b[4] | b[5] << 8);
  r.length = static_cast<std::uint16_t>(b[6] | b[7] << 8);
  r.direction = b[8];
  r.data = b[9];
  return r;
}

}  // namespace ezusb_wire
