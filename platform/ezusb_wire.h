// The EZ-USB driver's wire format: its control codes and the input records
// they take, serialised byte by byte in little-endian order. The client
// library builds requests with it and the simulated board parses them.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win32.h"

namespace ezusb_wire {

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

constexpr std::uint8_t VendorRequestRamAccess = 0xA0;  // the chip's RAM and register access
constexpr std::uint8_t DirectionWrite = 0;
constexpr std::uint8_t DirectionRead = 1;

struct VendorRequestRecord {
  std::uint8_t request = VendorRequestRamAccess;
  std::uint8_t padding = 0;  // carries no meaning
  std::uint16_t value = 0;   // the 8051 address
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  std::uint8_t direction = DirectionWrite;
  std::uint8_t data = 0;  // the byte written, for one-byte writes
};

std::array<std::uint8_t, 10> Bytes(const VendorRequestRecord& r);
// The record of a one-byte write of `value` at the 8051 address `address`.
std::array<std::uint8_t, 10> WriteRequest(std::uint16_t address, std::uint8_t value);
// The record of a read of `length` bytes from the 8051 address `address`.
std::array<std::uint8_t, 10> ReadRequest(std::uint16_t address, std::uint16_t length);
// DownloadOffsetRecord: the 8051 address of the first payload byte.
std::array<std::uint8_t, 2> DownloadOffsetRecord(std::uint16_t offset);
// PipeNumberRecord: the pipe number, zero-extended to 32 bits.
std::array<std::uint8_t, 4> PipeNumberRecord(std::uint16_t pipe);
// InterfaceRecord: interface number, alternate setting.
std::array<std::uint8_t, 2> InterfaceRecord(std::uint8_t interfaceNumber, std::uint8_t alternate);

// The reverse of Bytes(), for whoever answers the requests.
VendorRequestRecord ParseVendorRequest(const std::uint8_t* bytes);

}  // namespace ezusb_wire
