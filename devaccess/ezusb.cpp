#include "devaccess/ezusb.h"

#include <cstdio>
#include <memory>

#include "devaccess/buffers.h"
#include "devaccess/channel.h"
#include "devaccess/codes.h"
#include "platform/files.h"
#include "devaccess/hex_records.h"

namespace EZUSB {
namespace {

constexpr devaccess::ModuleCodes Codes{devaccess::CodeVendorRequest, devaccess::CodeDownload};

}  // namespace

void WriteRamByte(std::uint16_t address, std::uint8_t value) {
  devaccess::WriteRamByte(Codes, address, value);
}

std::uint8_t ReadRamByte(std::uint16_t address) {
  const auto record = devaccess::ReadRequest(address, 1);
  std::uint8_t out[2] = {0, 0};  // stays 0 when the request fails
  devaccess::OneShotRequest(devaccess::CodeVendorRequest, record.data(), record.size(), out,
                            sizeof out);
  return out[0];
}

void ReadRamBlock(std::uint16_t address, std::uint16_t length) {
  const auto record = devaccess::ReadRequest(address, length);
  devaccess::OneShotRequest(devaccess::CodeVendorRequest, record.data(), record.size(),
                            ReceiveBuffer.data(), ReceiveBuffer.size());
}

void DownloadBlock(std::uint16_t offset, std::uint16_t length) {
  devaccess::DownloadBlock(Codes, offset, length);
}

void HoldCpu() { WriteRamByte(CpuControlRegister, 1); }

void RunCpu() { WriteRamByte(CpuControlRegister, 0); }

void LoadFirmwareFile(const std::string& name) { devaccess::LoadFirmwareFile(Codes, name); }

void LoadHexFirmwareFile(const std::string& name) {
  long size = 0;
  usblab::File f = usblab::OpenRegularFile(usblab::ImagePath(name), size);
  if (!f) return;  // skipped silently, as with raw images
  const std::uint16_t highest = devaccess::StoreHexRecords(f.get(), name);
  f.reset();
  DownloadBlock(0, static_cast<std::uint16_t>(highest + 1));
}

}  // namespace EZUSB
