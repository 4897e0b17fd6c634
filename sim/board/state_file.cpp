#include "sim/board/state_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace sim {

std::filesystem::path StateFile(const char* name) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path dir;
  if (state && *state == '/') {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return dir / "usblab" / name;
}

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

bool LoadStateFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  const std::size_t wanted = bytes.size();
  if (status.type() != std::filesystem::file_type::regular) {
    std::fprintf(stderr, "usblab: %s is not a regular file; the part starts erased\n",
                 file.c_str());
    return false;
  }
  File f(std::fopen(file.c_str(), "rb"));
  std::vector<std::uint8_t> read(wanted + 1);
  const std::size_t n = f ? std::fread(read.data(), 1, read.size(), f.get()) : 0;
  if (!f || std::ferror(f.get())) {
    std::fprintf(stderr, "usblab: cannot read %s: %s; the part starts erased\n", file.c_str(),
                 std::strerror(errno));
    return false;
  }
  if (n != wanted) {
    std::fprintf(stderr, "usblab: %s holds %zu bytes, not %zu; the part starts erased\n",
                 file.c_str(), static_cast<std::size_t>(std::filesystem::file_size(file, ec)), wanted);
    return false;
  }
  read.resize(wanted);
  bytes = std::move(read);
  return true;
}

bool SaveStateFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::filesystem::path temporary =
      file.string() + ".tmp" + std::to_string(static_cast<long>(getpid()));
  bool ok = false;
  {
    File f(std::fopen(temporary.c_str(), "wb"));
    ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size() &&
         std::fflush(f.get()) == 0 && fsync(fileno(f.get())) == 0;
    if (f && std::fclose(f.release()) != 0) ok = false;
  }
  if (ok && std::rename(temporary.c_str(), file.c_str()) == 0) return true;
  std::fprintf(stderr, "usblab: cannot save %s: %s\n", file.c_str(), std::strerror(errno));
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace sim
