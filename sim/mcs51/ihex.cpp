#include "sim/mcs51/ihex.h"

#include "platform/files.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace usblab::mcs51 {

namespace {

int HexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseHex(const std::string& text, HexImage& image, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool ended = false;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (ended) continue;
      return fail("empty line");
    }
    if (ended) return fail("data after the end record");
    if (line[0] != ':') return fail("record does not start with ':'");
    if (line.size() < 11 || (line.size() - 1) % 2 != 0) return fail("record too short or odd length");
    std::vector<std::uint8_t> rec;
    for (std::size_t i = 1; i < line.size(); i += 2) {
      int hi = HexDigit(line[i]);
      int lo = HexDigit(line[i + 1]);
      if (hi < 0 || lo < 0) return fail("not a hex digit");
      rec.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    std::size_t n = rec[0];
    if (rec.size() != n + 5) return fail("record length does not match its byte count");
    std::uint8_t sum = 0;
    for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
    if (sum != 0) return fail("checksum mismatch");
    std::uint32_t addr = static_cast<std::uint32_t>(rec[1] << 8 | rec[2]);
    switch (rec[3]) {
      case 0x00:
        if (addr + n > 65536) return fail("data beyond address 0xFFFF");
        for (std::size_t k = 0; k < n; ++k) {
          image.bytes[addr + k] = rec[4 + k];
          image.used[addr + k] = true;
        }
        if (n > 0 && addr + n > image.end) image.end = static_cast<std::uint32_t>(addr + n);
        break;
      case 0x01:
        if (n != 0) return fail("end record with data");
        ended = true;
        break;
      case 0x02:
      case 0x04:
        if (n != 2) return fail("bad extended address record");
        if (rec[4] != 0 || rec[5] != 0) return fail("extended address beyond 64 KiB");
        break;
      case 0x03:
      case 0x05:
        break;  // start address: the 8051 always starts at 0
      default:
        return fail("unknown record type");
    }
  }
  if (!ended) {
    ++lineNo;
    return fail("no end record");
  }
  return true;
}

bool LoadHexFile(const std::string& path, HexImage& image, std::string& error) {
  // A regular file of a bounded size: a FIFO or a device by the name is
  // refused at once, never waited on or read without end.
  std::string text, why;
  if (!usblab::ReadRegularFile(path, kMaxHexFileBytes, text, why)) {
    error = "cannot load " + path + ": " + why;
    return false;
  }
  return ParseHex(text, image, error);
}

std::string FormatHex(const std::vector<std::uint8_t>& bytes, std::uint16_t origin) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  auto put = [&](unsigned byte, unsigned& sum) {
    text += digits[(byte >> 4) & 15];
    text += digits[byte & 15];
    sum += byte;
  };
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    const unsigned address = (origin + at) & 0xFFFF;
    unsigned sum = 0;
    text += ':';
    put(static_cast<unsigned>(n), sum);
    put(address >> 8, sum);
    put(address & 0xFF, sum);
    put(0, sum);
    for (std::size_t k = 0; k < n; ++k) put(bytes[at + k], sum);
    unsigned ignored = 0;
    put((0x100 - (sum & 0xFF)) & 0xFF, ignored);
    text += "\r\n";
  }
  return text + ":00000001FF\r\n";
}

}  // namespace usblab::mcs51
