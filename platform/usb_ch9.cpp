/*
 * Turns raw USB bytes and driver error codes into forms the rest of the program can use. Set-up
 * packets convert to and from their eight wire bytes, and a configuration's bytes become a list of
 * interface settings, each owning its endpoints, which the lookups then search. Describe words a
 * packet through the private name and field helpers, falling back to raw numbers when they have no
 * name for it. Two separate switches map one driver error to a display word and to an errno. Apart
 * from a single flag that limits a warning, nothing here keeps state between calls.
 */
#include "platform/usb_ch9.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace usblab::ch9 {

// Reads exactly eight bytes, low byte first: 80 06 00 01 00 00 12 00 gives value 0x0100, index 0
// and length 18.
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
  // The one check that rejects the input. Damage further on only shortens the result, so a success
  // may hold fewer settings than c.interfaces declares.
  if (size < 9 || d[0] < 9 || d[1] != kConfigDescriptor) return std::nullopt;
  Configuration c;
  c.interfaces = d[4];
  c.value = d[5];
  c.name = d[6];
  c.attributes = d[7];
  c.maxPower = d[8];
  Interface* current = nullptr;
  // Two bytes must remain before a length and type are read, and a length below 2 ends the walk,
  // as 0 would loop forever. A descriptor running past size also ends it, keeping what was read so
  // far. Starting at d[0] steps over a header longer than 9 bytes.
  for (std::size_t at = d[0]; at + 2 <= size && d[at] >= 2 && at + d[at] <= size; at += d[at]) {
    const std::uint8_t* p = d + at;
    if (p[1] == kInterfaceDescriptor && p[0] >= 9) {
      c.settings.push_back({p[2], p[3], p[5], p[6], p[7], p[8], {}});
      // Taken anew after each push_back, which may move the earlier elements.
      current = &c.settings.back();
    } else if (p[1] == kEndpointDescriptor && p[0] >= 7 && current) {
      // Endpoints join the latest interface read; any that come before the first interface are
      // dropped. Bytes 40 00 give a maxPacket of 64.
      current->endpoints.push_back({p[2], p[3], static_cast<std::uint16_t>(p[4] | p[5] << 8), p[6]});
    }
  }
  return c;
}

// The pointer leads into settings, so it lasts only while that vector is unchanged. On duplicates
// the first match wins.
const Interface* Configuration::Setting(std::uint8_t interface, std::uint8_t alternate) const {
  for (const Interface& i : settings)
    if (i.number == interface && i.alternate == alternate) return &i;
  return nullptr;
}

// Returns a copy, unlike Setting. The address includes the direction bit, so 0x81 and 0x01 are
// different endpoints.
std::optional<Endpoint> Configuration::EndpointOf(std::uint8_t interface, std::uint8_t alternate,
                                                  std::uint8_t address) const {
  if (const Interface* i = Setting(interface, alternate))
    for (const Endpoint& e : i->endpoints)
      if (e.address == address) return e;
  return std::nullopt;
}

