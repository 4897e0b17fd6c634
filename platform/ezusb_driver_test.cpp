// The driver over a port that records every transfer: what each control code
// puts on the bus, and what it refuses before the bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/ezusb_driver.h"
#include "platform/ezusb_wire.h"
#include "platform/testing/scratch_dir.h"

using namespace usblab;

namespace {

// A configuration like the chip's: interface 0, setting 0 without endpoints,
// setting 1 with an interrupt IN, bulk 2 IN and bulk 2 OUT.
std::vector<std::uint8_t> Configuration() {
  std::vector<std::uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
                                 9, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0,
                                 9, 4, 0, 1, 3, 0xFF, 0xFF, 0xFF, 0,
                                 7, 5, 0x81, 3, 16, 0, 10,
                                 7, 5, 0x82, 2, 64, 0, 0,
                                 7, 5, 0x02, 2, 64, 0, 0};
  d[2] = static_cast<std::uint8_t>(d.size());
  return d;
}

class RecordingPort : public UsbPort {
 public:
  DWORD Control(const UsbSetup& s, std::uint8_t* data, DWORD& moved) override {
    char text[64];
    std::snprintf(text, sizeof text, "ctl %02x %02x %04x %04x %u", s.requestType, s.request,
                  s.value, s.index, s.length);
    log.push_back(text);
    if (s.request == 6) {  // GET_DESCRIPTOR
      const auto d = s.value >> 8 == 2 ? Configuration() : std::vector<std::uint8_t>(18, 0x12);
      moved = std::min<DWORD>(s.length, static_cast<DWORD>(d.size()));
      std::copy_n(d.begin(), moved, data);
    } else if (s.request == 11) {
      alternate = static_cast<std::uint8_t>(s.value);
      moved = 0;
    } else {
      moved = s.requestType & 0x80 ? std::min<DWORD>(s.length, shortAnswer) : s.length;
      for (DWORD i = 0; i < moved && (s.requestType & 0x80); ++i) data[i] = 0xAB;
    }
    return stall ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
  }
  DWORD Bulk(std::uint8_t endpoint, std::uint8_t*, DWORD length, DWORD& moved) override {
    log.push_back("bulk " + std::to_string(endpoint) + " " + std::to_string(length));
    moved = length;
    return ERROR_SUCCESS;
  }
  std::uint8_t AlternateSetting() const override { return alternate; }

  std::vector<std::string> log;
  std::uint8_t alternate = 0;
  DWORD shortAnswer = 0xFFFF;
  bool stall = false;
};

struct Rig {
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  EzUsbDriver driver{port};
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(8192);

  DWORD Send(DWORD code, std::vector<std::uint8_t> in, DWORD cap, DWORD* returned = nullptr) {
    DWORD n = 0;
    const DeviceRequest r{1, code, in.data(), static_cast<DWORD>(in.size()),
                          out.data(), cap, nullptr};
    const DWORD e = driver.Ioctl(r, n);
    if (returned) *returned = n;
    return e;
  }
};

