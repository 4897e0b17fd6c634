#include "sim/board/i2c_bus.h"

#include <algorithm>

namespace sim {

void I2cBus::Bind(std::uint8_t address8, std::unique_ptr<I2cDevice> device) {
  auto& slot = devices_[address8 >> 1];
  if (slot) bound_.erase(std::find(bound_.begin(), bound_.end(), slot.get()));
  slot = std::move(device);
  if (slot) bound_.push_back(slot.get());
}

void I2cBus::Start(Cycles now) {
  for (I2cDevice* d : bound_) d->Start(now);
}

void I2cBus::Stop(Cycles now) {
  for (I2cDevice* d : bound_) d->Stop(now);
}

void I2cBus::Advance(Cycles now) {
  for (I2cDevice* d : bound_) d->Advance(now);
}

void I2cBus::Reset() {
  for (I2cDevice* d : bound_) d->Reset();
}

void I2cBus::Save() {
  for (auto* device : bound_) device->Save();
}

}  // namespace sim
