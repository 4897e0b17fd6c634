// What the user can set about the simulated boards' surroundings: the signals
// fed to them, switch positions and the like. One small per-user file,
// $XDG_CONFIG_HOME/usblab/board.conf (by default ~/.config/usblab/board.conf),
// or the file named by USBLAB_BOARD_CONFIG. Lines are "key = value"; "#"
// starts a comment. A missing file means the documented defaults; a line or
// value that can't be read gives one warning on stderr and the default.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

class BoardConfig {
 public:
  // The user's file (read once per process).
  static const BoardConfig& User();
  // From the text of a file, for tests; `origin` names it in warnings.
  static BoardConfig Parse(const std::string& text, const std::string& origin);

  // A whole number (decimal, or hex with 0x); `fallback` when absent or unreadable.
  std::int64_t Number(const std::string& key, std::int64_t fallback) const;
  // A number with a fraction; `fallback` likewise.
  double Real(const std::string& key, double fallback) const;
  // The text as written (trimmed); `fallback` when absent.
  std::string Text(const std::string& key, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> values_;
  std::string origin_;
};

}  // namespace sim