std::vector<std::uint8_t> Vendor(std::uint16_t address, std::uint16_t length, bool read,
                                 std::uint8_t data = 0) {
  ezusb_wire::VendorRequestRecord v;
  v.value = address;
  v.length = length;
  v.direction = read ? ezusb_wire::DirectionRead : ezusb_wire::DirectionWrite;
  v.data = data;
  const auto bytes = ezusb_wire::Bytes(v);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(EzUsbDriver, EachCodeAsTransfersOnTheBus) {
  Rig rig;
  DWORD n = 0;
  EXPECT_EQ(rig.Send(ezusb_wire::CodeGetDeviceDescriptor, {}, 8, &n), 0u);
  EXPECT_EQ(n, 8u) << "no more than the buffer holds";
  EXPECT_EQ(rig.Send(ezusb_wire::CodeVendorRequest, Vendor(0x7F92, 1, false, 1), 0), 0u);
  EXPECT_EQ(rig.Send(ezusb_wire::CodeVendorRequest, Vendor(0x0100, 2500, true), 4096, &n), 0u);
  EXPECT_EQ(n, 2500u);
  EXPECT_EQ(rig.Send(ezusb_wire::CodeDownload, {0x00, 0x1F}, 1100), 0u);
  EXPECT_EQ(rig.Send(ezusb_wire::CodeSetInterface, {0, 1}, 0), 0u);
  EXPECT_EQ(rig.Send(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, 64, &n), 0u);
  EXPECT_EQ(rig.Send(ezusb_wire::CodeBulkWrite, {2, 0, 0, 0}, 64), 0u);
  EXPECT_EQ(rig.port->log, (std::vector<std::string>{
                               "ctl 80 06 0100 0000 18",
                               "ctl 40 a0 7f92 0000 1",
                               "ctl c0 a0 0100 0000 1024", "ctl c0 a0 0500 0000 1024",
                               "ctl c0 a0 0900 0000 452",
                               "ctl 40 a0 1f00 0000 1024", "ctl 40 a0 2300 0000 76",
                               "ctl 80 06 0200 0000 9", "ctl 80 06 0200 0000 48",
                               "ctl 01 0b 0001 0000 0",
                               "bulk 130 64", "bulk 2 64"}))
      << "the configuration is read once";
}

TEST(EzUsbDriver, RefusedBeforeTheBus) {
  const struct {
    const char* what;
    DWORD code;
    std::vector<std::uint8_t> in;
    DWORD cap, error;
  } cases[] = {
      {"a short vendor record", ezusb_wire::CodeVendorRequest, {0, 1, 2}, 0, 87},
      {"a write of two bytes", ezusb_wire::CodeVendorRequest, Vendor(0x10, 2, false), 0, 87},
      {"a read larger than the buffer", ezusb_wire::CodeVendorRequest, Vendor(0x10, 65, true), 64, 122},
      {"a short download record", ezusb_wire::CodeDownload, {0}, 4, 87},
      {"interface 1", ezusb_wire::CodeSetInterface, {1, 0}, 0, 87},
      {"an alternate setting the device hasn't", ezusb_wire::CodeSetInterface, {0, 3}, 0, 87},
      {"a pipe in setting 0", ezusb_wire::CodeBulkRead, {0, 0, 0, 0}, 64, 87},
      {"another code", 0x00220000, {}, 0, 1},
  };
  for (const auto& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Send(c.code, c.in, c.cap), c.error) << c.what;
    for (const auto& line : rig.port->log)
      EXPECT_EQ(line.rfind("ctl 80 06 0200", 0), 0u) << c.what << " reached the bus: " << line;
  }
  Rig rig;
  ASSERT_EQ(rig.Send(ezusb_wire::CodeSetInterface, {0, 1}, 0), 0u);
  const struct {
    std::uint8_t pipe;
    DWORD code;
  } wrong[] = {{0, ezusb_wire::CodeBulkRead},   // the interrupt endpoint
               {2, ezusb_wire::CodeBulkRead},   // an OUT endpoint
               {1, ezusb_wire::CodeBulkWrite},  // an IN endpoint
               {3, ezusb_wire::CodeBulkWrite}};  // no such pipe
  for (const auto& w : wrong)
    EXPECT_EQ(rig.Send(w.code, {w.pipe, 0, 0, 0}, 64), 87u) << "pipe " << int(w.pipe);
}

TEST(EzUsbDriver, AStallOrAShortAnswerEndsTheRequest) {
  Rig rig;
  rig.port->stall = true;
  EXPECT_EQ(rig.Send(ezusb_wire::CodeVendorRequest, Vendor(0x10, 1, true), 64), 31u);
  rig.port->stall = false;
  rig.port->shortAnswer = 100;
  DWORD n = 0;
  EXPECT_EQ(rig.Send(ezusb_wire::CodeVendorRequest, Vendor(0, 3000, true), 4096, &n), 0u);
  EXPECT_EQ(n, 100u) << "a short answer ends the read";
}

// A capture file that can't be written costs the program nothing but one
// warning: a folder in its place, a FIFO nobody reads (refused at once, never
// waited on), a folder that isn't there.
TEST(EzUsbDriver, ACaptureThatCannotBeWrittenIsToldOnceAndTheRequestsGoOn) {
  ScratchDir dir;
  std::filesystem::create_directory("folder.pcapng");
  ASSERT_EQ(::mkfifo("fifo.pcapng", 0600), 0);
  for (const char* name : {"folder.pcapng", "fifo.pcapng", "missing/c.pcapng"}) {
    SCOPED_TRACE(name);
    ::setenv("USBLAB_CAPTURE", name, 1);
    ResetCapture();
    Rig rig;
    ::testing::internal::CaptureStderr();
    DWORD n = 0;
    EXPECT_EQ(rig.Send(ezusb_wire::CodeGetDeviceDescriptor, {}, 18, &n), 0u);
    EXPECT_EQ(rig.Send(ezusb_wire::CodeGetDeviceDescriptor, {}, 18, &n), 0u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot write the capture file"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(rig.port->log.size(), 2u);
  }
  ::unsetenv("USBLAB_CAPTURE");
  ResetCapture();
}
