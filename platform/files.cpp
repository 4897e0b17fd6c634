#include "platform/files.h"

#include <dlfcn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace usblab {

File OpenRegularFile(const std::string& name, long& size) {
  // Opened without waiting, so that a FIFO or a device by the name can't block
  // the tool, and then only taken if it is a regular file.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  File f(fdopen(fd, "rb"));
  if (!f) {
    close(fd);
    return nullptr;
  }
  size = static_cast<long>(st.st_size);
  return f;
}

bool ReadRegularFile(const std::string& name, std::size_t maxBytes, std::string& text,
                     std::string& why, bool* missing) {
  if (missing) *missing = false;
  long size = 0;
  File f = OpenRegularFile(name, size);
  if (!f) {
    if (missing) *missing = errno == ENOENT;
    why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return false;
  }
  if (size < 0 || static_cast<std::size_t>(size) > maxBytes) {
    why = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  // A buffer of the file's size and one byte more, grown while the file has
  // grown meanwhile, up to one byte more than allowed: a file that grew past
  // the limit is refused too.
  std::string content(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t n = std::fread(content.data(), 1, content.size(), f.get());
  while (n == content.size() && n <= maxBytes && !std::ferror(f.get())) {
    content.resize(std::min(content.size() * 2, maxBytes + 1));
    n += std::fread(content.data() + n, 1, content.size() - n, f.get());
  }
  if (std::ferror(f.get())) {
    why = std::strerror(errno);
    return false;
  }
  if (n > maxBytes) {
    why = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  content.resize(n);
  text = std::move(content);
  return true;
}

File CreateOutputFile(const std::string& name) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  struct stat st;
  // A regular file waits for nothing: it may block as files do (a slow disk).
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  File f(fdopen(fd, "wb"));
  if (!f) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

}  // namespace usblab

namespace usblab {

std::filesystem::path KitProgramFolder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&KitProgramFolder), &info) || !info.dli_fname) return {};
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(info.dli_fname, ec).parent_path();
  if (ec) return {};
  if (folder.filename() == "usblab") return folder;  // a tool
  // The library: in <prefix>/lib, or Debian's <prefix>/lib/<multiarch>.
  if (std::filesystem::is_directory(folder / "usblab", ec)) return folder / "usblab";
  if (folder.parent_path().filename() == "lib") return folder.parent_path() / "usblab";
  return folder / "usblab";
}

std::filesystem::path BuildImageFolder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&BuildImageFolder), &info) || !info.dli_fname) return {};
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(info.dli_fname, ec).parent_path();
  if (ec || folder.filename() != "bin") return {};
  const auto images = folder.parent_path() / "firmware";
  return std::filesystem::is_regular_file(folder.parent_path() / "CMakeCache.txt", ec) ? images
                                                                                      : std::filesystem::path();
}

std::string ImagePath(const std::string& name, const std::filesystem::path& programs,
                      const std::filesystem::path& built) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  std::error_code ec;
  if (std::filesystem::exists(name, ec)) return name;
  for (const auto& folder : {programs.empty() ? programs : programs.parent_path().parent_path() / "share" / "usblab" / "firmware",
                             built}) {
    if (folder.empty()) continue;
    if (std::filesystem::is_regular_file(folder / name, ec)) return (folder / name).string();
  }
  return name;
}

}  // namespace usblab
