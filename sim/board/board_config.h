// What the user can set about the simulated boards' surroundings: the signals
// fed to them, switch positions and the like. One small per-user file,
// $XDG_CONFIG_HOME/usblab/board.conf (by default ~/.config/usblab/board.conf),
// or the file named by USBLAB_BOARD_CONFIG. Lines are "key = value"; "#"
// starts a comment. A missing file means the documented defaults; a file that
// is not a regular file of at most kMaxBytes, a line or a value that can't be
// read, and a value outside its key's range each give one warning on stderr
// and the default.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/board/signal.h"

namespace sim {

class BoardConfig {
 public:
  static constexpr std::size_t kMaxBytes = 64 * 1024;  // a longer file is refused
  static constexpr double kMaxSignalHertz = 1e6;
  // The user's file (read once per process), with the changes made since
  // through Live() (the board window's touches).
  static const BoardConfig& User();
  static BoardConfig& Live();
  // The file `file`: a missing one gives the defaults with no word; one that
  // is no regular file of at most kMaxBytes the defaults with one warning.
  static BoardConfig Load(const std::string& file);
  // From the text of a file, for tests; `origin` names it in warnings.
  static BoardConfig Parse(const std::string& text, const std::string& origin);

  // A whole number (decimal, or hex with 0x) from `min` to `max`; `fallback`
  // when absent, unreadable or out of range.
  std::int64_t Number(const std::string& key, std::int64_t fallback, std::int64_t min,
                      std::int64_t max) const;
  // A finite number with a fraction from `min` to `max`; `fallback` likewise.
  double Real(const std::string& key, double fallback, double min, double max) const;
  // A test signal (sim/board/signal.h) whose levels lie from `min` to `max`
  // and whose frequency is at most a megahertz; `fallback` (a signal's text)
  // likewise.
  sim::Signal SignalSetting(const std::string& key, const char* fallback, double min, double max) const;
  // The text as written (trimmed); `fallback` when absent.
  std::string Text(const std::string& key, const std::string& fallback) const;

  // Sets a key as a line of the file would.
  void Set(const std::string& key, const std::string& value) { values_[key] = value; }
  const std::map<std::string, std::string>& Values() const { return values_; }
  // What the reads so far found wrong (each also said on stderr unless quiet).
  const std::vector<std::string>& Problems() const { return problems_; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // The user's file's path: USBLAB_BOARD_CONFIG, else under XDG_CONFIG_HOME
  // or ~/.config; empty when there is no home.
  static std::string UserFile();
  // Writes `settings` into the file `file`: a key's line is rewritten where
  // the file has one, the other keys are added at its end, and every other
  // line and comment stays. False with `why` when it can't be written.
  static bool SaveSettings(const std::string& file, const std::map<std::string, std::string>& settings,
                           std::string& why);

 private:
  void Warn(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  std::map<std::string, std::string> values_;
  std::string origin_;
  mutable std::vector<std::string> problems_;
  bool quiet_ = false;
};

}  // namespace sim
