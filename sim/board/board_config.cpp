#include "sim/board/board_config.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/files.h"

namespace sim {

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string BoardConfig::UserFile() {
  if (const char* named = std::getenv("USBLAB_BOARD_CONFIG"); named && *named) return named;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/usblab/board.conf";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.config/usblab/board.conf";
  return {};
}

const BoardConfig& BoardConfig::User() { return Live(); }

BoardConfig& BoardConfig::Live() {
  static BoardConfig config = [] {
    const std::string file = UserFile();
    return file.empty() ? BoardConfig{} : Load(file);
  }();
  return config;
}

void BoardConfig::Warn(const char* format, ...) const {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  problems_.push_back(line);
  if (!quiet_) std::fprintf(stderr, "usblab: %s\n", line.c_str());
}

bool BoardConfig::SaveSettings(const std::string& file, const std::map<std::string, std::string>& settings,
                               std::string& why) {
  std::string text;
  bool missing = false;
  if (!usblab::ReadRegularFile(file, kMaxBytes, text, why, &missing) && !missing) return false;
  std::map<std::string, std::string> left = settings;
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string setting = Trim(line.substr(0, line.find('#')));
    const auto eq = setting.find('=');
    const auto it = eq == std::string::npos ? left.end() : left.find(Trim(setting.substr(0, eq)));
    if (it != left.end()) {
      // The key's line gets the new value; a comment after it stays.
      const auto hash = line.find('#');
      line = it->first + " = " + it->second + (hash == std::string::npos ? "" : "  " + line.substr(hash));
      left.erase(it);
    }
    out += line + "\n";
  }
  for (const auto& [key, value] : left) out += key + " = " + value + "\n";
  // A whole new file put in place at once: a reader sees the old or the new.
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  const std::string temporary = file + ".tmp" + std::to_string(static_cast<long>(::getpid()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = fd >= 0 && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size()) && ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), file.c_str()) == 0) return true;
  why = std::strerror(errno);
  std::filesystem::remove(temporary, ec);
  return false;
}

BoardConfig BoardConfig::Load(const std::string& file) {
  if (file == "/dev/null") return BoardConfig{};  // the usual way to say "no settings"

  // A regular file of a sensible size only: a FIFO, a device or a folder by
  // that name is skipped with a word, never waited on or read without end.
  std::string text, why;
  bool missing = false;
  if (!usblab::ReadRegularFile(file, kMaxBytes, text, why, &missing)) {
    if (!missing)
      std::fprintf(stderr, "usblab: %s: %s; the boards keep their defaults\n", file.c_str(), why.c_str());
    return BoardConfig{};
  }
  return Parse(text, file);
}

BoardConfig BoardConfig::Parse(const std::string& text, const std::string& origin) {
  BoardConfig config;
  config.origin_ = origin;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "usblab: %s:%d: not \"key = value\"; line ignored\n", origin.c_str(),
                   number);
      continue;
    }
    config.values_[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return config;
}

std::string BoardConfig::Text(const std::string& key, const std::string& fallback) const {
  const auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

std::int64_t BoardConfig::Number(const std::string& key, std::int64_t fallback, std::int64_t min,
                                 std::int64_t max) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(it->second.c_str(), &end, 0);
  if (it->second.empty() || *end != '\0' || errno) {
    Warn("%s: %s = %s is not a whole number; using %lld\n",
                 origin_.c_str(), key.c_str(), it->second.c_str(), static_cast<long long>(fallback));
    return fallback;
  }
  if (value < min || value > max) {
    Warn("%s: %s = %s is outside %lld..%lld; using %lld\n", origin_.c_str(),
                 key.c_str(), it->second.c_str(), static_cast<long long>(min),
                 static_cast<long long>(max), static_cast<long long>(fallback));
    return fallback;
  }
  return value;
}

double BoardConfig::Real(const std::string& key, double fallback, double min, double max) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  std::istringstream in(it->second);
  in.imbue(std::locale::classic());
  double value = 0;
  if (!(in >> value) || !(in >> std::ws).eof()) {
    Warn("%s: %s = %s is not a number; using %g\n", origin_.c_str(),
                 key.c_str(), it->second.c_str(), fallback);
    return fallback;
  }
  if (!(value >= min && value <= max)) {
    Warn("%s: %s = %s is outside %g..%g; using %g\n", origin_.c_str(),
                 key.c_str(), it->second.c_str(), min, max, fallback);
    return fallback;
  }
  return value;
}

Signal BoardConfig::SignalSetting(const std::string& key, const char* fallback, double min,
                                  double max) const {
  Signal s;
  Signal::Parse(fallback, s);
  const std::string text = Text(key, "");
  if (text.empty()) return s;
  Signal read;
  if (!Signal::Parse(text, read)) {
    Warn("%s: %s = %s is not a signal; using %s\n", origin_.c_str(),
                 key.c_str(), text.c_str(), fallback);
    return s;
  }
  const bool dc = read.shape == Signal::Shape::Dc;
  const auto inside = [&](double v) { return v >= min && v <= max; };
  if (!inside(read.low) || (!dc && (!inside(read.high) || !(read.hertz <= kMaxSignalHertz)))) {
    Warn("%s: %s = %s: levels outside %g..%g%s; using %s\n", origin_.c_str(),
                 key.c_str(), text.c_str(), min, max, dc ? "" : " or above 1 MHz", fallback);
    return s;
  }
  return read;
}

}  // namespace sim
