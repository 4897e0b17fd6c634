// DeviceChannel: open a device path, send one control code, close.
#pragma once

#include "platform/win32.h"

namespace devaccess {

inline constexpr const char* EzUsbPath = "\\\\.\\ezusb-0";

// Opens with write access only and write sharing, as the driver expects; the
// invalid handle value when the device can't be opened.
HANDLE ChannelOpen(const char* path = EzUsbPath);
// One synchronous request; the success flag. The returned count goes to *returned.
bool ChannelRequest(HANDLE handle, DWORD code, const void* in, DWORD inLen, void* out,
                    DWORD outCap, DWORD* returned = nullptr);
void ChannelClose(HANDLE handle);

// Open the EZ-USB path, send one request, close; the request's success flag.
bool OneShotRequest(DWORD code, const void* in, DWORD inLen, void* out, DWORD outCap);

}  // namespace devaccess
