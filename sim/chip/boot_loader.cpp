#include "sim/chip/boot_loader.h"

#include "contract/ezusb_regs.h"

namespace sim {

namespace {

// How much of an EEPROM a B2 load reads at most before it calls the image damaged.
constexpr std::size_t kMaxBootRead = 0x10000;

// A sequential read of the EEPROM at `address8` from address 0: START,
// address, the address bytes, repeated START, read. Empty when nothing answers.
class EepromReader {
 public:
  EepromReader(I2cBus& bus, std::uint8_t address8, int addressBytes) : bus_(bus) {
    bus_.Start(0);
    device_ = bus_.At(address8);
    if (!device_ || !device_->Select(false, 0)) {
      bus_.Stop(0);
      device_ = nullptr;
      return;
    }
    for (int i = 0; i < addressBytes; ++i) device_->Write(0, 0);
    bus_.Start(0);
    device_->Select(true, 0);
  }
  ~EepromReader() {
    if (!device_) return;
    device_->Read(false, 0);  // the master's NAK ends the read
    bus_.Stop(0);
  }
  bool Found() const { return device_ != nullptr; }
  std::uint8_t Next() {
    ++read_;
    return device_->Read(true, 0);
  }
  std::size_t Read() const { return read_; }

 private:
  I2cBus& bus_;
  I2cDevice* device_ = nullptr;
  std::size_t read_ = 0;
};

}  // namespace

BootImage ReadBootEeprom(I2cBus& bus) {
  BootImage image;
  struct Probe {
    std::uint8_t address8;
    int addressBytes;
    std::uint8_t idBits;
  };
  for (const Probe probe : {Probe{0xA0, 1, I2CS_ID0}, Probe{0xA2, 2, I2CS_ID1}}) {
    EepromReader eeprom(bus, probe.address8, probe.addressBytes);
    if (!eeprom.Found()) continue;
    image.idBits = probe.idBits;
    const std::uint8_t first = eeprom.Next();
    if (first != EZUSB_BOOT_IDS && first != EZUSB_BOOT_LOAD) return image;
    std::uint8_t ids[6];
    for (auto& byte : ids) byte = eeprom.Next();
    image.vendor = static_cast<std::uint16_t>(ids[0] | ids[1] << 8);
    image.product = static_cast<std::uint16_t>(ids[2] | ids[3] << 8);
    image.release = static_cast<std::uint16_t>(ids[4] | ids[5] << 8);
    if (first == EZUSB_BOOT_IDS) {
      image.kind = BootImage::Kind::Ids;
      return image;
    }
    image.kind = BootImage::Kind::Load;
    while (true) {
      const std::uint8_t lengthHigh = eeprom.Next(), lengthLow = eeprom.Next();
      const std::uint16_t address = static_cast<std::uint16_t>(eeprom.Next() << 8 | eeprom.Next());
      const std::size_t length = std::size_t{lengthHigh & 0x03u} << 8 | lengthLow;
      std::vector<std::uint8_t> bytes(length);
      for (auto& byte : bytes) byte = eeprom.Next();
      image.records.emplace_back(address, std::move(bytes));
      const auto damaged = [&](const char* why) {
        image = BootImage{};
        image.kind = BootImage::Kind::Damaged;
        image.idBits = probe.idBits;
        image.why = why;
        return image;
      };
      if (lengthHigh & EZUSB_BOOT_LAST_RECORD) {
        if (length != 1 || address != ezusb::CPUCS)
          return damaged("the last record of its B2 image does not write CPUCS");
        return image;
      }
      if (eeprom.Read() > kMaxBootRead) return damaged("its B2 image has no last record in the first 64 KiB");
    }
  }
  return image;
}

}  // namespace sim
