#include "devaccess/channel.h"

namespace devaccess {

HANDLE ChannelOpen(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
}

bool ChannelRequest(HANDLE handle, DWORD code, const void* in, DWORD inLen, void* out,
                    DWORD outCap, DWORD* returned) {
  DWORD count = 0;
  const bool ok = DeviceIoControl(handle, code, in, inLen, out, outCap, &count, nullptr);
  if (returned) *returned = count;
  return ok;
}

void ChannelClose(HANDLE handle) { CloseHandle(handle); }

bool OneShotRequest(DWORD code, const void* in, DWORD inLen, void* out, DWORD outCap) {
  // An absent device yields the invalid handle; the request and the close then
  // fail without effect, which is all the kit asks of them.
  const HANDLE h = ChannelOpen();
  const bool ok = ChannelRequest(h, code, in, inLen, out, outCap);
  ChannelClose(h);
  return ok;
}

}  // namespace devaccess
