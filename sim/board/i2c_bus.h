// The board's I2C bus: the parts on it, each bound to its 8-bit bus address
// (the address byte with the read/write bit clear), as the bus master (the
// chip's I2C controller) sees them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/board/peripheral.h"

namespace sim {

// A part on the bus. Every part sees every START and STOP; only the part
// bound to the address that follows a START sees the bytes of that transfer.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  virtual void Start(Cycles now) { (void)now; }  // START or repeated START
  // Its address went out with the read/write bit `read`: true to acknowledge.
  virtual bool Select(bool read, Cycles now) = 0;
  // A byte from the master: true to acknowledge it.
  virtual bool Write(std::uint8_t byte, Cycles now) = 0;
  // The part sends a byte; `masterAcks` says whether the master acknowledges it.
  virtual std::uint8_t Read(bool masterAcks, Cycles now) = 0;
  virtual void Stop(Cycles now) { (void)now; }
  virtual void Advance(Cycles now) { (void)now; }
  virtual void Reset() {}
  // Writes what the part remembers between runs (its state file) now, if it changed.
  virtual void Save() {}
};

class I2cBus {
 public:
  void Bind(std::uint8_t address8, std::unique_ptr<I2cDevice> device);
  I2cDevice* At(std::uint8_t address8) const { return devices_[address8 >> 1].get(); }

  void Start(Cycles now);
  void Stop(Cycles now);
  void Advance(Cycles now);
  void Reset();
  void Save();  // every part's Save

 private:
  std::array<std::unique_ptr<I2cDevice>, 128> devices_;  // by 7-bit address
  std::vector<I2cDevice*> bound_;                         // the parts, for broadcasts
};

}  // namespace sim
