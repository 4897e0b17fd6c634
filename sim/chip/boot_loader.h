// The chip's boot load at power-up (TRM 4.10, 5.5-5.8): before the host sees
// the device, the chip's core looks for an EEPROM on the I2C bus, at 0xA0
// (sub-address 000, read with a one-byte address) and then at 0xA2 (001, a
// two-byte address), and reads it from address 0:
// - first byte 0xB0: the default device, with the vendor, product and device
//   numbers of bytes 1..6 (low byte first);
// - first byte 0xB2: bytes 1..6 are skipped, then records of (length high,
//   length low, address high, address low, that many bytes) are loaded into
//   the chip; the last record has bit 7 of its length high byte set and
//   writes CPUCS, which releases the 8051; the firmware then answers
//   endpoint 0 (RENUM = 1);
// - anything else, or no EEPROM: the default device.
// I2CS.ID1/ID0 then tell which EEPROM answered (01: at 000, 10: at 001).
// A B2 image is damaged when its records run on past 64 KiB without a last
// record, or its last record is not the one byte for CPUCS the manual gives
// (0x80 0x01 0x7F 0x92 0x00). Rather than come up held and deaf, as a real
// chip would, the board then loads none of it and comes up as the default
// device, so the EEPROM can be programmed again, and says why on stderr.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/board/i2c_bus.h"

namespace sim {

struct BootImage {
  enum class Kind { Default, Ids, Load, Damaged } kind = Kind::Default;
  std::uint8_t idBits = 0;  // I2CS ID1..ID0
  std::uint16_t vendor = 0, product = 0, release = 0;
  // Load: each record's address and bytes, in order (the last one's too).
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> records;
  std::string why;  // Damaged: what was wrong
};

BootImage ReadBootEeprom(I2cBus& bus);

}  // namespace sim
