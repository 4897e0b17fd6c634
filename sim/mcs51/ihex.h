// A strict Intel HEX reader for 8051 images: every record is checked (start
// code, hex digits, length, checksum), the image must end with an end record,
// and nothing may lie beyond the 64 KiB address space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usblab::mcs51 {

struct HexImage {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(65536, 0);
  std::vector<bool> used = std::vector<bool>(65536, false);  // written by a record
  std::uint32_t end = 0;  // highest address written + 1
};

// Parses `text`; on failure returns false and says why (with the line number).
bool ParseHex(const std::string& text, HexImage& image, std::string& error);
// Only a regular file of at most kMaxHexFileBytes (far more than 64 KiB of
// records need) is read.
inline constexpr std::size_t kMaxHexFileBytes = 16 * 1024 * 1024;
bool LoadHexFile(const std::string& path, HexImage& image, std::string& error);

// Intel HEX text of `bytes` placed from address `origin`: data records of up to
// 16 bytes (upper-case digits, CR LF line ends), then the end record.
std::string FormatHex(const std::vector<std::uint8_t>& bytes, std::uint16_t origin = 0);

}  // namespace usblab::mcs51
