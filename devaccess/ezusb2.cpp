#include "devaccess/ezusb2.h"

#include <algorithm>

#include "devaccess/channel.h"
#include "devaccess/codes.h"

namespace EZUSB2 {
namespace {

struct Slot {
  std::uint16_t function;
  std::uint16_t method;
};

constexpr Slot Slots[25] = {
    {0x800, 0}, {0x801, 0}, {0x802, 0}, {0x803, 0}, {0x804, 0}, {0x805, 0}, {0x806, 0},
    {0x807, 0}, {0x80A, 0}, {0x80C, 1}, {0x80D, 1}, {0x80F, 1}, {0x810, 0}, {0x811, 0},
    {0x813, 2}, {0x814, 1}, {0x815, 0}, {0x816, 1}, {0x817, 0}, {0x818, 1}, {0x819, 2},
    {0x81A, 1}, {0x81B, 1}, {0x81C, 0}, {0x81D, 0},
};

std::array<DWORD, 25> FillIoctlTable() {
  std::array<DWORD, 25> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = devaccess::MakeIoctlCode(DeviceType, Slots[i].function, Slots[i].method, 0);
  return table;
}

devaccess::ModuleCodes Codes() {
  return {IoctlTable[devaccess::SlotVendorRequest], IoctlTable[devaccess::SlotDownload]};
}

}  // namespace

const DWORD DeviceType = 0x22;
const std::array<DWORD, 25> IoctlTable = FillIoctlTable();

void WriteRamByte(std::uint16_t address, std::uint8_t value) {
  devaccess::WriteRamByte(Codes(), address, value);
}

void DownloadBlock(std::uint16_t offset, std::uint16_t length) {
  devaccess::DownloadBlock(Codes(), offset, length);
}

void HoldCpu() { WriteRamByte(devaccess::CpuControlRegister, 1); }

void RunCpu() { WriteRamByte(devaccess::CpuControlRegister, 0); }

void LoadFirmwareFile(const std::string& name) { devaccess::LoadFirmwareFile(Codes(), name); }

void BulkRead(std::uint16_t pipe, std::uint16_t length) {
  const auto record = devaccess::PipeNumberRecord(pipe);
  const auto count = static_cast<DWORD>(std::min<std::size_t>(length, ReceiveBuffer.size()));
  devaccess::OneShotRequest(IoctlTable[devaccess::SlotBulkRead], record.data(), record.size(),
                            ReceiveBuffer.data(), count);
}

void BulkWrite(std::uint16_t pipe, std::uint16_t length) {
  const auto record = devaccess::PipeNumberRecord(pipe);
  const auto count = static_cast<DWORD>(std::min<std::size_t>(length, DownloadBuffer.size()));
  devaccess::OneShotRequest(IoctlTable[devaccess::SlotBulkWrite], record.data(), record.size(),
                            DownloadBuffer.data(), count);
}

void SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) {
  const auto record = devaccess::InterfaceRecord(interfaceNumber, alternateSetting);
  devaccess::OneShotRequest(IoctlTable[devaccess::SlotSetInterface], record.data(), record.size(),
                            nullptr, 0);
}

}  // namespace EZUSB2
