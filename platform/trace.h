// The request trace: with USBLAB_TRACE=<file> set, every open, request and close
// is appended to <file> as one JSON object per line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace usblab {

void TraceOpen(const char* path, HANDLE handle, DWORD error);
// `payload` is the output-buffer argument as it went to the device (traced for
// direct-input codes only); `out` points at the bytes the device returned.
void TraceIoctl(HANDLE handle, DWORD code, const std::uint8_t* in, DWORD inLen,
                const std::uint8_t* payload, DWORD payloadLen, DWORD cap,
                const std::uint8_t* out, DWORD returned, DWORD error);
void TraceClose(HANDLE handle, DWORD error);

// Reads USBLAB_TRACE again (for tests); an empty name turns the trace off.
void ResetTrace();

}  // namespace usblab
