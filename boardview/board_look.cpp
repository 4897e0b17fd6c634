/*
 * Turns the board process's text replies into maps and transfer records, over two kinds of
 * connection. BoardConnection asks and waits: its requests go through Ask, which connects, sends
 * one request and reports failure as text, with an empty string for success. BoardWatch owns a
 * socket of its own, sends a single Watch request in Start and afterwards just reads the looks
 * that arrive.
 */
#include "boardview/board_look.h"

#include <poll.h>
#include <unistd.h>

#include <sstream>

namespace boardview {

namespace wire = usblab::board_wire;

Look ParseLook(const std::string& text) {
  Look look;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The first space ends the key, so "scope.ch5 dc 1.25" gives "scope.ch5" the value "dc 1.25".
    // A line with no space, or starting with one, is skipped; a repeated key keeps its last value.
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
  // A refusal always yields some text, since an empty string would read as success: error 5
  // without a message becomes "refused (5)".
  if (reply.error != 0) return said.empty() ? "refused (" + std::to_string(reply.error) + ")" : said;
  if (answer) *answer = said;
  return {};
}

std::optional<Look> BoardConnection::Take(const std::string& what) {
  std::string text;
  if (!Ask(wire::Kind::Look, what, &text).empty()) return std::nullopt;
  return ParseLook(text);
}

std::optional<std::vector<usblab::UsbTransfer>> BoardConnection::Transfers(std::uint64_t after) {
  std::string text;
  if (!Ask(wire::Kind::Look, "usb " + std::to_string(after), &text).empty()) return std::nullopt;
  std::vector<usblab::UsbTransfer> transfers;
  std::istringstream in(text);
  // Lines that don't parse are dropped, so an empty list means nothing to show, while nullopt
  // means Ask failed.
  for (std::string line; std::getline(in, line);)
    if (auto t = usblab::UsbTransfer::Parse(line)) transfers.push_back(std::move(*t));
  return transfers;
}

std::string BoardConnection::Touch(const std::string& setting) {
  if (setting.size() > wire::kMaxTouch) return "too long for a setting";
  return Ask(wire::Kind::Touch, setting, nullptr);
}

std::string BoardConnection::Reset() { return Ask(wire::Kind::Reset, "", nullptr); }

std::optional<Look> BoardWatch::Start(const std::filesystem::path& folder) {
  Stop();
  std::string why;
  fd_ = usblab::ConnectToBoard(folder, why);
  if (fd_ < 0) return std::nullopt;
  wire::Request watch;
  watch.kind = wire::Kind::Watch;
  std::vector<std::uint8_t> body;
  std::optional<wire::Reply> first;
  // The order matters: greet, ask to watch, then wait up to 5000 ms. If a step fails, first stays
  // empty and the socket is closed below.
  if (usblab::GreetBoard(fd_, wire::Device::Control, false, why) && wire::SendFrame(fd_, wire::Encode(watch)) &&
      wire::ReceiveFrame(fd_, body, 5000))
    first = wire::ParseReply(body.data(), body.size());
  if (!first || first->kind != wire::Kind::Look || first->error != 0) {
    Stop();
    return std::nullopt;
  }
  return ParseLook(std::string(first->data.begin(), first->data.end()));
}

void BoardWatch::Stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<Look> BoardWatch::TakeSent() {
  std::optional<Look> newest;
  pollfd p{fd_, POLLIN, 0};
  // A zero timeout keeps this from waiting when nothing has come. A hang-up also wakes poll; the
  // receive then fails and ends the watch, but a look read earlier in this call is still returned.
  while (fd_ >= 0 && ::poll(&p, 1, 0) > 0) {
    std::vector<std::uint8_t> body;
    const auto reply = wire::ReceiveFrame(fd_, body, 1000) ? wire::ParseReply(body.data(), body.size()) : std::nullopt;
    if (!reply || reply->kind != wire::Kind::Look) {  // gone, or talking out of turn
      Stop();
      break;
    }
    newest = ParseLook(std::string(reply->data.begin(), reply->data.end()));
  }
  return newest;
}

}  // namespace boardview
