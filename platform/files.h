// Opening the files the kit reads and writes, without ever waiting on one
// that isn't a regular file: a FIFO, a device or a folder where a file is
// expected is refused at once, never read without end or waited on.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace usblab {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading, with its size; null when it can't be
// opened or is anything but a regular file (a folder, a FIFO, a device),
// without ever waiting in the open. errno tells why (EINVAL: not a regular file).
File OpenRegularFile(const std::string& name, long& size);

// The whole of a regular file of at most `maxBytes`; false with `why` set
// ("not a regular file", "larger than N bytes", or the system's reason) when
// it can't be had, and with `missing` set when there is no such file.
bool ReadRegularFile(const std::string& name, std::size_t maxBytes, std::string& text,
                     std::string& why, bool* missing = nullptr);

// Creates (or empties) a file to write to, without waiting: a FIFO nobody
// reads fails at once (errno ENXIO), and writes to one whose reader falls
// behind fail rather than wait (EAGAIN). Null with errno set on failure.
File CreateOutputFile(const std::string& name);

// The folder of the kit's installed programs, found from where this code was
// loaded from: <prefix>/lib/usblab for a tool installed there, and for a
// program of the user's linked with the kit's library in <prefix>/lib or
// <prefix>/lib/<multiarch>.
std::filesystem::path KitProgramFolder();

// The image folder of the build the running program was built in,
// <build>/firmware beside its <build>/bin; empty for an installed kit.
std::filesystem::path BuildImageFolder();

// Where the tools' image `name` is. Images are named bare and found in the
// current folder first, as the tools always did (the user's own images);
// a bare name not there is looked for in the installed kit's image folder,
// <prefix>/share/usblab/firmware beside `programs`, then in the build's
// (`built`). Anything else is returned as given.
std::string ImagePath(const std::string& name, const std::filesystem::path& programs = KitProgramFolder(),
                      const std::filesystem::path& built = BuildImageFolder());

}  // namespace usblab
