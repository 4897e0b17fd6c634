// A board process of the test's own (its own runtime folder and board.conf),
// the board window on it, and a host program's requests beside the window's:
// loading firmware, reading external RAM, enumerating the device anew.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "boardview/window.h"
#include "contract/ezusb_regs.h"
#include "devices/devices.h"
#include "platform/board_link.h"
#include "platform/testing/scratch_dir.h"
#include "sim/mcs51/ihex.h"

namespace boardview::testing {

class OnItsOwnBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    char run[] = "/tmp/usblab-run-XXXXXX";
    ASSERT_NE(::mkdtemp(run), nullptr);
    runFolder = run;
    ::setenv("XDG_RUNTIME_DIR", run, 1);
    ::setenv("USBLAB_BOARD", "sim", 1);  // the shared board, as the tools find it
    config = (std::filesystem::current_path() / "board.conf").string();
    ::setenv("USBLAB_BOARD_CONFIG", config.c_str(), 1);
    static const bool installed = (devices::InstallDevices(), true);
    (void)installed;
  }
  void TearDown() override {
    StopBoard();
    std::filesystem::remove_all(runFolder);
  }

  std::unique_ptr<Window> Open() {
    auto window = std::make_unique<Window>(USBLAB_BOARD_PROGRAM);
    window->show();
    window->Refresh();
    return window;
  }
  void StopBoard() {
    port.reset();
    std::system((std::string(USBLAB_BOARD_PROGRAM) + " stop >/dev/null 2>&1").c_str());
  }
  // The port of a host program's requests; each one begins a driver's
  // request, so that board time catches up with the clock first.
  usblab::BoardProcessPort& Port() {
    if (!port) port = std::make_shared<usblab::BoardProcessPort>(USBLAB_BOARD_PROGRAM);
    if (!port->Connected()) {
      EXPECT_EQ(port->Connect(), ERROR_SUCCESS);
    }
    port->RequestBegins();
    return *port;
  }
  // Holds the 8051, loads an Intel HEX image and releases it.
  void Load(const char* ihx) {
    usblab::mcs51::HexImage image;
    std::string error;
    ASSERT_TRUE(usblab::mcs51::LoadHexFile(ihx, image, error)) << error;
    ASSERT_EQ(Poke(ezusb::CPUCS, CPUCS_8051RES), ERROR_SUCCESS);
    for (std::uint32_t at = 0; at < image.end; at += 64) {
      const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(64, image.end - at));
      DWORD moved = 0;
      ASSERT_EQ(Port().Control({0x40, 0xA0, static_cast<std::uint16_t>(at), 0, length}, image.bytes.data() + at, moved),
                ERROR_SUCCESS);
    }
    ASSERT_EQ(Poke(ezusb::CPUCS, 0), ERROR_SUCCESS);
    usblab::EndBoardJob();
  }
  DWORD Poke(std::uint16_t address, std::uint8_t value) {
    DWORD moved = 0;
    return Port().Control({0x40, 0xA0, address, 0, 1}, &value, moved);
  }
  int ReadX(std::uint16_t address) {
    std::uint8_t value = 0;
    DWORD moved = 0;
    if (Port().Control({0xC0, 0xA0, address, 0, 1}, &value, moved) != ERROR_SUCCESS || moved != 1) return -1;
    return value;
  }
  // Asks for the device descriptor, as a host does after the device came
  // back on the bus, until the firmware's own answers: its vendor number.
  int Enumerate() {
    for (int i = 0; i < 3000; ++i) {
      auto& p = Port();
      std::uint8_t d[18] = {};
      DWORD moved = 0;
      if (p.Control({0x80, 6, 0x0100, 0, 18}, d, moved) == ERROR_SUCCESS && moved == 18 &&
          (d[8] | d[9] << 8) != 0x0547)
        return d[8] | d[9] << 8;
    }
    ADD_FAILURE() << "the device never came back with its own descriptor";
    return -1;
  }
  static std::string Hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
  }

  usblab::ScratchDir dir;
  std::filesystem::path runFolder;
  std::string config;
  std::shared_ptr<usblab::BoardProcessPort> port;
};

}  // namespace boardview::testing
