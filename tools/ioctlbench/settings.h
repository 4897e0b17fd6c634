// The console's settings store. The design keeps four values in the registry
// under HKEY_LOCAL_MACHINE\SOFTWARE\TARVENOX\QUILLON; here they live per user
// in a small file, $XDG_CONFIG_HOME/usblab/ioctlbench.reg (by default
// ~/.config/usblab/ioctlbench.reg), one value a line with its kind, as a
// registry export writes them:
//
//   Left=dword:234
//   DeviceName=sz:\\.\Thermometer_0
//
// A text with a line break or another control character in it (a path pasted
// with its line end) is written as its bytes in hex, "szhex:5c5c2e...", so that
// no value can add a line to the file or lose its end at a break.
//
// Reads and writes follow the registry's rules: an integer read fails on a
// missing value or one of another kind; a text read of a missing value gives
// empty text and fails on another kind. Every write replaces the file as a
// whole (a temporary file, then a rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ioctlbench {

class SettingsStore {
 public:
  // Opens the store at `file` (the default one when empty), making its folder
  // when missing. A store that can't be opened fails every read and write.
  explicit SettingsStore(std::filesystem::path file = {});
  static std::filesystem::path DefaultFile();

  std::optional<std::int32_t> ReadInteger(const std::string& name) const;
  std::optional<std::string> ReadString(const std::string& name) const;
  // Raise std::runtime_error("Failed to set data for '<name>'") when the
  // value can't be stored.
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteString(const std::string& name, const std::string& text);

 private:
  void Write(const std::string& name, const std::string& kindAndValue);

  std::filesystem::path file_;
  bool open_ = false;
  std::map<std::string, std::string> values_;  // name -> "dword:..." or "sz:..."
};

}  // namespace ioctlbench
