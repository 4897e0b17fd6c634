#include "devaccess/buffers.h"

#include <algorithm>
#include <cerrno>

#include "devaccess/channel.h"
#include "devaccess/codes.h"
#include "platform/files.h"
#include "platform/io_error.h"

namespace devaccess {

using usblab::File;
using usblab::OpenRegularFile;

std::array<std::uint8_t, BufferSize> DownloadBuffer{};
std::array<std::uint8_t, BufferSize> ReceiveBuffer{};

void WriteRamByte(const ModuleCodes& codes, std::uint16_t address, std::uint8_t value) {
  const auto record = WriteRequest(address, value);
  OneShotRequest(codes.vendorRequest, record.data(), record.size(), nullptr, 0);
}

void DownloadBlock(const ModuleCodes& codes, std::uint16_t offset, std::uint16_t length) {
  const auto record = DownloadOffsetRecord(offset);
  // The payload always comes from the start of DownloadBuffer and never reaches past its end.
  const auto count = static_cast<DWORD>(std::min<std::size_t>(length, BufferSize));
  OneShotRequest(codes.download, record.data(), record.size(), DownloadBuffer.data(), count);
}

void LoadFirmwareFile(const ModuleCodes& codes, const std::string& name) {
  long size = 0;
  File f = OpenRegularFile(usblab::ImagePath(name), size);
  if (!f || size > static_cast<long>(BufferSize)) return;  // no image, or one the RAM can't hold
  for (long i = 0; i < size; ++i) {
    const int c = getc_unlocked(f.get());
    if (c == EOF) throw usblab::IoError(std::ferror(f.get()) ? errno : 0, name);
    DownloadBuffer[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c);
  }
  f.reset();
  DownloadBlock(codes, 0, static_cast<std::uint16_t>(size));
}

}  // namespace devaccess
