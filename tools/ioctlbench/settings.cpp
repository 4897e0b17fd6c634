#include "tools/ioctlbench/settings.h"

#include "tools/ioctlbench/readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ioctlbench {


std::filesystem::path SettingsStore::DefaultFile() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::filesystem::path(config) / "usblab" / "ioctlbench.reg";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "usblab" / "ioctlbench.reg";
  return {};
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(file.empty() ? DefaultFile() : file) {
  if (file_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (!std::filesystem::is_directory(file_.parent_path())) return;
  if (std::filesystem::exists(file_) && !std::filesystem::is_regular_file(file_)) return;
  open_ = true;
  std::ifstream in(file_);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ';') continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) values_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

std::optional<std::int32_t> SettingsStore::ReadInteger(const std::string& name) const {
  const auto it = values_.find(name);
  if (!open_ || it == values_.end() || it->second.rfind("dword:", 0) != 0) return std::nullopt;
  const std::string digits = it->second.substr(6);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || *end || errno || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<std::string> SettingsStore::ReadString(const std::string& name) const {
  if (!open_) return std::nullopt;
  const auto it = values_.find(name);
  if (it == values_.end()) return std::string();
  if (it->second.rfind("sz:", 0) == 0) return it->second.substr(3);
  if (it->second.rfind("szhex:", 0) != 0) return std::nullopt;
  const std::string digits = it->second.substr(6);
  if (digits.size() % 2) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int hi = HexDigit(digits[i]), lo = HexDigit(digits[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    text += static_cast<char>(hi * 16 + lo);
  }
  return text;
}

void SettingsStore::Write(const std::string& name, const std::string& kindAndValue) {
  const auto fail = [&] { throw std::runtime_error("Failed to set data for '" + name + "'"); };
  if (!open_) fail();
  auto values = values_;
  values[name] = kindAndValue;
  const std::filesystem::path temporary = file_.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "; usblab ioctlbench settings (the console's key SOFTWARE\\TARVENOX\\QUILLON)\n";
    for (const auto& [key, value] : values) out << key << '=' << value << '\n';
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      fail();
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file_, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    fail();
  }
  values_ = std::move(values);
}

void SettingsStore::WriteInteger(const std::string& name, std::int32_t value) {
  Write(name, "dword:" + std::to_string(value));
}

void SettingsStore::WriteString(const std::string& name, const std::string& text) {
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (plain) return Write(name, "sz:" + text);
  static const char digits[] = "0123456789abcdef";
  std::string hex = "szhex:";
  for (const char c : text) {
    hex += digits[static_cast<unsigned char>(c) >> 4];
    hex += digits[static_cast<unsigned char>(c) & 15];
  }
  Write(name, hex);
}

}  // namespace ioctlbench
