// fwpack: turns the Intel HEX file SDCC links into the image file a tool opens,
// and refuses an image that reaches past the limit its tool sets (the first
// RAM cell the tool writes before or after the download).
//
//   fwpack image.ihx NAME.obj --limit I2cAddressCell [--hex]
//
// The limit is a cell's name (contract/cells.h) or an address (0x1B40).
//
// Without --hex the image is raw bytes from address 0 (gaps as 0x00); with
// --hex it is Intel HEX text of the addresses the image fills.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "contract/cells.h"
#include "sim/mcs51/ihex.h"

namespace {

// A cell's address by its name, or a number; -1 for neither.
long Limit(const std::string& text) {
  for (const cells::Named& cell : cells::kAll)
    if (cell.name == text) return cell.address;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  return !text.empty() && *end == '\0' && value <= 0x10000 ? static_cast<long>(value) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "--limit") {
    std::fprintf(stderr, "usage: fwpack image.ihx out.obj --limit CELL|ADDRESS [--hex]\n");
    return 2;
  }
  const std::string in = argv[1], out = argv[2];
  const long signedLimit = Limit(argv[4]);
  if (signedLimit < 0) {
    std::fprintf(stderr, "fwpack: '%s' is neither a cell of contract/cells.h nor an address\n",
                 argv[4]);
    return 2;
  }
  const unsigned long limit = static_cast<unsigned long>(signedLimit);
  const bool hex = argc > 5 && std::string(argv[5]) == "--hex";
  usblab::mcs51::HexImage image;
  std::string error;
  if (!usblab::mcs51::LoadHexFile(in, image, error)) {
    std::fprintf(stderr, "firmware: %s: %s\n", in.c_str(), error.c_str());
    return 1;
  }
  const std::string name = out.substr(out.find_last_of('/') + 1);
  if (image.end > limit) {
    std::fprintf(stderr,
                 "firmware: %s ends at 0x%04X, past its limit: it must end below 0x%04lX "
                 "(%u bytes too many)\n",
                 name.c_str(), image.end, limit, static_cast<unsigned>(image.end - limit));
    return 1;
  }
  const std::vector<std::uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + image.end);
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (hex) {
    // Only the addresses the image fills, one run of records each, and one end record.
    const std::string end = usblab::mcs51::FormatHex({});
    for (std::uint32_t a = 0; a < image.end;) {
      if (!image.used[a]) {
        ++a;
        continue;
      }
      std::uint32_t b = a;
      while (b < image.end && image.used[b]) ++b;
      const std::string run = usblab::mcs51::FormatHex(
          std::vector<std::uint8_t>(image.bytes.begin() + a, image.bytes.begin() + b),
          static_cast<std::uint16_t>(a));
      file << run.substr(0, run.size() - end.size());
      a = b;
    }
    file << end;
  } else {
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (!file.flush()) {
    std::fprintf(stderr, "firmware: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("firmware: %s, %u bytes (limit 0x%04lX)\n", name.c_str(), image.end, limit);
  return 0;
}
