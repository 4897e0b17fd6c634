#include "devaccess/hex_records.h"

#include <algorithm>
#include <cerrno>

#include "devaccess/buffers.h"
#include "platform/io_error.h"

namespace devaccess {

std::uint8_t HexByteValue(const char* text) {
  auto digit = [](char c) {
    auto d = static_cast<std::uint8_t>(static_cast<std::uint8_t>(c) - 48);
    if (d > 9) d = static_cast<std::uint8_t>(d - 7);
    return d;
  };
  return static_cast<std::uint8_t>(16 * digit(text[0]) + digit(text[1]));
}

namespace {

// The longest valid record: ':', length, address, type, 255 data bytes, checksum.
constexpr std::size_t LongestRecord = 1 + 2 + 4 + 2 + 2 * 255 + 2;

// Reads one line without its line end (LF, CR LF or CR); false at the end of
// the file. A line longer than any valid record is cut after LongestRecord + 1
// characters, which is too long for any record and so ends the load.
bool ReadLine(std::FILE* f, std::string& line, const std::string& name) {
  line.clear();
  int c;
  while ((c = getc_unlocked(f)) != EOF && c != '\n' && c != '\r') {
    line += static_cast<char>(c);
    if (line.size() > LongestRecord) return true;
  }
  if (c == EOF && std::ferror(f)) throw usblab::IoError(errno, name);
  if (c == '\r') {
    const int next = getc_unlocked(f);
    if (next != '\n' && next != EOF) ungetc(next, f);
  }
  return c != EOF || !line.empty();
}

bool Blank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

std::uint8_t HexAt(const std::string& line, std::size_t position) {
  // `position` counts from 1, as the record layout does.
  return HexByteValue(line.data() + position - 1);
}

}  // namespace

std::uint16_t StoreHexRecords(std::FILE* text, const std::string& name) {
  std::uint16_t highest = 0;
  std::string line;
  while (ReadLine(text, line, name)) {
    if (line.size() > LongestRecord) break;  // blank or not: no record is that long
    if (Blank(line)) continue;
    if (line.size() < 3) break;
    const unsigned n = HexAt(line, 2);
    if (n == 0) break;
    if (line.size() < 9 + 2 * std::size_t{n}) break;  // too short for its record: stop here
    auto address = static_cast<std::uint16_t>(256 * HexAt(line, 4) + HexAt(line, 6));
    for (unsigned k = 1; k <= n; ++k) {
      if (address < BufferSize) {
        DownloadBuffer[address] = HexAt(line, 2 * k + 8);
        highest = std::max(highest, address);
      }
      address = static_cast<std::uint16_t>(address + 1);
    }
  }
  return highest;
}

}  // namespace devaccess
