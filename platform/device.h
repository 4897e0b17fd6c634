// The registry of device paths. A backend is what answers the requests made on
// the handles opened for its path.
//
// This is also the seam for a build on Windows, which the kit does not make
// today: there a backend per path served by a real driver opens the path with
// the system's CreateFileA in Open, passes each request to its DeviceIoControl
// (with the request's own overlapped record) in Ioctl, and maps Close and
// Cancel to CloseHandle and CancelIo. Nothing above this layer changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32.h"

namespace usblab {

struct DeviceRequest {
  HANDLE handle;
  DWORD code;
  const std::uint8_t* in;  // input record, inLen bytes (may be null when inLen is 0)
  DWORD inLen;
  std::uint8_t* out;       // output-buffer argument, outCap bytes (may be null when outCap is 0)
  DWORD outCap;
  OVERLAPPED* overlapped;  // null for synchronous requests
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // Called for every open of the path; returns 0 or the error number that fails the open.
  virtual DWORD Open(HANDLE handle, DWORD access, DWORD flags) {
    (void)handle, (void)access, (void)flags;
    return ERROR_SUCCESS;
  }
  // Carries out one request: returns 0 with *returned set, or an error number
  // (ERROR_IO_PENDING leaves the request pending, on handles opened for overlapped use).
  virtual DWORD Ioctl(const DeviceRequest& request, DWORD& returned) = 0;
  virtual void Close(HANDLE handle) { (void)handle; }
  // Drops the requests left pending (ERROR_IO_PENDING) on the handle: the
  // backend must not touch their buffers afterwards.
  virtual void Cancel(HANDLE handle) { (void)handle; }
  // Writes what the device keeps between runs (a simulated board's EEPROMs),
  // where it changed. The tools call it once a second.
  virtual void Flush() {}
};

// Binds `path` (compared without regard to letter case, as device paths are)
// to a backend; a null backend removes the binding. Returns what was bound before.
std::shared_ptr<DeviceBackend> BindDevice(const std::string& path,
                                          std::shared_ptr<DeviceBackend> backend);

// Flushes every bound backend (DeviceBackend::Flush).
void FlushDevices();

// Events created and not yet closed (for tests that count them).
int OpenEventCount();

// Binds a backend for the lifetime of this object and restores the old binding after.
class ScopedDevice {
 public:
  ScopedDevice(std::string path, std::shared_ptr<DeviceBackend> backend);
  ~ScopedDevice();
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;

 private:
  std::string path_;
  std::shared_ptr<DeviceBackend> previous_;
};

}  // namespace usblab
