#include "platform/file_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace usblab {

namespace {

class FileDevice : public DeviceBackend {
 public:
  explicit FileDevice(int fd) : fd_(fd) {}
  ~FileDevice() override {
    if (fd_ >= 0) close(fd_);
  }

  DWORD Ioctl(const DeviceRequest& r, DWORD& returned) override {
    const std::size_t encoded = _IOC_SIZE(r.code);
    std::vector<std::uint8_t> buffer(
        std::max<std::size_t>({encoded, r.outCap, r.inLen, std::size_t{4096}}), 0);
    if (r.inLen) std::copy_n(r.in, r.inLen, buffer.begin());
    if (ioctl(fd_, static_cast<unsigned long>(r.code), buffer.data()) < 0) return Win32ErrorOf(errno);
    const DWORD count = (_IOC_DIR(r.code) & _IOC_READ) ? static_cast<DWORD>(encoded) : 0;
    if (r.out) std::copy_n(buffer.begin(), std::min<DWORD>(count, r.outCap), r.out);
    returned = count;
    return ERROR_SUCCESS;
  }

  void Close(HANDLE) override {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

DWORD Win32ErrorOf(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return 3;  // the path was not found
    case EACCES: case EPERM: case EISDIR: case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return 8;  // not enough memory
    case EAGAIN: return ERROR_NOT_READY;
    case ENXIO: case ENODEV: return 55;  // the device does not exist
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case EBUSY: return ERROR_BUSY;
    case EFAULT: return ERROR_NOACCESS;
    case EIO: return ERROR_IO_DEVICE;
    case ENOTTY: case ENOSYS: case EOPNOTSUPP: return ERROR_INVALID_FUNCTION;
    default: return ERROR_GEN_FAILURE;
  }
}

std::shared_ptr<DeviceBackend> OpenFileDevice(const char* path, DWORD access, DWORD& error) {
  const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  const int mode = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  const int fd = open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = Win32ErrorOf(errno);
    return nullptr;
  }
  error = ERROR_SUCCESS;
  return std::make_shared<FileDevice>(fd);
}

}  // namespace usblab
