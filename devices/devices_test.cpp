// A tool's own board is flushed with the tool's devices once it is chosen,
// and flushing never chooses one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "devices/devices.h"
#include "platform/device.h"
#include "platform/win32.h"
#include "sim/board/ezusb_board.h"
#include "sim/parts/eeprom24.h"
#include "sim/testing/sim_board.h"

namespace {

TEST(Devices, AToolsOwnBoardIsFlushedOnceChosenAndFlushingChoosesNothing) {
  sim::testing::StateHome home;
  ::setenv("USBLAB_BOARD", "private", 1);
  ::setenv("USBLAB_BOARD_CONFIG", "/dev/null", 1);
  devices::InstallDevices();
  ::testing::internal::CaptureStderr();
  usblab::FlushDevices();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no board chosen by a flush";

  ::testing::internal::CaptureStderr();
  const HANDLE h = CreateFileA("\\\\.\\ezusb-0", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
  ::testing::internal::GetCapturedStderr();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  auto* part = sim::TheEzUsbBoard()->I2cPart<sim::Eeprom24>(0xA2);
  ASSERT_NE(part, nullptr);
  part->Store(7, 0x5A);
  usblab::FlushDevices();
  std::ifstream file(home.File("eeprom-24c02-a2.bin"), std::ios::binary);
  ASSERT_TRUE(file) << "written by the flush";
  file.seekg(7);
  EXPECT_EQ(file.get(), 0x5A);
  CloseHandle(h);
}

}  // namespace
