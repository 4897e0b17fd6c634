#include "sim/parts/eeprom24.h"

#include "sim/board/state_file.h"

namespace sim {

Eeprom24::Eeprom24(const EepromKind& kind, std::filesystem::path stateFile)
    : kind_(kind), file_(std::move(stateFile)), memory_(kind.size, 0xFF), changed_(kind.size, false) {
  // A missing or damaged file leaves the part erased; one it may not touch,
  // with its contents in memory only.
  if (!file_.empty() && LoadStateFile(file_, memory_) == StateLoad::Untouchable) file_.clear();
}

Eeprom24::~Eeprom24() { Save(); }

void Eeprom24::Save() {
  if (!dirty_ || file_.empty()) return;
  dirty_ = false;
  if (SaveStateFile(file_, memory_, changed_)) changed_.assign(changed_.size(), false);
}

void Eeprom24::Start(Cycles) {
  // A START without a STOP before it abandons the bytes of a page write.
  latched_.clear();
  selected_ = reading_ = false;
}

bool Eeprom24::Select(bool read, Cycles now) {
  if (Busy(now)) return false;
  selected_ = true;
  reading_ = read;
  addressBytesSeen_ = 0;
  return true;
}

bool Eeprom24::Write(std::uint8_t byte, Cycles) {
  if (!selected_ || reading_) return false;
  if (addressBytesSeen_ < kind_.addressBytes) {
    if (kind_.addressBytes == 2 && addressBytesSeen_ == 0) {
      counter_ = std::size_t{byte} << 8;  // high byte first
    } else if (kind_.addressBytes == 2) {
      counter_ = (counter_ & 0xFF00) | byte;
    } else {
      counter_ = byte;
    }
    counter_ &= kind_.size - 1;  // address bits above the part's size are ignored
    ++addressBytesSeen_;
    return true;
  }
  latched_.emplace_back(counter_, byte);
  const std::size_t page = counter_ & ~(kind_.pageSize - 1);
  counter_ = page | ((counter_ + 1) & (kind_.pageSize - 1));
  return true;
}

std::uint8_t Eeprom24::Read(bool masterAcks, Cycles) {
  if (!selected_ || !reading_) return 0xFF;
  const std::uint8_t value = memory_[counter_];
  counter_ = (counter_ + 1) & (kind_.size - 1);
  if (!masterAcks) selected_ = false;
  return value;
}

void Eeprom24::Stop(Cycles now) {
  if (!latched_.empty()) {
    for (const auto& [address, value] : latched_) {
      memory_[address] = value, changed_[address] = true;
      writtenAt_[address] = now;
    }
    latched_.clear();
    dirty_ = true;
    busyUntil_ = now + kEepromWriteCycle;
  }
  selected_ = reading_ = false;
}

}  // namespace sim
