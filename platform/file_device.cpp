#include "platform/file_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace usblab {

namespace {

// The signal that interrupts a worker's waiting ioctl: its handler does
// nothing, and it is installed without SA_RESTART, so the call returns EINTR.
int InterruptSignal() {
  static const int signal = [] {
    const int s = SIGRTMIN + 5;
    struct sigaction action{};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
    return s;
  }();
  return signal;
}

// One overlapped request, run on a thread of its own with a buffer and a
// descriptor of its own: whenever it ends, it touches nothing of the caller's.
struct Job {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  pthread_t thread{};
  int result = 0, error = 0;
  std::vector<std::uint8_t> buffer;
};

class FileDevice : public DeviceBackend {
 public:
  FileDevice(int fd, IoctlCall call) : fd_(fd), call_(call ? call : &SystemIoctl) {}
  ~FileDevice() override { Close(0); }

  DWORD Ioctl(const DeviceRequest& r, DWORD& returned) override {
    const std::size_t encoded = _IOC_SIZE(r.code);
    auto job = std::make_shared<Job>();
    job->buffer.assign(std::max<std::size_t>({encoded, r.outCap, r.inLen, std::size_t{4096}}), 0);
    if (r.inLen) std::copy_n(r.in, r.inLen, job->buffer.begin());
    if (!r.overlapped) {
      // A synchronous request waits, as the caller asked.
      job->result = call_(fd_, static_cast<unsigned long>(r.code), job->buffer.data());
      job->error = errno;
    } else if (!RunAside(job, r.code)) {
      return ERROR_IO_PENDING;
    }
    if (job->result < 0) return Win32ErrorOf(job->error);
    const DWORD count = (_IOC_DIR(r.code) & _IOC_READ) ? static_cast<DWORD>(encoded) : 0;
    if (r.out) std::copy_n(job->buffer.begin(), std::min<DWORD>(count, r.outCap), r.out);
    returned = count;
    return ERROR_SUCCESS;
  }

  // Interrupts the requests still waiting in their driver; they end with
  // nothing more to do.
  void Cancel(HANDLE) override {
    for (const auto& job : pending_) {
      std::lock_guard lock(job->mutex);
      if (!job->done) pthread_kill(job->thread, InterruptSignal());
    }
    pending_.clear();
  }

  void Close(HANDLE handle) override {
    Cancel(handle);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  static int SystemIoctl(int fd, unsigned long request, void* arg) { return ioctl(fd, request, arg); }

  // Runs the request on a thread of its own and waits a moment: true with
  // the result when it has ended by then, false when it is left pending.
  bool RunAside(const std::shared_ptr<Job>& job, DWORD code) {
    const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      job->result = -1, job->error = errno;
      return true;
    }
    InterruptSignal();
    std::unique_lock lock(job->mutex);
    std::thread worker([job, fd, code, call = call_] {
      const int result = call(fd, static_cast<unsigned long>(code), job->buffer.data());
      const int error = errno;
      close(fd);
      std::lock_guard done(job->mutex);
      job->result = result, job->error = error, job->done = true;
      job->finished.notify_all();
    });
    job->thread = worker.native_handle();
    worker.detach();
    if (job->finished.wait_for(lock, std::chrono::milliseconds(kAtOnceMillis), [&] { return job->done; }))
      return true;
    pending_.push_back(job);
    return false;
  }

  int fd_;
  IoctlCall call_;
  std::vector<std::shared_ptr<Job>> pending_;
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

std::shared_ptr<DeviceBackend> FileDeviceOn(int fd, IoctlCall call) {
  return std::make_shared<FileDevice>(fd, call);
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
  return std::make_shared<FileDevice>(fd, nullptr);
}

}  // namespace usblab
