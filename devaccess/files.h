// Opening the files the library and the tools read, without ever waiting on
// one that isn't a regular file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace devaccess {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading, with its size; null when it can't be
// opened or is anything but a regular file (a folder, a FIFO, a device),
// without ever waiting in the open.
File OpenRegularFile(const std::string& name, long& size);

}  // namespace devaccess
