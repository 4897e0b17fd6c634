#include "tools/i2cmem/eeprom_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "devaccess/ezusb.h"
#include "platform/board_link.h"
#include "platform/files.h"
#include "platform/io_error.h"
#include "platform/win32.h"

namespace i2cmem {
namespace {

using usblab::File;

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::uint16_t Wrap(std::int32_t start, std::uint32_t offset) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(start) + offset);
}

void WriteI2cAddress(std::int32_t i2cAddress) {
  EZUSB::WriteRamByte(I2cAddressCell, static_cast<std::uint8_t>(i2cAddress & 0xFE));
}

void WriteMemAddress(std::uint16_t address) {
  EZUSB::WriteRamByte(MemAddressHighCell, static_cast<std::uint8_t>(address >> 8));
  EZUSB::WriteRamByte(MemAddressLowCell, static_cast<std::uint8_t>(address & 0xFF));
}

// Appends the first `count` bytes of ReceiveBuffer to the file.
void Append(const File& f, std::size_t count, const std::string& name) {
  if (std::fwrite(EZUSB::ReceiveBuffer.data(), 1, count, f.get()) != count)
    throw usblab::IoError(errno, name);
}

// Closes a file that was written to; a failure to flush it is a write error.
void CloseWritten(File f, const std::string& name) {
  if (std::fclose(f.release()) != 0) throw usblab::IoError(errno, name);
}

// Ends the job on a shared board before its success is shown: a job another
// program held off or went between is a failure the user hears of.
void EndJob(const char* what) {
  switch (usblab::EndBoardJob()) {
    case usblab::JobOutcome::Done:
      return;
    case usblab::JobOutcome::Refused:
      throw JobNotDone(std::string("Ein anderes Programm hielt das Board mit seinem Auftrag fest: "
                                   "nicht alle Bytes wurden ") + what +
                       " (Fehler 170). Bitte wiederholen, wenn es fertig ist.");
    case usblab::JobOutcome::Displaced:
      throw JobNotDone(std::string("Anfragen eines anderen Programms kamen zwischen die dieses "
                                   "Auftrags: nicht alle Bytes wurden sicher ") + what +
                       ". Bitte wiederholen.");
  }
}

}  // namespace

const char* ProgramImage(EepromFamily family) {
  return family == EepromFamily::Large ? "I2EEwr_2.obj" : "I2EEwr_1.obj";
}

const char* ReadImage(EepromFamily family) {
  return family == EepromFamily::Large ? "I2EErd_2.obj" : "I2EErd_1.obj";
}

std::int32_t ParseLenientInt(const std::string& text, Beyond32Bits beyond) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  int base = 10;
  bool negative = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < n && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  bool digits = false, over = false;
  for (; i < n; ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) break;
    const std::uint64_t next = std::uint64_t{value} * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    over = over || next > 0xFFFFFFFFu;
    value = static_cast<std::uint32_t>(next);
    digits = true;
  }
  if (!digits) return 0;
  if (i < n) negative = false;  // stopped short: the sign is not applied
  if (beyond == Beyond32Bits::Saturate && (over || value > 0x7FFFFFFFu)) {
    return negative ? std::numeric_limits<std::int32_t>::min()
                    : std::numeric_limits<std::int32_t>::max();
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

void ProgramByte(std::uint16_t address, std::uint8_t data) {
  WriteMemAddress(address);
  EZUSB::WriteRamByte(DataCell, data);
  EZUSB::RunCpu();
  Sleep(ProgramWaitMs);
  EZUSB::HoldCpu();
}

void ReadPage(std::uint16_t address) {
  WriteMemAddress(address);
  EZUSB::RunCpu();
  Sleep(ReadWaitMs);
  EZUSB::HoldCpu();
  EZUSB::ReadRamBlock(PageBuffer, PageSize);
}

bool ProgramFromFile(std::int32_t start, std::int32_t i2cAddress, EepromFamily family,
                     const FileChooser& chooseFile) {
  WriteI2cAddress(i2cAddress);
  const std::string name = chooseFile();
  if (name.empty()) return false;
  long size = 0;
  File f = usblab::OpenRegularFile(name, size);
  if (!f) return false;
  if (size > MaxEepromBytes) {
    throw TooLarge("Die Datei hat " + std::to_string(size) +
                   " Bytes; ein 24Cxx-EEPROM fasst höchstens 65536. Nichts wurde programmiert. (" +
                   name + ")");
  }
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(ProgramImage(family));
  for (long k = 0; k < size; ++k) {
    const int c = std::fgetc(f.get());
    if (c == EOF) throw usblab::IoError(std::ferror(f.get()) ? errno : 0, name);
    ProgramByte(Wrap(start, static_cast<std::uint32_t>(k)), static_cast<std::uint8_t>(c));
  }
  EndJob("programmiert");
  return true;
}

void ReadToFile(std::int32_t start, std::int32_t count, std::int32_t i2cAddress,
                EepromFamily family, const FileChooser& chooseFile) {
  if (count > MaxEepromBytes) {
    throw TooLarge("Anzahl Bytes " + std::to_string(count) +
                   " ist zu groß; ein 24Cxx-EEPROM fasst höchstens 65536. Nichts wurde gelesen.");
  }
  WriteI2cAddress(i2cAddress);
  const std::string name = chooseFile();
  if (name.empty()) return;
  // A FIFO with no reader fails here at once; one whose reader can't take a
  // page now fails at that page.
  File f = usblab::CreateOutputFile(name);
  if (!f) throw usblab::IoError(errno, name);
  // Unbuffered: a write error (a full disk) shows at the step that met it.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(ReadImage(family));
  std::int32_t remaining = count;
  std::uint32_t page = 0;
  do {
    ReadPage(Wrap(start, PageSize * page));
    ++page;
    if (remaining > PageSize) {
      Append(f, PageSize, name);
      remaining -= PageSize;
    } else {
      if (remaining > 0) Append(f, static_cast<std::size_t>(remaining), name);
      remaining = 0;
    }
  } while (remaining != 0);
  CloseWritten(std::move(f), name);
  EndJob("gelesen");
}

}  // namespace i2cmem
