// Where the simulated board keeps what its parts remember between runs (the
// EEPROMs' contents): one file per part in the user's state directory,
// $XDG_STATE_HOME/usblab (by default ~/.local/state/usblab).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace sim {

// The path of the state file `name`; empty when neither XDG_STATE_HOME nor
// HOME is set (the part then remembers nothing).
std::filesystem::path StateFile(const char* name);

// Reads a state file of exactly `size` bytes. A missing file gives nothing
// and no word; a file of another size or one that can't be read gives one
// warning on stderr. Either way the caller starts from its erased state.
bool LoadStateFile(const std::filesystem::path& file, std::vector<std::uint8_t>& bytes);

// Replaces the file as a whole (a temporary file renamed over it), making its
// folder where needed. A failure gives one warning on stderr; false then.
bool SaveStateFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

}  // namespace sim
