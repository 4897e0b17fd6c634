// Device files whose driver waits: an overlapped request never holds the
// caller, a cancel interrupts the waiting call, and nothing is written into
// the caller's buffers afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/device.h"
#include "platform/file_device.h"
#include "platform/win32.h"

namespace {

using namespace usblab;

std::mutex mutex;
std::condition_variable ended;
int interrupted = 0;

// A driver whose request waits 8 s (or until a signal interrupts it), then
// writes its answer.
int SleepingIoctl(int, unsigned long, void* arg) {
  timespec wait{8, 0};
  const int r = ::nanosleep(&wait, nullptr);
  const int error = errno;
  std::memset(arg, 0xEE, 4);
  {
    std::lock_guard lock(mutex);
    if (r < 0 && error == EINTR) ++interrupted;
  }
  ended.notify_all();
  errno = error;
  return r;
}

// A driver that answers at once with four bytes.
int QuickIoctl(int, unsigned long, void* arg) {
  const std::uint8_t answer[4] = {1, 2, 3, 4};
  std::memcpy(arg, answer, 4);
  return 0;
}

constexpr DWORD kReadFour = 0x80045200;  // _IOR('R', 0, int): four bytes back

HANDLE OpenOn(const char* path, IoctlCall call, DWORD flags, std::unique_ptr<ScopedDevice>& binding) {
  binding = std::make_unique<ScopedDevice>(path, FileDeviceOn(::open("/dev/null", O_RDONLY | O_CLOEXEC), call));
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, 0);
}

TEST(FileDevices, ADriverThatWaitsIsLeftPendingAndCancelledAndTheCallerNeverWaits) {
  std::unique_ptr<ScopedDevice> binding;
  const HANDLE h = OpenOn("\\\\.\\sleeper", SleepingIoctl, FILE_FLAG_OVERLAPPED, binding);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED overlapped{};
  std::uint8_t out[8] = {};
  DWORD count = 99;
  EXPECT_FALSE(DeviceIoControl(h, kReadFour, nullptr, 0, out, sizeof out, &count, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(CancelIo(h));
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [] { return interrupted == 1; }))
        << "the waiting call was not interrupted";
  }
  for (const std::uint8_t b : out) EXPECT_EQ(b, 0) << "the driver's late answer reached the caller";
  CloseHandle(h);
}

TEST(FileDevices, ADriverThatAnswersAtOnceAnswersOverlappedOrNot) {
  for (const DWORD flags : {DWORD{FILE_FLAG_OVERLAPPED}, DWORD{0}}) {
    SCOPED_TRACE(flags);
    std::unique_ptr<ScopedDevice> binding;
    const HANDLE h = OpenOn("\\\\.\\quick", QuickIoctl, flags, binding);
    OVERLAPPED overlapped{};
    std::uint8_t out[8] = {};
    DWORD count = 0;
    EXPECT_TRUE(DeviceIoControl(h, kReadFour, nullptr, 0, out, sizeof out, &count, flags ? &overlapped : nullptr));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    CloseHandle(h);
  }
}

}  // namespace
