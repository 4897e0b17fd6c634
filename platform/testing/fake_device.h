// A scriptable stand-in for a device, for tests: it records every open, request
// and close, and answers requests from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"

namespace usblab {

struct RecordedRequest {
  HANDLE handle = 0;
  DWORD code = 0;
  std::vector<std::uint8_t> in;       // the input record
  std::vector<std::uint8_t> payload;  // the output-buffer argument, for direct-input codes
  DWORD cap = 0;                      // the output capacity
};

struct FakeReply {
  DWORD error = ERROR_SUCCESS;
  std::vector<std::uint8_t> out;  // copied to the start of the output buffer on success
};

class FakeDevice : public DeviceBackend {
 public:
  // Every request, in order.
  std::vector<RecordedRequest> requests;
  // The order of events as letters: O open, R request, C close ("ORC" for one
  // one-shot request).
  std::string events;
  // Nonzero: every open fails with this error number.
  DWORD openError = ERROR_SUCCESS;
  // Replies used one per request, before `answer` is asked.
  std::deque<FakeReply> script;
  // Answers requests once the script is used up; by default every request
  // succeeds and returns nothing.
  std::function<FakeReply(const RecordedRequest&)> answer;

  // Requests answered with ERROR_IO_PENDING stay pending: the fake completes
  // them when their handle is closed, by writing 0xEE over their output
  // buffers, unless they were cancelled first ('X' in `events`).
  struct Pending {
    HANDLE handle;
    std::uint8_t* out;
    DWORD cap;
  };
  std::vector<Pending> pending;

  DWORD Open(HANDLE handle, DWORD access, DWORD flags) override;
  DWORD Ioctl(const DeviceRequest& request, DWORD& returned) override;
  void Close(HANDLE handle) override;
  void Cancel(HANDLE handle) override;
};

// Binds a FakeDevice to a path for the lifetime of the object.
struct FakeDeviceBinding {
  explicit FakeDeviceBinding(std::string path = "\\\\.\\ezusb-0")
      : device(std::make_shared<FakeDevice>()), binding(std::move(path), device) {}
  FakeDevice& operator*() { return *device; }
  FakeDevice* operator->() { return device.get(); }
  std::shared_ptr<FakeDevice> device;
  ScopedDevice binding;
};

std::string Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace usblab
