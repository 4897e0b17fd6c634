// The EZ-USB requests a fake device saw, in words, and fake answers to RAM
// reads: shared by the tests of every tool that talks to the board.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ezusb_wire.h"
#include "platform/testing/fake_device.h"
#include "contract/ezusb_regs.h"

namespace usblab::testing {

// "hold", "run", "write 01FF 127", "read 0200 1024 cap 8192", "download 0 12",
// "bulkout 2 00ff0000", "bulkin 1 cap 4", "interface 0 1", or "code ...".
inline std::string Describe(const usblab::RecordedRequest& r) {
  char text[64];
  if (r.code == ezusb_wire::CodeDownload && r.in.size() == 2) {
    std::snprintf(text, sizeof text, "download %u %zu", unsigned(r.in[0] | r.in[1] << 8),
                  r.payload.size());
    return text;
  }
  if ((r.code == ezusb_wire::CodeBulkRead || r.code == ezusb_wire::CodeBulkWrite) && r.in.size() == 4) {
    std::string text = (r.code == ezusb_wire::CodeBulkRead ? "bulkin " : "bulkout ") +
                       std::to_string(r.in[0] | r.in[1] << 8 | r.in[2] << 16 | r.in[3] << 24);
    if (r.code == ezusb_wire::CodeBulkRead) return text + " cap " + std::to_string(r.cap);
    return text + " " + usblab::Hex(r.payload);
  }
  if (r.code == ezusb_wire::CodeSetInterface && r.in.size() == 2) {
    std::snprintf(text, sizeof text, "interface %u %u", unsigned(r.in[0]), unsigned(r.in[1]));
    return text;
  }
  if (r.code != ezusb_wire::CodeVendorRequest || r.in.size() != 10) {
    std::snprintf(text, sizeof text, "code %08X", unsigned(r.code));
    return text;
  }
  const auto v = ezusb_wire::ParseVendorRequest(r.in.data());
  if (v.direction == ezusb_wire::DirectionWrite && v.value == ezusb::CPUCS && v.length == 1 &&
      (v.data == 0 || v.data == 1)) {
    return v.data ? "hold" : "run";
  }
  if (v.direction == ezusb_wire::DirectionWrite) {
    std::snprintf(text, sizeof text, "write %04X %u", unsigned(v.value), unsigned(v.data));
  } else {
    std::snprintf(text, sizeof text, "read %04X %u cap %u", unsigned(v.value),
                  unsigned(v.length), unsigned(r.cap));
  }
  return text;
}

// The words Describe gives a RAM write or read at a named cell, for example
// Write(cells::LevelCell, 127) for "write 01FF 127".
inline std::string Write(unsigned address, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, "write %04X %u", address, value);
  return text;
}
inline std::string Read(unsigned address, unsigned length, unsigned cap) {
  char text[48];
  std::snprintf(text, sizeof text, "read %04X %u cap %u", address, length, cap);
  return text;
}

inline std::vector<std::string> Describe(const std::vector<usblab::RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(Describe(r));
  return out;
}

// Answers RAM reads with value(address) for each byte read; everything else
// succeeds with nothing.
template <class Value>
usblab::FakeReply AnswerReads(const usblab::RecordedRequest& r, Value value) {
  if (r.code != ezusb_wire::CodeVendorRequest || r.in.size() != 10) return {};
  const auto v = ezusb_wire::ParseVendorRequest(r.in.data());
  if (v.direction != ezusb_wire::DirectionRead) return {};
  std::vector<std::uint8_t> out(v.length);
  for (unsigned i = 0; i < v.length; ++i) out[i] = value(static_cast<unsigned>(v.value + i));
  return {ERROR_SUCCESS, out};
}

}  // namespace usblab::testing
