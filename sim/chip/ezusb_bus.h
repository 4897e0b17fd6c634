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
// Bulk packets go to the chip's endpoints (sim/chip/bulk_endpoints.h) and wait, the
// board running meanwhile, as the host's retried tokens do until the firmware
// arms the endpoint.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ezusb_driver.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/bulk_endpoints.h"

namespace sim {

// A pipe of an interface's alternate setting, as the driver numbers it: by its
// position in that setting's endpoint list.
struct Pipe {
  std::uint8_t endpoint;  // USB endpoint address, bit 7 set for IN
  bool bulk;
};

// The pipes of interface 0 in an alternate setting (empty when it has none):
// its endpoints in the order of the configuration descriptor.
std::vector<Pipe> PipesOf(std::uint8_t alternateSetting);

// The standard 18-byte USB device descriptor the chip answers with before any
// firmware of its own has re-enumerated it.
std::array<std::uint8_t, 18> DeviceDescriptor();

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
// BulkTimeoutMicros of board time for the firmware to arm it (Nak at the
// time-out).
BulkEndpoints::Packet BulkPacketIn(EzUsbBoard& board, int n, std::uint8_t* out, std::size_t capacity);
// One packet (up to 64 bytes) to OUT endpoint `n`, waiting the same way.
BulkEndpoints::Handshake BulkPacketOut(EzUsbBoard& board, int n, const std::uint8_t* data,
                                       std::size_t count);

// The simulated board as the driver's port to the bus (platform/ezusb_driver.h).
// Each driver request first lets the board catch up with the host's clock, by
// at least RequestMicros (EzUsbBoard::Advance); a bulk transfer moves packets
// until a short one or the length, each waiting as BulkPacketIn/Out do. A
// stalled endpoint fails the transfer with 31 (ERROR_GEN_FAILURE), a packet
// longer than the room left with 234 (ERROR_MORE_DATA), the bytes that fit
// moved.
class BusPort : public usblab::UsbPort {
 public:
  explicit BusPort(std::shared_ptr<EzUsbBoard> board) : board_(std::move(board)) {}
  void RequestBegins() override;
  DWORD Control(const usblab::UsbSetup& setup, std::uint8_t* data, DWORD& moved) override;
  DWORD Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) override;
  std::uint8_t AlternateSetting() const override { return board_->alternateSetting; }
  EzUsbBoard& Board() { return *board_; }

 private:
  std::shared_ptr<EzUsbBoard> board_;
};

// The kit's driver of \\.\ezusb-0 on one simulated board.
class EzUsbDevice : public usblab::EzUsbDriver {
 public:
  explicit EzUsbDevice(std::shared_ptr<EzUsbBoard> board)
      : EzUsbDriver(std::make_shared<BusPort>(std::move(board))) {}
  EzUsbBoard& Board() { return static_cast<BusPort&>(Port()).Board(); }
  void Flush() override { Board().SaveState(); }
};

}  // namespace sim
