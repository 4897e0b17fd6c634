#include "sim/board/state_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/files.h"

namespace sim {

std::filesystem::path StateFile(const char* name) {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path dir;
  if (state && *state == '/') {
    dir = state;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dir = std::filesystem::path(home) / ".local" / "state";
  } else {
    static bool said = false;
    if (!said) {
      said = true;
      std::fprintf(stderr,
                   "usblab: neither XDG_STATE_HOME nor HOME is set: the EEPROMs' contents last only "
                   "as long as the board\n");
    }
    return {};
  }
  return dir / "usblab" / name;
}

namespace {

// Reads the file whole when it is a regular file of exactly `size` bytes.
enum class Read { Ok, Missing, WrongSize, Unreadable };
Read ReadExactly(const std::filesystem::path& file, std::size_t size, std::vector<std::uint8_t>& out,
                 std::string& why) {
  long held = 0;
  const usblab::File f = usblab::OpenRegularFile(file.string(), held);
  if (!f) {
    if (errno == ENOENT) return Read::Missing;
    why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return Read::Unreadable;
  }
  if (held < 0 || static_cast<std::size_t>(held) != size) {
    why = "it holds " + std::to_string(held) + " bytes, not " + std::to_string(size);
    return Read::WrongSize;
  }
  std::vector<std::uint8_t> bytes(size);
  if (std::fread(bytes.data(), 1, size, f.get()) != size) {
    why = std::ferror(f.get()) ? std::strerror(errno) : "it shrank while being read";
    return Read::Unreadable;
  }
  out = std::move(bytes);
  return Read::Ok;
}

// Removes the temporary files of programs that died while saving `file`.
void RemoveStrayTemporaries(const std::filesystem::path& file) {
  std::error_code ec;
  const std::string prefix = file.filename().string() + ".tmp";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove(entry.path(), ec);
  }
}

bool SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Renames a damaged state file to <file>.damaged-<date and time> (a number
// after it when that name is taken), never replacing anything; the new name,
// or empty with errno set.
std::filesystem::path KeepAside(const std::filesystem::path& file) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 0; n < 100; ++n) {
    auto kept = file;
    kept += ".damaged-" + std::string(stamp) + (n ? "-" + std::to_string(n) : "");
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

StateLoad LoadStateFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> read;
  std::string why;
  switch (ReadExactly(file, bytes.size(), read, why)) {
    case Read::Missing:
      return StateLoad::Missing;
    case Read::WrongSize:
      std::fprintf(stderr,
                   "usblab: %s: %s; the part starts erased, and the file is kept beside itself "
                   "(%s.damaged-<date>) before the part first saves\n",
                   file.c_str(), why.c_str(), file.filename().c_str());
      return StateLoad::Damaged;
    case Read::Unreadable:
      std::fprintf(stderr,
                   "usblab: cannot read %s (%s); the part starts erased and keeps its contents in "
                   "memory only, leaving the file as it is\n", file.c_str(), why.c_str());
      return StateLoad::Untouchable;
    case Read::Ok:
      break;
  }
  bytes = std::move(read);
  if (::access(file.c_str(), W_OK) != 0) {
    std::fprintf(stderr,
                 "usblab: %s may not be written (%s); the part keeps what changes in memory only\n",
                 file.c_str(), std::strerror(errno));
    return StateLoad::Untouchable;
  }
  return StateLoad::Loaded;
}

bool SaveStateFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes,
                   const std::vector<bool>& changed) {
  std::error_code ec;
  const auto folder = file.parent_path();
  std::filesystem::create_directories(folder, ec);
  const auto fail = [&](const char* step) {
    std::fprintf(stderr, "usblab: cannot save %s (%s): %s\n", file.c_str(), step, std::strerror(errno));
    return false;
  };
  // One program at a time: the lock file stays, the state file is replaced.
  const std::string lockName = file.string() + ".lock";
  const int lock = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("its lock");
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // What other programs saved stays, but for the bytes this one changed.
  std::vector<std::uint8_t> merged;
  std::string why;
  const Read onDisk = ReadExactly(file, bytes.size(), merged, why);
  if (onDisk == Read::Unreadable) {
    ::close(lock);
    errno = EACCES;
    return fail("it cannot be read back");
  }
  if (onDisk == Read::WrongSize) {
    // What it holds may be the user's: kept beside, never written over.
    const auto kept = KeepAside(file);
    if (kept.empty()) {
      ::close(lock);
      return fail("a file of another size is there, and it cannot be moved aside");
    }
    std::fprintf(stderr, "usblab: %s (%s) kept as %s\n", file.c_str(), why.c_str(), kept.c_str());
  }
  if (onDisk != Read::Ok) merged = bytes;
  for (std::size_t i = 0; i < bytes.size() && i < changed.size(); ++i)
    if (changed[i]) merged[i] = bytes[i];

  RemoveStrayTemporaries(file);
  const std::filesystem::path temporary = file.string() + ".tmp" + std::to_string(static_cast<long>(getpid()));
  bool ok = false;
  {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ok = ::write(fd, merged.data(), merged.size()) == static_cast<ssize_t>(merged.size()) && ::fsync(fd) == 0;
      if (::close(fd) != 0) ok = false;
    }
  }
  if (ok && std::rename(temporary.c_str(), file.c_str()) == 0) {
    SyncFolder(folder);
    ::close(lock);
    return true;
  }
  const int error = errno;
  std::filesystem::remove(temporary, ec);
  ::close(lock);
  errno = error;
  return fail("writing");
}

}  // namespace sim
