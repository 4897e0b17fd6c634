#include "tools/portread/ports.h"

#include <algorithm>

#include "devaccess/channel.h"
#include "devaccess/codes.h"

namespace portread {

std::optional<PortLevels> ReadPorts() {
  const auto record = devaccess::ReadRequest(PortInputsAddress, PortCount);
  std::array<std::uint8_t, ReadCapacity> out{};

  const HANDLE h = devaccess::ChannelOpen();
  const bool ok = devaccess::ChannelRequest(h, devaccess::CodeVendorRequest, record.data(),
                                            record.size(), out.data(), out.size());
  devaccess::ChannelClose(h);
  if (!ok) return std::nullopt;
  PortLevels levels;
  std::copy_n(out.begin(), levels.size(), levels.begin());
  return levels;
}

}  // namespace portread
