// The simulated boards for a benchmark: virtual time, a state folder of the
// benchmark's own, the devices bound, and a tool's start-up run in the folder
// of the kit's firmware images (the tools open them by bare name).
#pragma once

#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "devices/devices.h"

namespace devices::testing {

// Runs a tool's start-up in the folder of the kit's images (the tools open
// them by bare name).
template <class StartUp>
void InFirmwareFolder(StartUp startUp) {
#ifdef USBLAB_FIRMWARE_DIR
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(USBLAB_FIRMWARE_DIR);
  startUp();
  std::filesystem::current_path(here);
#else
  startUp();
#endif
}

template <class StartUp>
void BenchBoard(StartUp startUp) {
  setenv("XDG_STATE_HOME", (std::filesystem::temp_directory_path() / "usblab-bench-state").c_str(), 1);
  setenv("USBLAB_BOARD_CONFIG", "/dev/null", 1);
  setenv("USBLAB_BOARD", "private", 1);
  usblab::UseVirtualTime();
  devices::InstallDevices();
  InFirmwareFolder(startUp);
}

}  // namespace devices::testing
