// A 24Cxx serial EEPROM on the I2C bus, from the parts' data sheets
// (24LC256 sections 5-8, AT24C256B p.9; AT24C02B p.9, 24LC02B 6.2):
//
// - Write: control byte, the memory address (one byte on the 24C02, two on the
//   24C256, high byte first, bits above the part's size ignored), then up to a
//   page of data bytes. The address counter wraps inside the page, so more
//   bytes than a page overwrite the page's first bytes. The bytes are written
//   when a STOP ends the transfer; a repeated START instead abandons them.
// - After that STOP the part is busy for its write cycle (tWR, 5 ms, the data
//   sheets' maximum) and acknowledges nothing, so firmware polls for its
//   acknowledge (START, control byte, until ACK).
// - Read: from the address counter (set by a write of just the address, the
//   random read), one byte after another; the counter wraps at the end of the
//   memory. A byte the master does not acknowledge ends the read.
//
// The contents live on in a state file (sim/board/state_file.h), written when
// they changed and the board is asked to (SaveState: once a second of real
// time, by the board process and by a tool with a board of its own), and when
// the part is destroyed. Board time alone never writes it, so a job on
// virtual time costs no file writes on the way.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "sim/board/i2c_bus.h"

namespace sim {

struct EepromKind {
  const char* name;
  std::size_t size;
  int addressBytes;
  std::size_t pageSize;
};

inline constexpr EepromKind k24C02{"24C02", 256, 1, 8};
inline constexpr EepromKind k24C256{"24C256", 32768, 2, 64};

inline constexpr Cycles kEepromWriteCycle = 5000 * kCyclesPerMicro;  // tWR

class Eeprom24 : public I2cDevice {
 public:
  // `stateFile` empty: the part forgets its contents with the board.
  Eeprom24(const EepromKind& kind, std::filesystem::path stateFile);
  ~Eeprom24() override;
  Eeprom24(const Eeprom24&) = delete;
  Eeprom24& operator=(const Eeprom24&) = delete;

  void Start(Cycles now) override;
  bool Select(bool read, Cycles now) override;
  bool Write(std::uint8_t byte, Cycles now) override;
  std::uint8_t Read(bool masterAcks, Cycles now) override;
  void Stop(Cycles now) override;

  const std::vector<std::uint8_t>& Contents() const { return memory_; }
  // Puts a byte in the memory as a programmer in a socket would, with no bus
  // traffic; it is remembered like a written one.
  void Store(std::size_t address, std::uint8_t value) {
    memory_[address % memory_.size()] = value;
    changed_[address % memory_.size()] = true;
    dirty_ = true;
  }
  const EepromKind& Kind() const { return kind_; }
  // Board time of each byte's last write cycle (kNever: none since power-up), for the board window.
  const std::vector<Cycles>& WrittenAt() const { return writtenAt_; }
  bool Busy(Cycles now) const { return now < busyUntil_; }
  void Save() override;  // writes the state file now if the contents changed

 private:
  const EepromKind& kind_;
  std::filesystem::path file_;
  std::vector<std::uint8_t> memory_;
  std::vector<bool> changed_;  // bytes written since the last save, which the save merges in
  std::vector<Cycles> writtenAt_ = std::vector<Cycles>(kind_.size, kNever);
  std::size_t counter_ = 0;  // the address counter
  bool selected_ = false, reading_ = false;
  int addressBytesSeen_ = 0;
  std::vector<std::pair<std::size_t, std::uint8_t>> latched_;  // page bytes awaiting STOP
  Cycles busyUntil_ = 0;
  bool dirty_ = false;
};

}  // namespace sim
