// USB chapter 9 (USB 1.1, "USB Device Framework"), written once: the standard
// requests, descriptor types and features, the set-up packet, the reading of
// a configuration descriptor, and how the kit's driver errors reach a Linux
// program (usbfs errno values). The driver, the simulated chip's bus side,
// the emulated USB node and the bus capture all use these.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace usblab::ch9 {

// bmRequestType: direction, type, recipient.
constexpr std::uint8_t kDirIn = 0x80;
constexpr std::uint8_t kTypeMask = 0x60, kTypeStandard = 0x00, kTypeClass = 0x20, kTypeVendor = 0x40;
constexpr std::uint8_t kRecipientMask = 0x1F, kToDevice = 0, kToInterface = 1, kToEndpoint = 2;

// bRequest of the standard requests (Table 9-4).
constexpr std::uint8_t kGetStatus = 0, kClearFeature = 1, kSetFeature = 3, kSetAddress = 5,
                       kGetDescriptor = 6, kSetDescriptor = 7, kGetConfiguration = 8,
                       kSetConfiguration = 9, kGetInterface = 10, kSetInterface = 11, kSynchFrame = 12;

// Descriptor types (Table 9-5).
constexpr std::uint8_t kDeviceDescriptor = 1, kConfigDescriptor = 2, kStringDescriptor = 3,
                       kInterfaceDescriptor = 4, kEndpointDescriptor = 5;

// Feature selectors (Table 9-6).
constexpr std::uint16_t kEndpointHalt = 0, kDeviceRemoteWakeup = 1;

// Endpoint transfer types (bmAttributes bits 1..0).
constexpr std::uint8_t kControl = 0, kIsochronous = 1, kBulk = 2, kInterrupt = 3;

// The eight bytes of a SETUP packet, fields in host order.
struct Setup {
  std::uint8_t requestType = 0;  // bit 7: device to host
  std::uint8_t request = 0;
  std::uint16_t value = 0, index = 0, length = 0;

  bool In() const { return requestType & kDirIn; }
  std::uint8_t Type() const { return requestType & kTypeMask; }
  std::uint8_t Recipient() const { return requestType & kRecipientMask; }
  bool Standard(std::uint8_t r) const { return Type() == kTypeStandard && request == r; }
  static Setup From(const std::uint8_t bytes[8]);
  std::array<std::uint8_t, 8> Bytes() const;  // little-endian, as on the bus
};

// An endpoint descriptor's fields.
struct Endpoint {
  std::uint8_t address = 0;  // bit 7: IN
  std::uint8_t attributes = 0;
  std::uint16_t maxPacket = 0;
  std::uint8_t interval = 0;
  std::uint8_t Type() const { return attributes & 3; }
};

// An interface descriptor's fields and the endpoints that follow it.
struct Interface {
  std::uint8_t number = 0, alternate = 0;
  std::uint8_t interfaceClass = 0, subClass = 0, protocol = 0, name = 0;
  std::vector<Endpoint> endpoints;
};

// A configuration descriptor with everything after it, as read from the
// device; descriptors that run past the bytes there, or are shorter than
// their kind, are passed over.
struct Configuration {
  std::uint8_t value = 0, attributes = 0, maxPower = 0, name = 0, interfaces = 0;
  std::vector<Interface> settings;  // every interface descriptor, alternates included, in order

  static std::optional<Configuration> Parse(const std::uint8_t* bytes, std::size_t size);
  static std::optional<Configuration> Parse(const std::vector<std::uint8_t>& bytes) {
    return Parse(bytes.data(), bytes.size());
  }
  const Interface* Setting(std::uint8_t interface, std::uint8_t alternate) const;
  // The endpoint `address` of that setting, or nothing.
  std::optional<Endpoint> EndpointOf(std::uint8_t interface, std::uint8_t alternate,
                                     std::uint8_t address) const;
};

// A set-up packet in words, as a bus analyser shows it: a standard request
// by its name and what it asks ("GET_DESCRIPTOR device, 18 bytes",
// "SET_ADDRESS 3"), any other by its type, direction and fields ("vendor
// 0xA0 OUT wValue 0x7F92, 1 byte"; wIndex where it is not 0).
std::string Describe(const Setup& setup);

// A driver error as a bus analyser names the outcome: "stall", "time-out",
// "babble", "no handshake", "no device", "refused", ... and "OK" for success.
const char* OutcomeName(DWORD error);

// The kit's driver errors (platform/ezusb_driver.h) as usbfs reports them to a
// program, as positive errno values: 0 for success. An error outside the
// driver's set is EIO, and is said once on stderr.
int Errno(DWORD error);

}  // namespace usblab::ch9
