// pipecount's logic as its program runs it, on whatever answers at
// \\.\ezusb-0: run inside usblab-usb with USBLAB_BOARD=usb, the kit's libusb
// backend finds the shared board on the emulated bus. Prints the count after
// three blocks out and one in; exits 0 when it is 3.
#include <cstdio>
#include <filesystem>

#include "devices/devices.h"
#include "tools/pipecount/pipecount.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pipecount_over_usb FIRMWARE_DIR\n");
    return 2;
  }
  std::filesystem::current_path(argv[1]);  // the images are opened by bare name
  devices::InstallDevices();
  pipecount::Start();
  for (int i = 0; i < 3; ++i) pipecount::SendBlock();
  const int count = pipecount::FetchBlock();
  std::printf("IN-Count %d (wanted 3)\n", count);
  return count == 3 ? 0 : 1;
}
