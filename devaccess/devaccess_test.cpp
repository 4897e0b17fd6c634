#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devaccess/codes.h"
#include "devaccess/ezusb.h"
#include "devaccess/ezusb2.h"
#include "platform/files.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/scratch_dir.h"
#include "contract/ezusb_regs.h"

using namespace usblab;
using devaccess::CodeDownload;
using devaccess::CodeVendorRequest;

namespace {

std::vector<std::uint8_t> Range(std::size_t n, int start = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i);
  return v;
}

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    devaccess::DownloadBuffer.fill(0);
    devaccess::ReceiveBuffer.fill(0);
  }
  FakeDeviceBinding fake;
};

}  // namespace

TEST(Codes, MakeIoctlCodeComposesWithoutMasking) {
  EXPECT_EQ(devaccess::MakeIoctlCode(0x22, 0x801, 0, 0), devaccess::CodeGetDeviceDescriptor);
  EXPECT_EQ(devaccess::MakeIoctlCode(0x22, 0x81B, 1, 0), CodeDownload);
  EXPECT_EQ(devaccess::MakeIoctlCode(0x22, 0x813, 2, 0), devaccess::CodeBulkRead);
  // Out-of-range fields spill into their neighbours rather than being cut.
  EXPECT_EQ(devaccess::MakeIoctlCode(0x22, 0x800, 4, 0), 0x00222004u);
  EXPECT_EQ(devaccess::MakeIoctlCode(0x22, 0x800, 0, 4), 0x00232000u);
}

TEST(Codes, IoctlTableHoldsTheDriversCodesInSlotOrder) {
  const std::array<DWORD, 25> expected = {
      0x00222000, 0x00222004, 0x00222008, 0x0022200C, 0x00222010, 0x00222014, 0x00222018,
      0x0022201C, 0x00222028, 0x00222031, 0x00222035, 0x0022203D, 0x00222040, 0x00222044,
      0x0022204E, 0x00222051, 0x00222054, 0x00222059, 0x0022205C, 0x00222061, 0x00222066,
      0x00222069, 0x0022206D, 0x00222070, 0x00222074};
  EXPECT_EQ(EZUSB2::IoctlTable, expected);
  EXPECT_EQ(EZUSB2::IoctlTable[5], CodeVendorRequest);
  EXPECT_EQ(EZUSB2::IoctlTable[22], CodeDownload);
}

TEST(Records, SerialiseLittleEndianFieldByField) {
  devaccess::VendorRequestRecord r;
  r.value = ezusb::CPUCS;
  r.index = 0x0102;
  r.length = 0x2000;
  r.direction = 1;
  r.data = 0x5A;
  const auto bytes = Bytes(r);
  EXPECT_EQ(Hex({bytes.begin(), bytes.end()}), "a000927f02010020015a");
  const auto pipe = devaccess::PipeNumberRecord(2);
  EXPECT_EQ(Hex({pipe.begin(), pipe.end()}), "02000000");
  const auto iface = devaccess::InterfaceRecord(0, 1);
  EXPECT_EQ(Hex({iface.begin(), iface.end()}), "0001");
  const auto offset = devaccess::DownloadOffsetRecord(0x1234);
  EXPECT_EQ(Hex({offset.begin(), offset.end()}), "3412");
}

TEST_F(Library, HoldAndRunAreOneShotWritesToTheControlRegister) {
  EZUSB::HoldCpu();
  EZUSB::RunCpu();
  EZUSB2::HoldCpu();
  EZUSB2::RunCpu();
  EXPECT_EQ(fake->events, "ORCORCORCORC");
  ASSERT_EQ(fake->requests.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto& r = fake->requests[i];
    EXPECT_EQ(r.code, CodeVendorRequest);
    EXPECT_EQ(Hex(r.in), i % 2 == 0 ? "a000927f000001000001" : "a000927f000001000000");
    EXPECT_EQ(r.cap, 0u);
  }
}

