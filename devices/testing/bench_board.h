// The simulated boards for a benchmark: virtual time, a fresh EZ-USB board and
// a state folder of the benchmark's own (nothing one benchmark leaves can move
// another's figure), the devices bound, and the kit's firmware folder as the
// working directory while it lives (the tools open their images by bare name,
// so no figure depends on where ./usblab bench was started).
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "devices/devices.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ezusb_bus.h"

namespace devices::testing {

// Runs a tool's start-up in the folder of the kit's images.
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

class BenchBoard {
 public:
  // Sets the boards up, then runs the tool's start-up.
  template <class StartUp>
  explicit BenchBoard(StartUp startUp) {
    static std::atomic<int> count{0};
    state_ = std::filesystem::temp_directory_path() /
             ("usblab-bench-state-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    std::filesystem::remove_all(state_);
    std::filesystem::create_directories(state_);
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
    setenv("USBLAB_BOARD_CONFIG", "/dev/null", 1);
    setenv("USBLAB_BOARD", "private", 1);
    usblab::UseVirtualTime();
    devices::InstallDevices();
    board_ = std::make_shared<sim::EzUsbBoard>();
    usblab::BindDevice("\\\\.\\ezusb-0", std::make_shared<sim::EzUsbDevice>(board_));
    here_ = std::filesystem::current_path();
#ifdef USBLAB_FIRMWARE_DIR
    std::filesystem::current_path(USBLAB_FIRMWARE_DIR);
#endif
    startUp();
  }
  ~BenchBoard() {
    std::filesystem::current_path(here_);
    usblab::BindDevice("\\\\.\\ezusb-0", nullptr);
    board_.reset();
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
  }
  BenchBoard(const BenchBoard&) = delete;
  BenchBoard& operator=(const BenchBoard&) = delete;

  sim::EzUsbBoard& Board() { return *board_; }

 private:
  std::filesystem::path state_, here_;
  std::shared_ptr<sim::EzUsbBoard> board_;
};

}  // namespace devices::testing
