// The Win32-style device calls over the registry of backends, with the handle
// table and the request trace.
#include "platform/device.h"
#include "platform/file_device.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>
#include <mutex>

#include "platform/trace.h"

namespace usblab {
namespace {

std::string Key(const std::string& path) {
  std::string key = path;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

struct OpenDevice {
  std::shared_ptr<DeviceBackend> backend;
  DWORD flags;
};

// `mutex` guards the maps only, never a backend's call: a call may wait in
// the wait hook (a job held off on the shared board), where the program's
// timers run and flush the devices. `calls` keeps one thread's calls on the
// backends apart from another's; the thread that holds it may call again
// from inside such a wait.
struct Registry {
  std::mutex mutex;
  std::recursive_mutex calls;
  std::map<std::string, std::shared_ptr<DeviceBackend>> bound;
  std::map<HANDLE, OpenDevice> open;
  std::set<HANDLE> events;
  HANDLE nextHandle = 1;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

thread_local DWORD lastError = 0;

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

}  // namespace

std::shared_ptr<DeviceBackend> BindDevice(const std::string& path,
                                          std::shared_ptr<DeviceBackend> backend) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto& slot = r.bound[Key(path)];
  auto previous = std::move(slot);
  slot = std::move(backend);
  if (!slot) r.bound.erase(Key(path));
  return previous;
}

void FlushDevices() {
  std::vector<std::shared_ptr<DeviceBackend>> backends;
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    for (const auto& [path, backend] : r.bound) backends.push_back(backend);
  }
  for (const auto& backend : backends) backend->Flush();
}

int OpenEventCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return static_cast<int>(r.events.size());
}

ScopedDevice::ScopedDevice(std::string path, std::shared_ptr<DeviceBackend> backend)
    : path_(std::move(path)), previous_(BindDevice(path_, std::move(backend))) {}

ScopedDevice::~ScopedDevice() { BindDevice(path_, previous_); }

}  // namespace usblab

using namespace usblab;

HANDLE CreateFileA(const char* path, DWORD access, DWORD /*shareMode*/, void* /*security*/,
                   DWORD /*creation*/, DWORD flags, HANDLE /*templateFile*/) {
  Registry& r = TheRegistry();
  std::lock_guard calls(r.calls);
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_FILE_NOT_FOUND;
  std::shared_ptr<DeviceBackend> backend;
  HANDLE candidate = 0;
  {
    std::lock_guard lock(r.mutex);
    if (auto it = path ? r.bound.find(Key(path)) : r.bound.end(); it != r.bound.end())
      backend = it->second;
    candidate = r.nextHandle;  // taken below, once the open succeeds
  }
  // A path of the file system: a device file, reached with open(2) and ioctl(2).
  if (!backend && path && path[0] == '/') backend = OpenFileDevice(path, access, error);
  if (backend) {
    error = backend->Open(candidate, access, flags);
    if (error == ERROR_SUCCESS) {
      // Nothing took the number meanwhile: other threads wait for `calls`,
      // and an open makes no wait that could run another handler.
      handle = candidate;
      std::lock_guard lock(r.mutex);
      r.nextHandle = candidate + 1;
      r.open.emplace(handle, OpenDevice{backend, flags});
    }
  }
  TraceOpen(path, handle, error);
  lastError = error;
  return handle;
}

namespace {

// The backend a handle was opened on (kept alive while a call uses it), or null.
std::shared_ptr<DeviceBackend> BackendOf(HANDLE handle) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  const auto it = r.open.find(handle);
  return it == r.open.end() ? nullptr : it->second.backend;
}

}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inLen, void* out,
                     DWORD outCap, DWORD* returned, OVERLAPPED* overlapped) {
  Registry& r = TheRegistry();
  std::lock_guard calls(r.calls);
  const auto* inBytes = static_cast<const std::uint8_t*>(in);
  auto* outBytes = static_cast<std::uint8_t*>(out);
  DWORD count = 0;
  DWORD error = ERROR_SUCCESS;
  const auto backend = BackendOf(device);
  if (!backend) {
    error = ERROR_INVALID_HANDLE;
  } else if ((!in && inLen > 0) || (!out && outCap > 0)) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    const DeviceRequest request{device, code, inBytes, inLen, outBytes, outCap, overlapped};
    error = backend->Ioctl(request, count);
    if (error != ERROR_SUCCESS) count = 0;
    count = std::min(count, outCap);
  }
  TraceIoctl(device, code, inBytes, inLen, outBytes, outCap, outCap, outBytes, count, error);
  if (returned) *returned = count;
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

HANDLE CreateEventA(void*, BOOL, BOOL, const char* name) {
  Registry& r = TheRegistry();
  std::lock_guard calls(r.calls);  // handle numbers are given out under it (CreateFileA)
  std::lock_guard lock(r.mutex);
  if (name) {
    lastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const HANDLE event = r.nextHandle++;
  r.events.insert(event);
  return event;
}

BOOL CancelIo(HANDLE device) {
  Registry& r = TheRegistry();
  std::lock_guard calls(r.calls);
  const auto backend = BackendOf(device);
  if (!backend) return Fail(ERROR_INVALID_HANDLE);
  backend->Cancel(device);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  Registry& r = TheRegistry();
  std::lock_guard calls(r.calls);
  std::shared_ptr<DeviceBackend> backend;
  {
    std::lock_guard lock(r.mutex);
    if (r.events.erase(handle)) return TRUE;
    auto it = r.open.find(handle);
    if (it == r.open.end()) {
      TraceClose(handle, ERROR_INVALID_HANDLE);
      return Fail(ERROR_INVALID_HANDLE);
    }
    backend = std::move(it->second.backend);
    r.open.erase(it);
  }
  backend->Close(handle);
  TraceClose(handle, ERROR_SUCCESS);
  return TRUE;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }
