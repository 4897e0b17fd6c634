// The library's two process-wide buffers, and the operations both modules
// share. The buffers start as zeros and are never cleared: each operation
// overwrites only the bytes it transfers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "contract/ezusb_regs.h"

namespace devaccess {

constexpr std::size_t BufferSize = 8192;

// The 8051 control register: writing 1 holds the 8051 in reset, 0 lets it run from address 0.
constexpr std::uint16_t CpuControlRegister = ezusb::CPUCS;

extern std::array<std::uint8_t, BufferSize> DownloadBuffer;
extern std::array<std::uint8_t, BufferSize> ReceiveBuffer;

// The operations both modules share, with the codes the module sends.
struct ModuleCodes {
  DWORD vendorRequest;
  DWORD download;
};

void WriteRamByte(const ModuleCodes& codes, std::uint16_t address, std::uint8_t value);
void DownloadBlock(const ModuleCodes& codes, std::uint16_t offset, std::uint16_t length);
void LoadFirmwareFile(const ModuleCodes& codes, const std::string& name);

}  // namespace devaccess
