// A host program of one's own on the kit's library: downloads an image to the
// EZ-USB board (the one on USB, else the shared simulated board), starts it
// and reads port C's pins.
//
//   g++ -std=c++20 read_portc.cpp $(pkg-config --cflags --libs usblab) -o read_portc
//   ./read_portc portc.ihx          (docs/examples/portc.c, built with SDCC)
#include <cstdio>

#include "contract/ezusb_regs.h"
#include "devaccess/ezusb.h"
#include "devices/devices.h"
#include "library_version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_portc IMAGE.ihx\n");
    return 2;
  }
  devices::InstallDevices();
  EZUSB::HoldCpu();
  EZUSB::LoadHexFirmwareFile(argv[1]);
  EZUSB::RunCpu();
  // The image sets port C at once; a request later the pins show it.
  EZUSB::ReadRamByte(ezusb::PINSC);
  std::printf("port C = 0x%02X (usblab %s)\n", EZUSB::ReadRamByte(ezusb::PINSC), usblab::LibraryVersion());
  return 0;
}