TEST_F(Library, ReadRamByteTakesTheFirstOutputByteAndZeroAfterAFailure) {
  fake->script.push_back(FakeReply{0, {0x42, 0x99}});
  fake->script.push_back(FakeReply{ERROR_GEN_FAILURE, {}});
  EXPECT_EQ(EZUSB::ReadRamByte(0x01FD), 0x42);
  EXPECT_EQ(EZUSB::ReadRamByte(0x01FD), 0);
  EXPECT_EQ(Hex(fake->requests[0].in), "a000fd01000001000100");
  EXPECT_EQ(fake->requests[0].cap, 2u);
}

TEST_F(Library, ReadRamBlockAnnouncesFullCapacityAndKeepsOldBytesOnFailure) {
  fake->script.push_back(FakeReply{0, Range(1024, 1)});
  fake->script.push_back(FakeReply{ERROR_GEN_FAILURE, {}});
  fake->script.push_back(FakeReply{0, {0xEE, 0xEE}});
  EZUSB::ReadRamBlock(0x0200, 1024);
  EXPECT_EQ(devaccess::ReceiveBuffer[0], 1);
  EXPECT_EQ(devaccess::ReceiveBuffer[1023], 0);  // 1024 mod 256
  EXPECT_EQ(devaccess::ReceiveBuffer[1022], 255);
  EZUSB::ReadRamBlock(0x0600, 1024);
  EXPECT_EQ(devaccess::ReceiveBuffer[0], 1);
  EZUSB::ReadRamBlock(0x0A00, 2);  // a short answer overwrites only what it brings
  EXPECT_EQ(devaccess::ReceiveBuffer[0], 0xEE);
  EXPECT_EQ(devaccess::ReceiveBuffer[2], 3);
  EXPECT_EQ(Hex(fake->requests[0].in), "a0000002000000040100");
  EXPECT_EQ(fake->requests[0].cap, 8192u);
  EXPECT_EQ(fake->requests[2].cap, 8192u);
}

TEST_F(Library, EveryOperationIsSilentWithNoDevice) {
  fake->openError = ERROR_FILE_NOT_FOUND;
  devaccess::ReceiveBuffer[5] = 77;
  EZUSB::HoldCpu();
  EZUSB::ReadRamBlock(0, 8192);
  EXPECT_EQ(EZUSB::ReadRamByte(0), 0);
  EZUSB2::BulkRead(1, 64);
  EZUSB2::SetInterface(0, 1);
  EXPECT_EQ(devaccess::ReceiveBuffer[5], 77);
  EXPECT_TRUE(fake->requests.empty());
  EXPECT_EQ(fake->events, "OOOOO");
}

TEST_F(Library, DownloadBlockSendsTheBufferFromIndexZeroWhateverTheOffset) {
  devaccess::DownloadBuffer[0] = 0xAB;
  devaccess::DownloadBuffer[1] = 0xCD;
  EZUSB::DownloadBlock(0x1000, 2);
  EZUSB2::DownloadBlock(0x0010, 1);
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[0].code, CodeDownload);
  EXPECT_EQ(Hex(fake->requests[0].in), "0010");
  EXPECT_EQ(Hex(fake->requests[0].payload), "abcd");
  EXPECT_EQ(Hex(fake->requests[1].in), "1000");
  EXPECT_EQ(Hex(fake->requests[1].payload), "ab");
}

TEST_F(Library, PipeOperationsSendTheirRecordsAndBufferSizes) {
  devaccess::DownloadBuffer[0] = 7;
  fake->script.push_back(FakeReply{0, {}});
  fake->script.push_back(FakeReply{0, {9, 8, 7, 6}});
  EZUSB2::BulkWrite(2, 4);
  EZUSB2::BulkRead(1, 4);
  EZUSB2::SetInterface(0, 1);
  ASSERT_EQ(fake->requests.size(), 3u);
  EXPECT_EQ(fake->requests[0].code, devaccess::CodeBulkWrite);
  EXPECT_EQ(Hex(fake->requests[0].in), "02000000");
  EXPECT_EQ(Hex(fake->requests[0].payload), "07000000");
  EXPECT_EQ(fake->requests[1].code, devaccess::CodeBulkRead);
  EXPECT_EQ(Hex(fake->requests[1].in), "01000000");
  EXPECT_EQ(fake->requests[1].cap, 4u);
  EXPECT_EQ(devaccess::ReceiveBuffer[3], 6);
  EXPECT_EQ(fake->requests[2].code, devaccess::CodeSetInterface);
  EXPECT_EQ(Hex(fake->requests[2].in), "0001");
  EXPECT_EQ(fake->requests[2].cap, 0u);
}

