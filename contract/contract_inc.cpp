// contract_inc: writes the chip's registers, its SFRs and the images' cells as
// assembler symbols (NAME = 0xNNNN), so that an image written in assembly
// takes them from the same table as the C images and the tools.
//
//   contract_inc out.inc
#include <cstdio>

#include "contract/cells.h"
#include "contract/ezusb_regs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: contract_inc out.inc\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "; Written by contract_inc from contract/*.h; do not edit.\n");
#define SYMBOL(name, address) std::fprintf(out, "%-20s = 0x%04X\n", #name, address);
#define AREA(name, address, length) \
  SYMBOL(name, address)             \
  std::fprintf(out, "%-20s = %u\n", #name "Length", length);
  EZUSB_XDATA_REGISTERS(SYMBOL, SYMBOL)
  SYMBOL(SETUPDAT, EZUSB_SETUPDAT)
#define SFR_SYMBOL(name, address, reset, writable) SYMBOL(name, address)
  EZUSB_SFRS(SFR_SYMBOL)
#undef SFR_SYMBOL
  USBLAB_CELLS(SYMBOL, AREA)
#undef SYMBOL
#undef AREA
  return std::fclose(out) == 0 ? 0 : 1;
}
