// The libusb backend of \\.\ezusb-0, end to end: the kit's own library and
// tool logic make their requests, libusb carries them as usbdevfs requests to
// an emulated device node, and the simulated board answers them there.
#include "platform/usb_board.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "devaccess/ezusb.h"
#include "devaccess/ezusb2.h"
#include "platform/device.h"
#include "platform/ezusb_wire.h"
#include "platform/testing/scratch_dir.h"
#include "devices/devices.h"
#include "contract/ezusb_regs.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/usb_control.h"
#include "sim/mcs51/ihex.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/testing/emulated_usb.h"
#include "sim/testing/sim_board.h"
#include "tools/pipecount/pipecount.h"

namespace {

using sim::testing::Request;
constexpr const char* kPath = "\\\\.\\ezusb-0";

TEST(UsbErrors, LibusbErrorsMapToWin32Numbers) {
  const struct {
    int libusb;
    DWORD win32;
  } cases[] = {
      {LIBUSB_SUCCESS, 0},           {LIBUSB_ERROR_IO, 1117},       {LIBUSB_ERROR_INVALID_PARAM, 87},
      {LIBUSB_ERROR_ACCESS, 5},      {LIBUSB_ERROR_NO_DEVICE, 55},  {LIBUSB_ERROR_NOT_FOUND, 2},
      {LIBUSB_ERROR_BUSY, 170},      {LIBUSB_ERROR_TIMEOUT, 121},   {LIBUSB_ERROR_OVERFLOW, 234},
      {LIBUSB_ERROR_PIPE, 31},       {LIBUSB_ERROR_INTERRUPTED, 995}, {LIBUSB_ERROR_NO_MEM, 8},
      {LIBUSB_ERROR_NOT_SUPPORTED, 50}, {LIBUSB_ERROR_OTHER, 31},    {-1234, 31},
  };
  for (const auto& c : cases) EXPECT_EQ(usblab::Win32ErrorOfUsb(c.libusb), c.win32) << c.libusb;
}

TEST(UsbBoardIds, TheKnownListUnlessAnOverrideAndNoneForAMalformedOne) {
  const auto known = usblab::BoardIds(nullptr);
  ASSERT_EQ(known.size(), std::size(usblab::kKnownBoards));
  EXPECT_EQ(known[0].vendor, 0x0547);
  EXPECT_EQ(known[0].product, 0x2131);
  const auto own = usblab::BoardIds("04b4:8613");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].vendor, 0x04b4);
  EXPECT_EQ(own[0].product, 0x8613);
  EXPECT_EQ(usblab::BoardIds("").size(), known.size()) << "empty: as unset";
  ::testing::internal::CaptureStderr();
  for (const char* bad : {"04b4", "04b4:", "xyz:1234", "04b4:8613x", "12345:1", "0547:2131x",
                          "zzzz:0000", "0547:", "-1:-1", " 547:2131", "+547:2131"})
    EXPECT_TRUE(usblab::BoardIds(bad).empty()) << bad;
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warned.find("USBLAB_USB_ID=04b4 is not \"vvvv:pppp\""), std::string::npos) << warned;
  EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << "one warning: " << warned;
}

TEST(UsbBoardIds, AnOwnIdentifierIsToldToExtendTheRuleAndTheChipsToInstallIt) {
  EXPECT_EQ(usblab::AccessHint(usblab::BoardIds(nullptr)),
            "the EZ-USB board may not be opened by this user; install the udev rule (docs/real-board.md)");
  EXPECT_EQ(usblab::AccessHint(usblab::BoardIds("0547:2131")), usblab::AccessHint(usblab::BoardIds(nullptr)));
  const std::string own = usblab::AccessHint(usblab::BoardIds("04b4:8613"));
  EXPECT_NE(own.find("the board 04b4:8613 may not be opened"), std::string::npos) << own;
  EXPECT_NE(own.find("ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"8613\""), std::string::npos) << own;
}

