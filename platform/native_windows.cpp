// The one place where a Windows build reaches the system's own device calls: a
// backend that hands every request to the real driver behind a path. It is not
// built on Linux; there the simulated boards (or, later, a USB backend) answer.
#ifdef _WIN32
#include <windows.h>

#include <map>
#include <string>

#include "platform/device.h"

namespace usblab {

class NativeDevice : public DeviceBackend {
 public:
  explicit NativeDevice(std::string path) : path_(std::move(path)) {}

  DWORD Open(HANDLE handle, DWORD access, DWORD flags) override {
    ::HANDLE h = ::CreateFileA(path_.c_str(), access, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    native_[handle] = h;
    return ERROR_SUCCESS;
  }

  DWORD Ioctl(const DeviceRequest& r, DWORD& returned) override {
    ::DWORD count = 0;
    if (!::DeviceIoControl(native_[r.handle], r.code, const_cast<std::uint8_t*>(r.in), r.inLen,
                           r.out, r.outCap, &count,
                           reinterpret_cast<::LPOVERLAPPED>(r.overlapped)))
      return ::GetLastError();
    returned = count;
    return ERROR_SUCCESS;
  }

  void Close(HANDLE handle) override {
    ::CloseHandle(native_[handle]);
    native_.erase(handle);
  }

 private:
  std::string path_;
  std::map<HANDLE, ::HANDLE> native_;
};

}  // namespace usblab
#endif
