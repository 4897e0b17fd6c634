/*
 * Keeps simulated I2C devices in slots by address and forwards start, stop, time and reset to
 * every occupied slot.
 */
#include "sim/i2c_bus.h"

namespace sim {

void I2cBus::Bind(std::uint8_t address8, std::unique_ptr<I2cDevice> device) {
  // Shifting out the R/W bit puts 0xA0 and 0xA1 both in slot 0x50; binding again replaces the
  // device.
  devices_[address8 >> 1] = std::move(device);
}

void I2cBus::Start(Cycles now) {
  for (auto& d : devices_)
    if (d) d->Start(now);
}

void I2cBus::Stop(Cycles now) {
  for (auto& d : devices_)
    if (d) d->Stop(now);
}

void I2cBus::Advance(Cycles now) {
  for (auto& d : devices_)
    if (d) d->Advance(now);
}

void I2cBus::Reset() {
  for (auto& d : devices_)
    if (d) d->Reset();
}

}  // namespace sim
