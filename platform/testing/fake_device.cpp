#include "platform/testing/fake_device.h"

#include <algorithm>

namespace usblab {

DWORD FakeDevice::Open(HANDLE, DWORD, DWORD) {
  events += 'O';
  return openError;
}

DWORD FakeDevice::Ioctl(const DeviceRequest& request, DWORD& returned) {
  RecordedRequest r;
  r.handle = request.handle;
  r.code = request.code;
  r.in.assign(request.in, request.in + request.inLen);
  if ((request.code & 3) == METHOD_IN_DIRECT) r.payload.assign(request.out, request.out + request.outCap);
  r.cap = request.outCap;
  requests.push_back(r);
  events += 'R';

  FakeReply reply;
  if (!script.empty()) {
    reply = std::move(script.front());
    script.pop_front();
  } else if (answer) {
    reply = answer(r);
  }
  if (reply.error == ERROR_IO_PENDING) pending.push_back({request.handle, request.out, request.outCap});
  if (reply.error != ERROR_SUCCESS) return reply.error;
  const auto n = static_cast<DWORD>(std::min<std::size_t>(reply.out.size(), request.outCap));
  std::copy_n(reply.out.begin(), n, request.out);
  returned = n;
  return ERROR_SUCCESS;
}

void FakeDevice::Close(HANDLE handle) {
  events += 'C';
  for (const Pending& p : pending)
    if (p.handle == handle && p.out) std::fill_n(p.out, p.cap, std::uint8_t{0xEE});
  std::erase_if(pending, [handle](const Pending& p) { return p.handle == handle; });
}

void FakeDevice::Cancel(HANDLE handle) {
  events += 'X';
  std::erase_if(pending, [handle](const Pending& p) { return p.handle == handle; });
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace usblab
