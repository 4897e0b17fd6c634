#include "devaccess/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devaccess {

File OpenRegularFile(const std::string& name, long& size) {
  // Opened without waiting, so that a FIFO or a device by the name can't block
  // the tool, and then only taken if it is a regular file.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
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

}  // namespace devaccess
