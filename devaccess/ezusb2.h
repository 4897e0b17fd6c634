// Module EZUSB2: the operations of module EZUSB without the RAM reads, plus the
// bulk pipes. Every control code it sends comes from IoctlTable.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devaccess/buffers.h"

namespace EZUSB2 {

using devaccess::DownloadBuffer;
using devaccess::ReceiveBuffer;

// The device type every slot is computed with.
extern const DWORD DeviceType;
// 25 codes, filled once at start-up, before any window exists.
extern const std::array<DWORD, 25> IoctlTable;

void WriteRamByte(std::uint16_t address, std::uint8_t value);
void DownloadBlock(std::uint16_t offset, std::uint16_t length);
void HoldCpu();
void RunCpu();
void LoadFirmwareFile(const std::string& name);

// The bytes land in ReceiveBuffer[0 .. length-1]; the capacity announced is `length`.
void BulkRead(std::uint16_t pipe, std::uint16_t length);
// Sends DownloadBuffer[0 .. length-1].
void BulkWrite(std::uint16_t pipe, std::uint16_t length);
void SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting);

}  // namespace EZUSB2
