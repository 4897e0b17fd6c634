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

// Whether a trace is being written.
bool Tracing();
// One line of another kind, for what happens behind a device (a simulated
// board's buses): `fields` is the rest of the JSON object, starting with a
// comma, e.g. ,"addr":160.
void TraceEvent(const char* op, const std::string& fields);

// Sends the lines of other kinds (TraceEvent) to `sink` instead of the trace
// file while it is set, and makes Tracing() true: the board process collects
// what one client's request caused and hands it back to that client. Null
// turns it off again.
using TraceSink = void (*)(void* context, const char* op, const std::string& fields);
void SetTraceSink(TraceSink sink, void* context);

// Reads USBLAB_TRACE again (for tests); an empty name turns the trace off.
void ResetTrace();

}  // namespace usblab