namespace {

const char* RequestName(std::uint8_t request) {
  switch (request) {
    case kGetStatus: return "GET_STATUS";
    case kClearFeature: return "CLEAR_FEATURE";
    case kSetFeature: return "SET_FEATURE";
    case kSetAddress: return "SET_ADDRESS";
    case kGetDescriptor: return "GET_DESCRIPTOR";
    case kSetDescriptor: return "SET_DESCRIPTOR";
    case kGetConfiguration: return "GET_CONFIGURATION";
    case kSetConfiguration: return "SET_CONFIGURATION";
    case kGetInterface: return "GET_INTERFACE";
    case kSetInterface: return "SET_INTERFACE";
    case kSynchFrame: return "SYNCH_FRAME";
  }
  return nullptr;
}

const char* DescriptorName(std::uint8_t type) {
  switch (type) {
    case kDeviceDescriptor: return "device";
    case kConfigDescriptor: return "configuration";
    case kStringDescriptor: return "string";
    case kInterfaceDescriptor: return "interface";
    case kEndpointDescriptor: return "endpoint";
  }
  return nullptr;
}

const char* RecipientName(std::uint8_t recipient) {
  switch (recipient) {
    case kToDevice: return "device";
    case kToInterface: return "interface";
    case kToEndpoint: return "endpoint";
  }
  return "other";
}

std::string Bytes(unsigned n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Text beyond 95 characters is cut. Arguments the format does not use are ignored, so one helper
// serves one to three numbers.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// What a standard request asks, after its name.
std::string StandardFields(const Setup& s) {
  switch (s.request) {
    case kGetDescriptor:
    case kSetDescriptor: {
      // Value 0x0302 with index 0x0409 and length 255 reads "string 2 (language 0x0409), 255
      // bytes". String 0 is the language list itself, so it shows its index but no language.
      const std::uint8_t type = s.value >> 8, index = s.value & 0xFF;
      const char* name = DescriptorName(type);
      std::string text = name ? name : Format("type 0x%02X", type);
      if (index || type == kStringDescriptor) text += " " + std::to_string(index);
      if (type == kStringDescriptor && index) text += Format(" (language 0x%04X)", s.index);
      return text + ", " + Bytes(s.length);
    }
    case kSetAddress:
    case kSetConfiguration:
      return std::to_string(s.value);
    case kSetInterface:
      return Format("interface %u, alternate %u", s.index, s.value);
    case kClearFeature:
    case kSetFeature:
      // A selector has meaning only with its recipient: 0 is ENDPOINT_HALT for an endpoint, but
      // "feature 0, device" for the device.
      if (s.Recipient() == kToEndpoint && s.value == kEndpointHalt) return Format("ENDPOINT_HALT 0x%02X", s.index & 0xFF);
      if (s.Recipient() == kToDevice && s.value == kDeviceRemoteWakeup) return "DEVICE_REMOTE_WAKEUP";
      return Format("feature %u, ", s.value) + RecipientName(s.Recipient());
    case kGetStatus:
      return std::string(RecipientName(s.Recipient())) +
             (s.Recipient() == kToDevice ? "" : Format(" 0x%02X", s.index & 0xFF));
    case kGetInterface:
      return Format("interface %u", s.index);
  }
  // Empty for GET_CONFIGURATION and SYNCH_FRAME, which Describe then prints as the bare name.
  return {};
}

}  // namespace

std::string Describe(const Setup& s) {
  if (s.Type() == kTypeStandard) {
    if (const char* name = RequestName(s.request)) {
      const std::string fields = StandardFields(s);
      return fields.empty() ? name : std::string(name) + " " + fields;
    }
  }
  static const char* const kTypes[] = {"standard", "class", "vendor", "reserved"};
  // Type() keeps only bits 5 and 6, so the shift gives 0 to 3 and stays inside kTypes: 0x40
  // becomes 2, "vendor". Standard requests without a name land here too.
  return std::string(kTypes[s.Type() >> 5]) + Format(" 0x%02X ", s.request) + (s.In() ? "IN" : "OUT") +
         Format(" wValue 0x%04X", s.value) + (s.index ? Format(" wIndex 0x%04X", s.index) : "") + ", " +
         Bytes(s.length);
}

const char* OutcomeName(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return "OK";
    case ERROR_GEN_FAILURE: return "stall";
    case ERROR_SEM_TIMEOUT: return "time-out";
    case ERROR_MORE_DATA: return "babble";
    case ERROR_IO_DEVICE: return "no handshake";
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND: return "no device";
    case ERROR_INVALID_PARAMETER: return "refused";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_BUSY: return "busy (another program's job)";
  }
  return "error";
}

// Values are positive; UsbFace negates them for a URB's status.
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
      // The exchange lets just one thread print. The flag is shared by all unlisted codes, so a
      // second, different one is not reported.
      if (!told.exchange(true))
        std::fprintf(stderr, "usblab: driver error %lu has no errno of its own; programs see EIO\n",
                     static_cast<unsigned long>(error));
      return EIO;
    }
  }
}

}  // namespace usblab::ch9
