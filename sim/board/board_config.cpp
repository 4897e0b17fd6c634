#include "sim/board/board_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::string UserFile() {
  if (const char* named = std::getenv("USBLAB_BOARD_CONFIG"); named && *named) return named;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
    return std::string(config) + "/usblab/board.conf";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.config/usblab/board.conf";
  return {};
}

}  // namespace

const BoardConfig& BoardConfig::User() {
  static const BoardConfig config = [] {
    const std::string file = UserFile();
    std::ifstream in(file);
    if (file.empty() || !in) return BoardConfig{};
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), file);
  }();
  return config;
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

std::int64_t BoardConfig::Number(const std::string& key, std::int64_t fallback) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(it->second.c_str(), &end, 0);
  if (it->second.empty() || *end != '\0' || errno) {
    std::fprintf(stderr, "usblab: %s: %s = %s is not a whole number; using %lld\n",
                 origin_.c_str(), key.c_str(), it->second.c_str(), static_cast<long long>(fallback));
    return fallback;
  }
  return value;
}

double BoardConfig::Real(const std::string& key, double fallback) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  std::istringstream in(it->second);
  in.imbue(std::locale::classic());
  double value = 0;
  if (!(in >> value) || !(in >> std::ws).eof()) {
    std::fprintf(stderr, "usblab: %s: %s = %s is not a number; using %g\n", origin_.c_str(),
                 key.c_str(), it->second.c_str(), fallback);
    return fallback;
  }
  return value;
}

}  // namespace sim
