// The board window's connection to the user's board process: what the boards
// look like now, and the user's touches on them (the board process's Look and
// Touch, platform/board_wire.h). A client like any tool: it starts the board
// process where none runs, and never holds the board.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/board_link.h"
#include "platform/capture.h"

namespace boardview {

// One look: "key" to "value", as the board process tells them.
using Look = std::map<std::string, std::string>;
Look ParseLook(const std::string& text);

class BoardConnection {
 public:
  explicit BoardConnection(std::filesystem::path boardProgram);
  // The boards now; nothing when the board process can't be reached (the
  // next look tries again, starting it).
  std::optional<Look> Take(const std::string& what = "");
  // The USB transfers the board process served after the `after`-th (as many
  // as one reply holds); nothing when it can't be reached.
  std::optional<std::vector<usblab::UsbTransfer>> Transfers(std::uint64_t after);
  // A change, "key = value" as in board.conf: empty when done, else why not.
  std::string Touch(const std::string& setting);
  // Unplugs the EZ-USB board and plugs it in again (`./usblab board reset`).
  std::string Reset();

 private:
  std::string Ask(usblab::board_wire::Kind kind, const std::string& text, std::string* answer);
  usblab::BoardLink link_;
};

// A connection that watches the board: the board process sends a look as
// the boards change (ten a second at most, none while they stand still).
class BoardWatch {
 public:
  BoardWatch() = default;
  ~BoardWatch() { Stop(); }
  BoardWatch(const BoardWatch&) = delete;
  BoardWatch& operator=(const BoardWatch&) = delete;
  // Watches the running board process (BoardConnection starts one): the
  // first look, or nothing when none answers.
  std::optional<Look> Start(const std::filesystem::path& folder = usblab::board_wire::SocketFolder());
  void Stop();
  bool Watching() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The newest of the looks that came; nothing when none came. The
  // connection ends (Watching false) when the board process is gone.
  std::optional<Look> TakeSent();

 private:
  int fd_ = -1;
};

}  // namespace boardview