TEST(UsbBoardIds, TheUdevRuleGrantsEveryKnownBoardToTheSeatsUser) {
  std::ifstream file(USBLAB_UDEV_RULE);
  ASSERT_TRUE(file) << USBLAB_UDEV_RULE;
  std::vector<std::string> rules;
  for (std::string line; std::getline(file, line);)
    if (!line.empty() && line[0] != '#') rules.push_back(line);
  ASSERT_EQ(rules.size(), std::size(usblab::kKnownBoards));
  for (std::size_t i = 0; i < rules.size(); ++i) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\"",
                  usblab::kKnownBoards[i].vendor, usblab::kKnownBoards[i].product);
    EXPECT_NE(rules[i].find(ids), std::string::npos) << rules[i];
    EXPECT_NE(rules[i].find("TAG+=\"uaccess\""), std::string::npos) << rules[i];
    EXPECT_EQ(rules[i].find("MODE"), std::string::npos) << "no mode for everyone: " << rules[i];
  }
}

TEST(BoardChoice, TheSettingOrWhatIsPluggedInChooses) {
  const auto found = [] { return std::optional<std::string>("0547:2131 on bus 1, device 2"); };
  const auto none = [] { return std::optional<std::string>(); };
  using enum devices::BoardChoice::Kind;
  const struct {
    const char* setting;
    bool plugged;
    devices::BoardChoice::Kind kind;
    const char* says;
  } cases[] = {
      {nullptr, true, Usb, "the EZ-USB board 0547:2131 on bus 1, device 2"},
      {nullptr, false, Shared, "the simulated board, shared by your programs (no EZ-USB board on USB"},
      {"", false, Shared, "the simulated board"},
      {"sim", true, Shared, "the simulated board, shared by your programs (USBLAB_BOARD=sim)"},
      {"private", true, Private, "a simulated board of this program's own (USBLAB_BOARD=private)"},
      {"usb", true, Usb, "(USBLAB_BOARD=usb)"},
      {"usb", false, Usb, "none is plugged in: its requests fail"},
      {"USB", false, Shared, "USBLAB_BOARD=USB is none of usb, sim, private"},
      {"real", true, Usb, "USBLAB_BOARD=real is none of usb, sim, private"},
  };
  for (const auto& c : cases) {
    const auto choice = devices::ChooseBoard(c.setting, c.plugged ? std::function(found) : none);
    EXPECT_EQ(choice.kind, c.kind) << (c.setting ? c.setting : "(unset)");
    EXPECT_NE(choice.message.find(c.says), std::string::npos) << choice.message;
  }
}

TEST(UsbBoardAbsent, OpeningFailsAsForAnAbsentDeviceAndTheLibraryGoesOn) {
  usblab::ScopedDevice binding(kPath, std::make_shared<usblab::UsbBoardDevice>());
  // The test runs on machines whose USB bus has no such board (or no USB at all).
  if (usblab::FindUsbBoard()) GTEST_SKIP() << "a real board is plugged in";
  const HANDLE h = CreateFileA(kPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EZUSB::ReceiveBuffer[0] = 0x77;
  EZUSB::HoldCpu();
  EZUSB::ReadRamBlock(0, 16);
  EXPECT_EQ(EZUSB::ReceiveBuffer[0], 0x77) << "a failed read leaves the buffer";
}

// The board on the emulated bus and the backend bound at \\.\ezusb-0. The
// backend's bulk time-out is short: libusb measures it on the host's clock.
class UsbBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = sim::testing::EmulatedUsbBoard::Unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    emulated = std::make_unique<sim::testing::EmulatedUsbBoard>(board);
    binding = std::make_unique<usblab::ScopedDevice>(
        kPath, std::make_shared<usblab::UsbBoardDevice>(usblab::UsbTimeouts{1000, 100}));
  }
  void TearDown() override {
    binding.reset();
    emulated.reset();
  }

  sim::testing::StateHome state;
  std::shared_ptr<sim::EzUsbBoard> board = std::make_shared<sim::EzUsbBoard>();
  std::unique_ptr<sim::testing::EmulatedUsbBoard> emulated;
  std::unique_ptr<usblab::ScopedDevice> binding;
};

TEST_F(UsbBoard, FoundByItsIdentifiersAndAnswersTheDescriptor) {
  const auto found = usblab::FindUsbBoard();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, "0547:2131 on bus 1, device 2");
  std::uint8_t d[18] = {};
  DWORD count = 0;
  ASSERT_EQ(Request(kPath, ezusb_wire::CodeGetDeviceDescriptor, {}, d, sizeof d, &count), 0u);
  EXPECT_EQ(count, 18u);
  const auto expected = sim::DeviceDescriptor();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d));
  EXPECT_GE(emulated->ControlTransfers(), 1) << "read from the device, not from a cache";
}

