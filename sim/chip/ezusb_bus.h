// The simulated chip on the USB bus, as the host sees it.
//
// Endpoint 0 (TRM 5.4-5.11, 7.3):
// - While USBCS.RENUM = 0 the chip's built-in core answers: GET_DESCRIPTOR
//   (device, configuration), GET_CONFIGURATION, SET_CONFIGURATION 1,
//   GET_INTERFACE and SET_INTERFACE (interface 0, alternate settings 0..2),
//   GET_STATUS (device, interface 0, endpoints 0..7 each way), SET_FEATURE and
//   CLEAR_FEATURE (the device's remote wake-up, an endpoint's halt: its STL
//   bit); anything else stalls. Its device descriptor carries the vendor, product
//   and device numbers of a "B0" boot EEPROM where one was found.
// - With RENUM = 1 the firmware answers every request but SET_ADDRESS
//   (sim/chip/usb_control.h), the host waiting for it in board time as a
//   host's retried tokens do, up to ControlTimeoutMicros.
// - The vendor request 0xA0 is always the core's: reads give the chip's
//   memory and registers by address; writes reach the internal RAM, the
//   endpoint buffers and CPUCS, the only register it writes (TRM 7.3.12).
//
// Bulk packets go to the chip's endpoints (sim/chip/bulk_endpoints.h) and
// wait, the board running meanwhile, as the host's retried tokens do until the
// firmware arms the endpoint. An endpoint whose IN07VAL/OUT07VAL bit is clear
// does not answer at all.
//
// While the firmware has the chip unplugged (USBCS), every transfer fails as
// with a device gone from the bus.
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
// firmware of its own has re-enumerated it; `ids` (vendor, product, device
// release) from a "B0" EEPROM where there was one.
std::array<std::uint8_t, 18> DeviceDescriptor(const DeviceIds& ids = {});

// How long the host waits for the firmware to complete a control transfer
// (Linux's default for a control request).
constexpr std::uint64_t ControlTimeoutMicros = 5'000'000;

// What became of a transfer.
enum class Outcome {
  Done,
  Stalled,   // the device stalled it
  TimedOut,  // the device never took or gave the data
  Overrun,   // the device sent more than the host's buffer holds
  Silent,    // no handshake at all (an endpoint that is not valid)
  Gone,      // the device is not on the bus
};
struct Transfer {
  Outcome outcome = Outcome::Done;
  std::size_t length = 0;  // bytes moved
};

// The default configuration descriptor (TRM 5.11): one configuration, one
// interface, alternate setting 0 with no endpoints, 1 and 2 with 13 each
// (interrupt 1 IN, bulk 2, 4 and 6 each way, isochronous 8..10 each way).
std::vector<std::uint8_t> ConfigurationDescriptor();

using SetupPacket = usblab::ch9::Setup;

// Carries out one control transfer; `data` holds `length` bytes (sent by the
// host, or room for the answer).
Transfer ControlTransfer(EzUsbBoard& board, const SetupPacket& setup, std::uint8_t* data);

// One packet (up to 64 bytes) from IN endpoint `n`, waiting up to
// BulkTimeoutMicros of board time for the firmware to arm it (Nak at the
// time-out).
BulkEndpoints::Packet BulkPacketIn(EzUsbBoard& board, int n, std::uint8_t* out, std::size_t capacity,
                                   std::uint64_t waitMicros = BulkTimeoutMicros);
// One packet (up to 64 bytes; none is a zero-length packet) to OUT endpoint
// `n`, waiting the same way.
BulkEndpoints::Handshake BulkPacketOut(EzUsbBoard& board, int n, const std::uint8_t* data,
                                       std::size_t count, std::uint64_t waitMicros = BulkTimeoutMicros);

// The simulated board as the driver's port to the bus (platform/ezusb_driver.h).
// Each driver request first lets the board catch up with the host's clock, by
// at least RequestMicros (EzUsbBoard::Advance); a bulk transfer moves packets
// until a short one or the length, each waiting as BulkPacketIn/Out do. A
// stalled endpoint fails the transfer with 31 (ERROR_GEN_FAILURE), a packet
// longer than the room left with 234 (ERROR_MORE_DATA), the bytes that fit
// moved; one the device does not answer with 1117 (ERROR_IO_DEVICE), and
// everything with 55 while the chip is unplugged.
class BusPort : public usblab::UsbPort {
 public:
  explicit BusPort(std::shared_ptr<EzUsbBoard> board) : board_(std::move(board)) {}
  void RequestBegins() override;
  DWORD Control(const usblab::UsbSetup& setup, std::uint8_t* data, DWORD& moved) override;
  DWORD Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) override;
  // One look at each packet's endpoint, no board time waited.
  DWORD BulkPoll(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) override;
  // USB reset signalling: URES for the firmware; the host's setting and the
  // device's address and remote wake-up go back to their defaults.
  DWORD BusReset() override;
  std::uint8_t AlternateSetting() const override { return board_->alternateSetting; }
  // A new connection each time the firmware plugs the chip in again.
  unsigned Connection() const override;
  DWORD Ping() override;
  EzUsbBoard& Board() { return *board_; }

 private:
  DWORD MovePackets(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved,
                 std::uint64_t waitMicros);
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
