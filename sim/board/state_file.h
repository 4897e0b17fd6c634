// Where the simulated board keeps what its parts remember between runs (the
// EEPROMs' contents): one file per part in the user's state directory,
// $XDG_STATE_HOME/usblab (by default ~/.local/state/usblab).
//
// Nothing the user has is lost to it:
// - A file of the wrong size is renamed beside itself (<file>.damaged-<date
//   and time>) before the part's first save writes a new one; if it cannot be
//   renamed, nothing is written.
// - A file that is there but cannot be read (no permission, a folder or a
//   FIFO in its place) or may not be written (read-only) is never replaced:
//   the part keeps its contents in memory only, and says so once.
// - Programs that each keep a copy of the same part (boards of their own)
//   merge what they changed: a save takes the file's lock, reads the file
//   again and writes only the bytes this copy changed since it last saved.
// - A save is a temporary file renamed over the old one, with the file and
//   its folder synced; temporary files that a killed program left are removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sim {

// The path of the state file `name`; empty when neither XDG_STATE_HOME nor
// HOME is set (the part then remembers nothing, which is said once).
std::filesystem::path StateFile(const char* name);

enum class StateLoad {
  Loaded,    // the contents are the file's
  Missing,   // no file yet (or no place for one): start erased, say nothing
  Damaged,   // a file of the wrong size: start erased, one warning; the first save keeps it
             // beside itself as <file>.damaged-<date> and writes a new one
  Untouchable,  // there but unreadable or read-only: in memory only, one warning
};

// Reads a state file of exactly `bytes.size()` bytes into `bytes` (left as
// it was unless Loaded).
StateLoad LoadStateFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes);

// Writes the bytes `changed` marks into the file (the file's other bytes as
// they are on disk now, or `bytes` where there is no readable file), making
// its folder where needed. A failure gives one warning on stderr; false then.
bool SaveStateFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes,
                   const std::vector<bool>& changed);

}  // namespace sim
