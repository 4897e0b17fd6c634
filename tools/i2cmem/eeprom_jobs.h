// The EEPROM programmer's jobs, apart from the window: the host never drives
// the I2C bus itself. It downloads a small 8051 program and runs it once per
// step, passing the addresses and data through fixed RAM cells.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include "contract/cells.h"

namespace i2cmem {

// Which pair of 8051 programs serves the EEPROM: the small parts (24C00/02)
// or the large ones (24C32/256). The cells are the same for both.
enum class EepromFamily { Small, Large };

const char* ProgramImage(EepromFamily family);  // "I2EEwr_1.obj" / "I2EEwr_2.obj"
const char* ReadImage(EepromFamily family);     // "I2EErd_1.obj" / "I2EErd_2.obj"

// The 8051 RAM cells the tool and its programs share.
constexpr std::uint16_t I2cAddressCell = cells::I2cAddressCell;
constexpr std::uint16_t MemAddressHighCell = cells::MemAddressHighCell;
constexpr std::uint16_t MemAddressLowCell = cells::MemAddressLowCell;
constexpr std::uint16_t DataCell = cells::DataCell;
constexpr std::uint16_t PageBuffer = cells::PageBuffer;
constexpr std::uint16_t PageSize = cells::PageBufferLength;

// How long the 8051 runs for one step: a byte written, a page read.
constexpr std::uint32_t ProgramWaitMs = 2;
constexpr std::uint32_t ReadWaitMs = 100;

// No 24Cxx part holds more: a longer file or a larger count is refused.
constexpr std::int64_t MaxEepromBytes = 65536;

// What a number too large for 32 bits becomes: wrapped modulo 2^32 (which
// keeps an address's value modulo 65536), or held at the 32-bit limit of its
// sign (which keeps a count too large).
enum class Beyond32Bits { Wrap, Saturate };

// Reads a number as typed: leading spaces, then either an optional sign and
// decimal digits, or "$", "x", "X", "0x" or "0X" and hexadecimal digits. It
// stops at the first character that doesn't fit and takes what it has, and
// then a leading "-" is dropped ("-3x" gives 3). No digits give 0. Never fails.
std::int32_t ParseLenientInt(const std::string& text, Beyond32Bits beyond = Beyond32Bits::Wrap);

// A file or a count larger than any 24Cxx part: the job is refused.
class TooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A job on the shared board that another program's job held off or went
// between (usblab::EndBoardJob): its bytes may be wrong, and the job says so
// instead of succeeding.
class JobNotDone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file the user chose, as a path for fopen; empty when the choice was
// cancelled.
using FileChooser = std::function<std::string()>;

// One programming step: the EEPROM address and the byte into their cells,
// then the 8051 runs for 2 ms.
void ProgramByte(std::uint16_t address, std::uint8_t data);

// One read step: the EEPROM address into its cells, the 8051 runs for 100 ms,
// then the 256 bytes it left in PageBuffer are fetched into ReceiveBuffer.
void ReadPage(std::uint16_t address);

// Writes the I2C address cell, asks for the file and programs its bytes from
// EEPROM address `start` on (wrapping at 65536). False, with nothing done
// after the address cell, when the choice is cancelled or the file can't be
// opened. A read error on the file raises usblab::IoError; a file longer than
// MaxEepromBytes raises TooLarge before the image is downloaded; a job that
// did not reach the shared board whole raises JobNotDone at its end.
bool ProgramFromFile(std::int32_t start, std::int32_t i2cAddress, EepromFamily family,
                     const FileChooser& chooseFile);

// Writes the I2C address cell, asks for the file, creates it and fills it
// with `count` bytes read page by page from EEPROM address `start` on. At
// least one page is fetched; a count of 0 or less leaves the file empty. A
// cancelled choice does nothing more. A file that can't be created, or a
// write error, raises usblab::IoError at the step that met it; a count above
// MaxEepromBytes raises TooLarge before any device request; JobNotDone as
// for ProgramFromFile.
void ReadToFile(std::int32_t start, std::int32_t count, std::int32_t i2cAddress,
                EepromFamily family, const FileChooser& chooseFile);

}  // namespace i2cmem
