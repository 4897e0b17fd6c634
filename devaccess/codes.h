// The EZ-USB driver's control codes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win32.h"

namespace devaccess {

// (device type << 16) | (access << 14) | (function << 2) | method; no field is masked.
constexpr DWORD MakeIoctlCode(DWORD deviceType, std::uint16_t function, std::uint16_t method,
                              std::uint16_t access) {
  return (deviceType << 16) | (DWORD{access} << 14) | (DWORD{function} << 2) | method;
}

constexpr DWORD CodeGetDeviceDescriptor = 0x00222004;
constexpr DWORD CodeVendorRequest = 0x00222014;
constexpr DWORD CodeDownload = 0x0022206D;
constexpr DWORD CodeSetInterface = 0x00222040;
constexpr DWORD CodeBulkRead = 0x0022204E;
constexpr DWORD CodeBulkWrite = 0x00222051;

// Slots of IoctlTable that the kit sends.
constexpr int SlotVendorRequest = 5;
constexpr int SlotSetInterface = 12;
constexpr int SlotBulkRead = 14;
constexpr int SlotBulkWrite = 15;
constexpr int SlotDownload = 22;

}  // namespace devaccess
