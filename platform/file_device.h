// Device files of the system behind the device layer: a path that names a
// file (it begins with "/", as /dev/rtc0) and that no simulated device is
// bound to is opened with open(2), and its requests go to ioctl(2).
//
// - The control code is the ioctl request number.
// - The input bytes are copied into a zeroed buffer of at least the size the
//   code encodes (_IOC_SIZE), the output capacity, the input length and
//   4096 bytes, so that a driver writing the size its code names, or a
//   legacy code that encodes no size, stays inside it. The output bytes are
//   copied back from that buffer.
// - The count returned is the size the code encodes when its direction
//   includes reading (_IOC_READ), else 0; the caller gets at most its capacity.
// - errno maps to the Win32 error numbers (Win32ErrorOf).
// - A request on a handle opened for overlapped use (FILE_FLAG_OVERLAPPED, as
//   the console opens its device) never holds the caller: its ioctl runs on
//   a thread of its own, and one that has not ended within kAtOnceMillis is
//   left pending (997). CancelIo (and closing the handle) interrupts the
//   waiting call with a signal; its late result goes nowhere, since the
//   thread has a buffer and a descriptor of its own. A driver that ignores
//   signals keeps only that thread.
#pragma once

#include <memory>

#include "platform/device.h"

namespace usblab {

// The backend of a device file, or null with `error` set when open(2) fails.
// GENERIC_READ / GENERIC_WRITE choose the open mode; the open never waits.
std::shared_ptr<DeviceBackend> OpenFileDevice(const char* path, DWORD access, DWORD& error);

// How long an overlapped request may take before it is left pending.
constexpr int kAtOnceMillis = 50;

// The backend of an open descriptor `fd` (it takes it over), whose requests go
// to `call` (null: ioctl(2)); for drivers emulated in the tests.
using IoctlCall = int (*)(int fd, unsigned long request, void* arg);
std::shared_ptr<DeviceBackend> FileDeviceOn(int fd, IoctlCall call);

// errno to the Win32 error number the console shows: ENOENT 2, ENOTDIR 3,
// EACCES/EPERM/EISDIR/EROFS 5, EBADF 6, ENOMEM 8, EAGAIN 21, ENXIO/ENODEV 55,
// EINVAL 87, ETIMEDOUT 121, EBUSY 170, EFAULT 998, EIO 1117,
// ENOTTY/ENOSYS/EOPNOTSUPP (a code the driver does not know) 1, anything
// else 31.
DWORD Win32ErrorOf(int errnoValue);

}  // namespace usblab