TEST_F(UsbBoard, VendorRequestsReachRamAndTheCpuControlRegister) {
  EZUSB::HoldCpu();
  EXPECT_TRUE(board->Held());
  EZUSB::WriteRamByte(0x1234, 0x5A);
  EXPECT_EQ(board->Ram()[0x1234], 0x5A);
  for (int i = 0; i < 3000; ++i) board->Ram()[0x0100 + i] = static_cast<std::uint8_t>(i * 7);
  // 3000 bytes take three control transfers of at most 1 KiB.
  const int before = emulated->ControlTransfers();
  EZUSB::ReadRamBlock(0x0100, 3000);
  EXPECT_EQ(emulated->ControlTransfers() - before, 3);
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(EZUSB::ReceiveBuffer[i], static_cast<std::uint8_t>(i * 7)) << "byte " << i;
  EXPECT_EQ(EZUSB::ReadRamByte(0x1234), 0x5A);
  EZUSB::RunCpu();
  EXPECT_FALSE(board->Held());
}

TEST_F(UsbBoard, DownloadGoesDownInChunksToConsecutiveAddresses) {
  EZUSB::HoldCpu();
  for (int i = 0; i < 8192; ++i) EZUSB::DownloadBuffer[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
  const int before = emulated->ControlTransfers();
  EZUSB::DownloadBlock(0x0010, 5000);
  EXPECT_EQ(emulated->ControlTransfers() - before, 5);
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(board->Ram()[0x0010 + i], EZUSB::DownloadBuffer[i]) << "byte " << i;
  EXPECT_EQ(board->Ram()[0x0010 + 5000], 0) << "nothing past the payload";
}

TEST_F(UsbBoard, PipeCounterRoundTripThroughTheSelectedAlternateSetting) {
  usblab::ScratchDir dir;
  usblab::UseImage("Bulk1.obj");
  pipecount::Start();  // hold, download, release, alternate setting 1
  EXPECT_EQ(board->alternateSetting, 1);
  EXPECT_FALSE(board->Held());
  for (int i = 0; i < 3; ++i) pipecount::SendBlock();
  EXPECT_EQ(pipecount::FetchBlock(), 3);
  EXPECT_EQ(EZUSB2::ReceiveBuffer[3], EZUSB2::DownloadBuffer[3]) << "the image echoes bytes 1..63";
  EXPECT_GE(emulated->BulkTransfers(), 4);
}

TEST_F(UsbBoard, PipesAreNumberedByTheAlternateSettingsEndpointOrder) {
  // In setting 0 there are no pipes; pipe 0 of setting 1 is the interrupt endpoint.
  std::uint8_t buffer[64] = {};
  const auto pipe = [](std::uint16_t n) {
    const auto r = ezusb_wire::PipeNumberRecord(n);
    return std::vector<std::uint8_t>(r.begin(), r.end());
  };
  EXPECT_EQ(Request(kPath, ezusb_wire::CodeBulkRead, pipe(1), buffer, 64), ERROR_INVALID_PARAMETER);
  EZUSB2::SetInterface(0, 1);
  EXPECT_EQ(Request(kPath, ezusb_wire::CodeBulkRead, pipe(0), buffer, 64), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Request(kPath, ezusb_wire::CodeBulkRead, pipe(2), buffer, 64), ERROR_INVALID_PARAMETER)
      << "pipe 2 is EP2 OUT";
  EXPECT_EQ(Request(kPath, ezusb_wire::CodeBulkWrite, pipe(13), buffer, 64), ERROR_INVALID_PARAMETER);
  // What the backend reads from the configuration descriptor is what the simulated driver uses.
  const auto pipes = sim::PipesOf(1);
  ASSERT_GE(pipes.size(), 3u);
  EXPECT_EQ(pipes[1].endpoint, 0x82);
  EXPECT_EQ(pipes[2].endpoint, 0x02);
}

TEST_F(UsbBoard, AReadNoFirmwareAnswersTimesOut) {
  EZUSB::HoldCpu();
  EZUSB2::SetInterface(0, 1);
  std::uint8_t buffer[64] = {};
  const auto r = ezusb_wire::PipeNumberRecord(1);
  EXPECT_EQ(Request(kPath, ezusb_wire::CodeBulkRead, {r.begin(), r.end()}, buffer, 64),
            ERROR_SEM_TIMEOUT);
  EXPECT_EQ(emulated->Discarded(), 1) << "libusb took the transfer back";
  // The board is still there and answers the next request.
  EZUSB::WriteRamByte(0x0200, 9);
  EXPECT_EQ(board->Ram()[0x0200], 9);
}

TEST_F(UsbBoard, UnpluggedRequestsFailAndTheNextOpenFindsNoBoard) {
  EZUSB::WriteRamByte(0x0300, 1);
  EXPECT_EQ(board->Ram()[0x0300], 1);
  const HANDLE h = CreateFileA(kPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  emulated->Unplug();
  const auto record = ezusb_wire::WriteRequest(0x0300, 2);
  DWORD count = 0;
  EXPECT_FALSE(DeviceIoControl(h, ezusb_wire::CodeVendorRequest, record.data(), 10, nullptr, 0,
                               &count, nullptr));
  EXPECT_EQ(GetLastError(), 55u) << "the device is gone";
  CloseHandle(h);
  EXPECT_EQ(board->Ram()[0x0300], 1);
  EXPECT_EQ(CreateFileA(kPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The README's own-device example on the emulated bus, driven by libusb as any
// USB program would: once it has re-enumerated, its own identifiers, strings,
// vendor requests and bulk pair, served from its autovectored interrupt.
TEST_F(UsbBoard, FirmwareOfOnesOwnIsADeviceOfItsOwnForLibusb) {
  usblab::mcs51::HexImage image;
  std::string error;
  ASSERT_TRUE(usblab::mcs51::LoadHexFile(USBLAB_OWN_DEVICE_EXAMPLE, image, error)) << error;
  binding.reset();
  std::copy(image.bytes.begin(), image.bytes.begin() + image.end, board->Ram().begin());
  board->Write(ezusb::CPUCS, 0);
  for (int i = 0; i < 1000 && board->Usb().Plugged(); ++i) board->RunFor(sim::kFrameCycles);
  EXPECT_FALSE(emulated->Probe()) << "unplugged: the node goes";
  emulated->Unplug();
  for (int i = 0; i < 1000 && board->Usb().Pluggings() == 0; ++i) board->RunFor(sim::kFrameCycles);
  ASSERT_EQ(board->Usb().Pluggings(), 1u) << "the firmware left the bus and came back";
  // The host enumerates it anew, as the next device on the bus.
  usblab::UsbFace face(std::make_shared<sim::BusPort>(board), 3);
  ASSERT_TRUE(face.Plugged());

  libusb_context* context = nullptr;
  ASSERT_EQ(libusb_init(&context), 0);
  libusb_device_handle* device = libusb_open_device_with_vid_pid(context, 0x1209, 0x0001);
  ASSERT_NE(device, nullptr);
  unsigned char text[64] = {};
  ASSERT_GT(libusb_get_string_descriptor_ascii(device, 2, text, sizeof text), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "usblab example device");
  EXPECT_EQ(libusb_claim_interface(device, 0), 0);
  unsigned char latch = 0x3C, reply[2] = {};
  EXPECT_EQ(libusb_control_transfer(device, 0x40, 0x02, 0, 0, &latch, 1, 1000), 1);
  EXPECT_EQ(libusb_control_transfer(device, 0xC0, 0x01, 0, 0, reply, 2, 1000), 2);
  EXPECT_EQ(reply[0], 0x3C);
  EXPECT_EQ(libusb_control_transfer(device, 0xC0, 0x07, 0, 0, reply, 2, 1000), LIBUSB_ERROR_PIPE)
      << "a request it does not know stalls";
  unsigned char out[] = "abc", in[64] = {};
  int moved = 0;
  EXPECT_EQ(libusb_bulk_transfer(device, 0x02, out, sizeof out, &moved, 1000), 0);
  EXPECT_EQ(libusb_bulk_transfer(device, 0x82, in, sizeof in, &moved, 1000), 0);
  EXPECT_EQ(moved, 4);
  EXPECT_STREQ(reinterpret_cast<char*>(in), "ABC");
  EXPECT_EQ(libusb_bulk_transfer(device, 0x83, in, sizeof in, &moved, 1000), LIBUSB_ERROR_IO)
      << "endpoint 3 is not valid: no handshake";
  libusb_release_interface(device, 0);
  libusb_close(device);
  libusb_exit(context);
}

}  // namespace
