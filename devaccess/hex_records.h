// The loader's reading of Intel HEX text, as the tools' images have always
// been read (lenient: it stops where a record doesn't fit, and never checks
// the checksums).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace devaccess {

// The value of the two hex digits at text[0], text[1]; any character maps to
// some digit (its code minus 48, minus 7 more above 9, in 8 bits).
std::uint8_t HexByteValue(const char* text);

// Stores the data records of an Intel HEX text into DownloadBuffer, up to the
// first zero-length record, the end of the text, or a line too short for its
// record or longer than any valid record. Lines end in LF, CR LF or CR. Blank
// lines are skipped; bytes addressed at 8192 or above are dropped.
// Returns the highest address stored (0 when none). `name` names the file in errors.
std::uint16_t StoreHexRecords(std::FILE* text, const std::string& name);

}  // namespace devaccess
