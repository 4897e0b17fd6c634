#include "boardview/board_look.h"

#include <sstream>

namespace boardview {

namespace wire = usblab::board_wire;

Look ParseLook(const std::string& text) {
  Look look;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space == std::string::npos || space == 0) continue;
    look[line.substr(0, space)] = line.substr(space + 1);
  }
  return look;
}

BoardConnection::BoardConnection(std::filesystem::path boardProgram)
    : link_(wire::Device::Control, std::move(boardProgram)) {}

std::string BoardConnection::Ask(wire::Kind kind, const std::string& text, std::string* answer) {
  if (link_.Connect() != ERROR_SUCCESS) return "the board process can't be reached";
  wire::Request request;
  request.kind = kind;
  request.data.assign(text.begin(), text.end());
  wire::Reply reply;
  if (link_.Call(request, reply) != ERROR_SUCCESS) return "the board process is gone";
  const std::string said(reply.data.begin(), reply.data.end());
  if (reply.error != 0) return said.empty() ? "refused (" + std::to_string(reply.error) + ")" : said;
  if (answer) *answer = said;
  return {};
}

std::optional<Look> BoardConnection::Take(const std::string& what) {
  std::string text;
  if (!Ask(wire::Kind::Look, what, &text).empty()) return std::nullopt;
  return ParseLook(text);
}

std::string BoardConnection::Touch(const std::string& setting) {
  if (setting.size() > wire::kMaxTouch) return "too long for a setting";
  return Ask(wire::Kind::Touch, setting, nullptr);
}

std::string BoardConnection::Reset() { return Ask(wire::Kind::Reset, "", nullptr); }

}  // namespace boardview
