#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/fake_device.h"
#include "platform/trace.h"
#include "platform/win32.h"

using namespace usblab;

namespace {

const char* kPath = "\\\\.\\ezusb-0";

HANDLE Open(const char* path = kPath, DWORD flags = 0) {
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, 0);
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(DeviceLayer, OpenOfAnUnboundPathFailsWithFileNotFound) {
  SetLastError(0);
  EXPECT_EQ(Open("\\\\.\\nothing-here"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DeviceLayer, EveryOpenYieldsAFreshPositiveHandleAndPathsIgnoreCase) {
  FakeDeviceBinding fake;
  const HANDLE a = Open();
  const HANDLE b = Open("\\\\.\\EZUSB-0");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(CloseHandle(a));
  const HANDLE c = Open();
  EXPECT_NE(c, a) << "a closed handle's number is not handed out again";
  CloseHandle(b);
  CloseHandle(c);
  EXPECT_EQ(fake->events, "OOCOCC");
}

TEST(DeviceLayer, BackendCanRefuseAnOpen) {
  FakeDeviceBinding fake;
  fake->openError = 5;
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(DeviceLayer, RequestsOnInvalidOrClosedHandlesFailWithoutTouchingBuffers) {
  FakeDeviceBinding fake;
  fake->answer = [](const RecordedRequest&) { return FakeReply{0, {1, 2, 3}}; };
  const HANDLE closed = Open();
  CloseHandle(closed);
  for (HANDLE h : {INVALID_HANDLE_VALUE, closed, HANDLE{0}}) {
    std::uint8_t in[2] = {7, 7};
    std::uint8_t out[4] = {9, 9, 9, 9};
    DWORD returned = 1234;
    EXPECT_FALSE(DeviceIoControl(h, 0x00222014, in, 2, out, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(out[3], 9);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_TRUE(fake->requests.empty());
}

TEST(DeviceLayer, FakeRecordsRequestsAndServesScriptedReplies) {
  FakeDeviceBinding fake;
  fake->script.push_back(FakeReply{ERROR_GEN_FAILURE, {}});
  fake->script.push_back(FakeReply{0, {0xAA, 0xBB, 0xCC}});
  const HANDLE h = Open();
  std::uint8_t in[3] = {1, 2, 3};
  std::uint8_t out[2] = {0, 0};
  DWORD returned = 99;

  EXPECT_FALSE(DeviceIoControl(h, 0x00222014, in, 3, out, 2, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(out[0], 0);

  // A reply longer than the capacity is cut to it.
  EXPECT_TRUE(DeviceIoControl(h, 0x00222014, in, 3, out, 2, &returned, nullptr));
  EXPECT_EQ(returned, 2u);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xBB);

  // Direct input: the output-buffer argument is recorded as the payload.
  std::uint8_t payload[3] = {0x90, 0x7F, 0x9E};
  EXPECT_TRUE(DeviceIoControl(h, 0x0022206D, in, 2, payload, 3, &returned, nullptr));
  CloseHandle(h);

  ASSERT_EQ(fake->requests.size(), 3u);
  EXPECT_EQ(Hex(fake->requests[0].in), "010203");
  EXPECT_EQ(fake->requests[0].cap, 2u);
  EXPECT_TRUE(fake->requests[0].payload.empty());
  EXPECT_EQ(Hex(fake->requests[2].payload), "907f9e");
  EXPECT_EQ(fake->requests[2].handle, h);
  EXPECT_EQ(fake->events, "ORRRC");
}

TEST(DeviceLayer, BackendMayLeaveARequestPending) {
  FakeDeviceBinding fake;
  fake->answer = [](const RecordedRequest&) { return FakeReply{ERROR_IO_PENDING, {}}; };
  const HANDLE h = Open(kPath, FILE_FLAG_OVERLAPPED);
  OVERLAPPED ov;
  std::uint8_t out[4] = {};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(h, 0x00222000, nullptr, 0, out, 4, &returned, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  CloseHandle(h);
}

TEST(DeviceLayer, ARequestThatWaitsMayRunHandlersThatUseTheDevicesMeanwhile) {
  // A request held off on the shared board waits in the wait hook, where the
  // program's timers run: they flush the devices and open, use and close
  // handles of their own on the same thread (this deadlocked once).
  FakeDeviceBinding fake;
  int nested = 0;
  fake->answer = [&](const RecordedRequest& r) {
    if (r.code == 1) {
      FlushDevices();
      const HANDLE other = Open();
      std::uint8_t byte = 0;
      DWORD returned = 0;
      if (other != INVALID_HANDLE_VALUE &&
          DeviceIoControl(other, 2, nullptr, 0, &byte, 1, &returned, nullptr) && CloseHandle(other))
        ++nested;
    }
    return FakeReply{ERROR_SUCCESS, {7}};
  };
  const HANDLE h = Open();
  std::uint8_t out = 0;
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(h, 1, nullptr, 0, &out, 1, &returned, nullptr));
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(out, 7);
  EXPECT_TRUE(CloseHandle(h));
}

TEST(DeviceLayer, SleepAdvancesVirtualTimeAtOnce) {
  const auto before = NowMicros();
  Sleep(100);
  EXPECT_EQ(NowMicros() - before, 100000u);
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = std::filesystem::temp_directory_path() /
           ("usblab-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
    std::filesystem::remove(file);
    setenv("USBLAB_TRACE", file.c_str(), 1);
    ResetTrace();
  }
  void TearDown() override {
    unsetenv("USBLAB_TRACE");
    ResetTrace();
    std::filesystem::remove(file);
  }
  std::filesystem::path file;
};

TEST_F(TraceTest, WritesOneJsonLinePerOpenRequestAndClose) {
  FakeDeviceBinding fake;
  fake->script.push_back(FakeReply{0, {0x12, 0x01}});
  const HANDLE h = Open();
  std::uint8_t record[10] = {0xA0, 0, 0x92, 0x7F, 0, 0, 1, 0, 0, 1};
  std::uint8_t out[18] = {};
  DWORD returned = 0;
  DeviceIoControl(h, 0x00222004, record, 10, out, 18, &returned, nullptr);
  Sleep(3);
  std::uint8_t offset[2] = {0, 0};
  std::uint8_t payload[2] = {0x74, 0xFF};
  DeviceIoControl(h, 0x0022206D, offset, 2, payload, 2, &returned, nullptr);
  CloseHandle(h);
  Open("\\\\.\\missing");

  const auto h_ = std::to_string(h);
  const std::vector<std::string> expected = {
      "{\"t\":0,\"op\":\"open\",\"path\":\"\\\\\\\\.\\\\ezusb-0\",\"handle\":" + h_ +
          ",\"ok\":true,\"error\":0}",
      "{\"t\":0,\"op\":\"ioctl\",\"handle\":" + h_ +
          ",\"code\":2236420,\"in\":\"a000927f000001000001\",\"cap\":18,\"out\":\"1201\","
          "\"returned\":2,\"ok\":true,\"error\":0}",
      "{\"t\":3000,\"op\":\"ioctl\",\"handle\":" + h_ +
          ",\"code\":2236525,\"in\":\"0000\",\"payload\":\"74ff\",\"cap\":2,\"out\":\"\","
          "\"returned\":0,\"ok\":true,\"error\":0}",
      "{\"t\":3000,\"op\":\"close\",\"handle\":" + h_ + ",\"ok\":true,\"error\":0}",
      "{\"t\":3000,\"op\":\"open\",\"path\":\"\\\\\\\\.\\\\missing\",\"handle\":-1,\"ok\":false,"
      "\"error\":2}",
  };
  EXPECT_EQ(ReadLines(file), expected);
}

TEST_F(TraceTest, ATraceFileThatFailsWarnsOnceAndTheDeviceWorksOn) {
  const std::string fifo = file.string() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* file;
    const char* warning;
  } cases[] = {{"/nonexistent-dir/trace.jsonl", "/nonexistent-dir/trace.jsonl"},
               {"/dev/full", "No space left on device"},  // opens, but every write fails
               {fifo.c_str(), "a FIFO with no reader"}};  // refused at once, not waited on
  for (const auto& c : cases) {
    setenv("USBLAB_TRACE", c.file, 1);
    ResetTrace();
    FakeDeviceBinding fake;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) CloseHandle(Open());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fake->events, "OCOCOC") << c.file;
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  std::filesystem::remove(fifo);
}

// Two programs tracing into one file: every line arrives whole, however long.
TEST_F(TraceTest, TwoProgramsTracingIntoOneFileWriteWholeLines) {
  const std::string payload(6000, 'x');
  constexpr int kLines = 500;
  const auto trace = [&](char who) {
    for (int i = 0; i < kLines; ++i) TraceEvent("test", std::string(",\"who\":\"") + who + "\",\"data\":\"" + payload + "\"");
  };
  const pid_t child = ::fork();
  if (child == 0) {
    ResetTrace();
    trace('b');
    ::_exit(0);
  }
  trace('a');
  ::waitpid(child, nullptr, 0);
  const auto lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 2u * kLines);
  int a = 0, b = 0;
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), lines.front().size()) << "a line broken by the other program's";
    ASSERT_EQ(line.back(), '}');
    (line.find("\"who\":\"a\"") != std::string::npos ? a : b)++;
  }
  EXPECT_EQ(a, kLines);
  EXPECT_EQ(b, kLines);
}
