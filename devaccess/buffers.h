// The library's two process-wide buffers. They start as zeros and are never
// cleared: each operation overwrites only the bytes it transfers.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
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

std::uint8_t HexByteValue(const char* text);

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading, with its size; null when it can't be
// opened or is anything but a regular file (a folder, a FIFO, a device),
// without ever waiting in the open.
File OpenRegularFile(const std::string& name, long& size);

// Stores the data records of an Intel HEX text into DownloadBuffer, up to the
// first zero-length record, the end of the text, or a line too short for its
// record or longer than any valid record. Lines end in LF, CR LF or CR. Blank
// lines are skipped; bytes addressed at 8192 or above are dropped.
// Returns the highest address stored (0 when none). `name` names the file in errors.
std::uint16_t StoreHexRecords(std::FILE* text, const std::string& name);

}  // namespace devaccess
