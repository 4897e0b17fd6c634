// libFuzzer entry for the board protocol's parsers (the board process parses
// every request with ParseRequest, the programs every reply with ParseReply):
// whatever the bytes, a parser reads only inside them, and what it accepts
// encodes back to the very same bytes, so no two frames mean one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/board_wire.h"

using namespace usblab::board_wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto request = ParseRequest(data, size)) {
    const auto again = Encode(*request);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  if (const auto reply = ParseReply(data, size)) {
    const auto again = Encode(*reply);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  }
  if (size >= 4) {
    if (const auto n = FrameLength(data); n && (*n == 0 || *n > kMaxFrame)) std::abort();
  }
  return 0;
}