TEST(HexByteValue, FollowsTheLenientDigitRule) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"00", 0x00}, {"09", 0x09}, {"0A", 0x0A}, {"FF", 0xFF}, {"7F", 0x7F}, {"A0", 0xA0},
      // Lower-case letters: 'a' - 48 = 49, minus 7 = 42.
      {"0a", 42}, {"a0", (16 * 42) % 256},
      // Characters below "0" wrap in 8 bits: " " - 48 = 240, minus 7 = 233.
      {"0 ", 233}, {"G0", (16 * 16) % 256}, {"FFx", 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(EZUSB::HexByteValue(c.text), c.value) << c.text;
}

TEST_F(Library, RawImagesGoDownWholeAndLeaveOlderTails) {
  ScratchDir dir;
  WriteFile("long.obj", std::string(8192, '\x11'));
  WriteFile("short.obj", "\x01\x02\x03");
  WriteFile("empty.obj", "");
  WriteFile("toolong.obj", std::string(8193, '\x22'));
  std::filesystem::create_directory("folder.obj");

  EZUSB::LoadFirmwareFile("long.obj");
  EZUSB::LoadFirmwareFile("short.obj");
  EZUSB::LoadFirmwareFile("empty.obj");
  EZUSB::LoadFirmwareFile("missing.obj");
  EZUSB::LoadFirmwareFile("folder.obj");
  EZUSB::LoadFirmwareFile("toolong.obj");
  EZUSB2::LoadFirmwareFile("short.obj");

  ASSERT_EQ(fake->requests.size(), 4u) << "missing, unreadable and oversized images send nothing";
  EXPECT_EQ(fake->requests[0].payload, std::vector<std::uint8_t>(8192, 0x11));
  EXPECT_EQ(Hex(fake->requests[1].payload), "010203");
  EXPECT_TRUE(fake->requests[2].payload.empty());
  EXPECT_EQ(Hex(fake->requests[2].in), "0000");
  EXPECT_EQ(fake->requests[3].code, EZUSB2::IoctlTable[22]);
  EXPECT_EQ(devaccess::DownloadBuffer[3], 0x11) << "the longer image's tail stays";
  EXPECT_EQ(devaccess::DownloadBuffer[8191], 0x11) << "the oversized image did not touch the buffer";
}

// An installed kit: <prefix>/lib/usblab holds the programs and
// <prefix>/share/usblab/firmware the images. The current folder comes first.
TEST_F(Library, ABareImageNameIsFoundHereElseInTheInstalledKit) {
  ScratchDir dir;
  const auto prefix = std::filesystem::current_path() / "prefix";
  std::filesystem::create_directories(prefix / "lib" / "usblab");
  std::filesystem::create_directories(prefix / "share" / "usblab" / "firmware");
  const auto programs = prefix / "lib" / "usblab";
  const auto installed = (prefix / "share" / "usblab" / "firmware" / "Bulk1.obj").string();
  std::ofstream(installed) << "x";
  WriteFile("here.obj", "y");
  std::ofstream(prefix / "share" / "usblab" / "firmware" / "here.obj") << "z";
  const struct {
    const char* name;
    std::string found;
  } cases[] = {
      {"Bulk1.obj", installed},        // not here: the installed one
      {"here.obj", "here.obj"},        // here first, as the tools always looked
      {"missing.obj", "missing.obj"},  // nowhere: as given, and the loader skips it
      {"sub/Bulk1.obj", "sub/Bulk1.obj"},
      {"../Bulk1.obj", "../Bulk1.obj"},  // a path is never looked for elsewhere
  };
  for (const auto& c : cases) EXPECT_EQ(usblab::ImagePath(c.name, programs, {}), c.found) << c.name;
  EXPECT_EQ(usblab::ImagePath("Bulk1.obj", {}, {}), "Bulk1.obj") << "no installed kit known";
  // A tool of a build tree (./usblab run starts it in the user's folder): the build's images last.
  const auto built = std::filesystem::current_path() / "build" / "firmware";
  std::filesystem::create_directories(built);
  std::ofstream(built / "Built.obj") << "b";
  std::ofstream(built / "here.obj") << "b";
  EXPECT_EQ(usblab::ImagePath("Built.obj", {}, built), (built / "Built.obj").string());
  EXPECT_EQ(usblab::ImagePath("here.obj", {}, built), "here.obj") << "the user's folder first";
  EXPECT_EQ(usblab::ImagePath("Bulk1.obj", programs, built), installed) << "an installed kit before a build";
}

