// Win32-style device calls. Every device request of the kit goes through these
// five functions; the device behind a path is whatever backend the registry
// (device.h) binds to it: a simulated board, a test's fake, or real hardware.
#pragma once

#include <cstdint>

using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = std::intptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Win32 error numbers the kit meets.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;  // the device is gone (unplugged)
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_MORE_DATA = 234;  // more came than the buffer holds
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_IO_DEVICE = 1117;

// Transfer methods, the low two bits of a control code.
constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_IN_DIRECT = 1;   // the output-buffer argument carries a payload to the device
constexpr DWORD METHOD_OUT_DIRECT = 2;  // the output-buffer argument receives a payload
constexpr DWORD METHOD_NEITHER = 3;

// The overlapped record: five machine words, the last one an event handle.
struct OVERLAPPED {
  std::uintptr_t Internal = 0;
  std::uintptr_t InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = 0;
};

// Opens a device path. Fails with INVALID_HANDLE_VALUE and error 2 when no
// device answers to the path. `security` and `templateFile` are accepted and ignored.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security,
                   DWORD creation, DWORD flags, HANDLE templateFile);

// Sends one control code. `out` is the output-buffer argument with capacity
// `outCap`; for direct-input codes it carries a payload to the device. Returns
// TRUE on success with the byte count in *returned (when not null).
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inLen, void* out,
                     DWORD outCap, DWORD* returned, OVERLAPPED* overlapped);

// Closes a device handle or an event.
BOOL CloseHandle(HANDLE handle);
// An event object (here only a handle: nothing in the kit waits on one).
// `manualReset` and `initialState` are kept for the record; `name` must be null.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, const char* name);
// Cancels the requests a handle left pending; TRUE when the handle is open.
BOOL CancelIo(HANDLE device);

DWORD GetLastError();
void SetLastError(DWORD error);

// Waits `ms` milliseconds on the kit's time source (clock.h): real time in the
// programs, virtual time in tests, where it returns at once.
void Sleep(DWORD ms);
