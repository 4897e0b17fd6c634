// Module EZUSB: holding and releasing the 8051, reading and writing its
// address space, and downloading firmware images. Every operation is one
// device request (open, request, close) or a short sequence of them; none
// reports success or failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devaccess/buffers.h"
#include "devaccess/hex_records.h"

namespace EZUSB {

using devaccess::DownloadBuffer;
using devaccess::ReceiveBuffer;

using devaccess::CpuControlRegister;

void WriteRamByte(std::uint16_t address, std::uint8_t value);
// The byte read; 0 when the request fails.
std::uint8_t ReadRamByte(std::uint16_t address);
// The bytes land in ReceiveBuffer[0 .. length-1]; the capacity announced is always 8192.
void ReadRamBlock(std::uint16_t address, std::uint16_t length);
// Downloads DownloadBuffer[0 .. length-1] to the 8051 address `offset` onward.
void DownloadBlock(std::uint16_t offset, std::uint16_t length);
void HoldCpu();
void RunCpu();

// Loads a raw image (byte n to address n) into DownloadBuffer and downloads it.
// A file that can't be opened, or that is longer than DownloadBuffer, is
// skipped without a word. A read error once it is open raises usblab::IoError.
void LoadFirmwareFile(const std::string& name);
// Loads an Intel HEX image into DownloadBuffer and downloads addresses
// 0 .. highest address written.
void LoadHexFirmwareFile(const std::string& name);

// The value of the two hex digits at text[0], text[1]; any character maps to
// some digit (its code minus 48, minus 7 more above 9, in 8 bits).
using devaccess::HexByteValue;

}  // namespace EZUSB