TEST_F(Library, HexImagesFollowTheHighestAddressWritten) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::string text;
    std::string payload;  // hex of what goes down
  } cases[] = {
      {"zero first", ":00000001FF\n:0100000011EE\n", "00"},
      {"empty file", "", "00"},
      {"out of order", ":0100040044B7\n:020000001122CB\n:00000001FF\n", "1122000044"},
      {"later wins", ":0100010011ED\n:0100010022DC\n:00000001FF\n", "0022"},
      {"crlf and blank lines", ":0100010011ED\r\n\r\n   \n:0100020033CA\r\n:00000001FF\r\n",
       "001133"},
      {"no end record", ":0100010011ED\n:0100020033CA", "001133"},
      {"short line ends the load", ":0100010011ED\n:0400020033CA\n:0100050055A5\n", "0011"},
      {"address wraps to 0 within a record", ":02FFFF00AABB9C\n:00000001FF\n", "bb"},
      {"CR line ends", ":0100010011ED\r:0100020033CA\r:00000001FF\r", "001133"},
      {"a line longer than any record ends the load",
       ":0100010011ED\n:01000200" + std::string(600, '3') + "\n:0100030044B7\n", "0011"},
      {"even a blank one", ":0100010011ED\n" + std::string(522, ' ') + "\n:0100030044B7\n", "0011"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devaccess::DownloadBuffer.fill(0);
    fake->requests.clear();
    WriteFile("image.hex", c.text);
    EZUSB::LoadHexFirmwareFile("image.hex");
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(Hex(fake->requests[0].in), "0000");
    EXPECT_EQ(Hex(fake->requests[0].payload), c.payload);
  }

  // Bytes addressed at 8192 and above are dropped: the download ends at 8191.
  fake->requests.clear();
  WriteFile("image.hex", ":031FFF00AABBCCD0\n:00000001FF\n");
  EZUSB::LoadHexFirmwareFile("image.hex");
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].payload.size(), 8192u);
  EXPECT_EQ(fake->requests[0].payload[8191], 0xAA);

  fake->requests.clear();
  EZUSB::LoadHexFirmwareFile("missing.hex");
  EXPECT_TRUE(fake->requests.empty());
}

// Only regular files are images. Anything else by the name is skipped without
// a word and without waiting, by both loaders.
TEST_F(Library, LoadersTakeRegularFilesOnlyAndNeverWait) {
  ScratchDir dir;
  std::filesystem::create_directory("folder.obj");
  ASSERT_EQ(mkfifo("fifo.obj", 0600), 0);  // nobody writes: an open that waits would hang
  std::filesystem::create_symlink("/dev/zero", "zero.obj");
  std::filesystem::create_symlink("/dev/null", "null.obj");
  std::filesystem::create_symlink("image.hex", "link.obj");
  WriteFile("image.hex", ":0100000011EE\n:00000001FF\n");
  const struct {
    const char* name;
    bool loads;
  } cases[] = {{"folder.obj", false}, {"fifo.obj", false}, {"zero.obj", false},
               {"null.obj", false},   {"missing.obj", false}, {"link.obj", true}};
  for (const auto& c : cases) {
    for (bool hex : {false, true}) {
      fake->requests.clear();
      if (hex) {
        EZUSB::LoadHexFirmwareFile(c.name);
      } else {
        EZUSB::LoadFirmwareFile(c.name);
      }
      EXPECT_EQ(fake->requests.size(), c.loads ? 1u : 0u) << c.name << (hex ? " as hex" : " raw");
    }
  }
}
