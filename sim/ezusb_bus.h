// What the simulated chip answers on the USB bus itself, before any firmware
// of its own re-enumerates it (TRM 5.4-5.11: the chip's built-in core serves
// endpoint 0 while RENUM = 0):
//
// - the standard requests GET_DESCRIPTOR (device, configuration),
//   GET_CONFIGURATION, SET_CONFIGURATION 1, GET_INTERFACE and SET_INTERFACE
//   (interface 0, alternate settings 0..2);
// - the vendor request 0xA0 both ways: the chip's RAM and registers by address;
// - anything else stalls.
//
// Bulk packets go to the chip's endpoints (sim/bulk_endpoints.h) and wait, the
// board running meanwhile, as the host's retried tokens do until the firmware
// arms the endpoint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/ezusb_board.h"

namespace sim {

// The default configuration descriptor (TRM 5.11): one configuration, one
// interface, alternate setting 0 with no endpoints, 1 and 2 with 13 each
// (interrupt 1 IN, bulk 2, 4 and 6 each way, isochronous 8..10 each way).
std::vector<std::uint8_t> ConfigurationDescriptor();

struct SetupPacket {
  std::uint8_t requestType = 0;  // bit 7: device to host
  std::uint8_t request = 0;
  std::uint16_t value = 0, index = 0, length = 0;

  static SetupPacket From(const std::uint8_t bytes[8]);
};

// Carries out one control transfer; `data` holds `length` bytes (sent by the
// host, or room for the answer). Returns the data-stage length, or nothing
// when the chip stalls the request.
std::optional<std::size_t> ControlTransfer(EzUsbBoard& board, const SetupPacket& setup,
                                           std::uint8_t* data);

// One packet (up to 64 bytes) from IN endpoint `n`, waiting up to
// BulkTimeoutMicros of board time for the firmware to arm it: its length, or
// nothing at the time-out.
std::optional<std::size_t> BulkPacketIn(EzUsbBoard& board, int n, std::uint8_t* out,
                                        std::size_t capacity);
// One packet (up to 64 bytes) to OUT endpoint `n`, waiting the same way; false at the time-out.
bool BulkPacketOut(EzUsbBoard& board, int n, const std::uint8_t* data, std::size_t count);

}  // namespace sim
