// The EZ-USB board's driver: what each of the six control codes on
// \\.\ezusb-0 does on the USB bus, written once over a port to the bus. A real
// board is one port (libusb, platform/usb_board.h), the simulated chip's bus
// side the other (sim/chip/ezusb_bus.h).
//
// | Code                | On the bus                                                   |
// |---------------------|--------------------------------------------------------------|
// | device descriptor   | GET_DESCRIPTOR (device), 18 bytes                            |
// | vendor request 0xA0 | vendor control transfers 0xA0, value = address, at most      |
// |                     | kControlChunk bytes each; a write is one byte                |
// | download            | 0xA0 writes of at most kControlChunk bytes from the address  |
// | set interface       | SET_INTERFACE on interface 0, for an alternate setting the   |
// |                     | configuration descriptor lists                               |
// | bulk read / write   | a bulk transfer on the pipe's endpoint; pipe n is the n-th   |
// |                     | endpoint of the selected alternate setting, in the order of  |
// |                     | the configuration descriptor                                 |
//
// A malformed request (a short input record, a pipe the setting hasn't, a
// write of other than one byte) fails with 87 before anything reaches the bus;
// a read larger than the output buffer with 122; an unknown code with 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/device.h"
#include "platform/usb_ch9.h"

namespace usblab {

// Longest data stage of one 0xA0 control transfer.
constexpr std::size_t kControlChunk = 1024;

using UsbSetup = ch9::Setup;

// The bus side of one EZ-USB board, as the driver uses it. Every call returns
// 0 or a Win32 error number: 31 for a stalled request, 121 for a time-out, 55
// for a board that is gone.
class UsbPort {
 public:
  virtual ~UsbPort() = default;
  // A handle is opened on the board: find and claim it if need be.
  virtual DWORD Connect() { return ERROR_SUCCESS; }
  // False once the board is gone (unplugged); the next Connect looks again.
  virtual bool Connected() const { return true; }
  // Counts up at every new connection: what the driver learnt of the device
  // before (its configuration) is then stale.
  virtual unsigned Connection() const { return 0; }
  // A driver request begins.
  virtual void RequestBegins() {}
  // One control transfer; `data` holds setup.length bytes (sent, or room for
  // the answer). `moved` is the data stage's length.
  virtual DWORD Control(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) = 0;
  // One bulk transfer on the endpoint (bit 7: IN) of `length` bytes.
  virtual DWORD Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) = 0;
  // The same transfer, but with one look at the endpoint instead of waiting
  // for the firmware: a transfer in flight tried again, as a host's next token.
  virtual DWORD BulkPoll(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
    return Bulk(endpoint, data, length, moved);
  }
  // A bus reset: the device goes back to its default state (URES for the
  // firmware, interface 0 in setting 0). 50 where the port cannot give one.
  virtual DWORD BusReset() { return ERROR_NOT_SUPPORTED; }
  // The alternate setting of interface 0 the device is in.
  virtual std::uint8_t AlternateSetting() const = 0;
  // Whether the device is still there: 0, or 55 once it is gone. By default a
  // GET_CONFIGURATION; a port that can tell without a request to the
  // device's firmware says so without one.
  virtual DWORD Ping() {
    std::uint8_t value = 0;
    DWORD moved = 0;
    const DWORD e = Control({0x80, 8, 0, 0, 1}, &value, moved);
    return e == ERROR_DEV_NOT_EXIST ? e : ERROR_SUCCESS;
  }
};

class EzUsbDriver : public DeviceBackend {
 public:
  explicit EzUsbDriver(std::shared_ptr<UsbPort> port) : port_(std::move(port)) {}
  DWORD Open(HANDLE handle, DWORD access, DWORD flags) override;
  DWORD Ioctl(const DeviceRequest& request, DWORD& returned) override;
  UsbPort& Port() { return *port_; }

 private:
  struct Endpoint {
    std::uint8_t address;
    bool bulk;
  };
  DWORD Descriptor(const DeviceRequest& r, DWORD& returned);
  DWORD Vendor(const DeviceRequest& r, DWORD& returned);
  DWORD Download(const DeviceRequest& r, DWORD& returned);
  DWORD SetInterface(const DeviceRequest& r);
  DWORD Bulk(const DeviceRequest& r, DWORD& returned, bool in);
  // The endpoints of interface 0's alternate setting, in descriptor order;
  // nothing when the configuration can't be read or lists no such setting.
  std::optional<std::vector<Endpoint>> EndpointsOf(std::uint8_t alternate, DWORD& error);
  // The port's transfers, written to the bus capture too where one is kept (platform/capture.h).
  DWORD ControlTransfer(const UsbSetup& setup, std::uint8_t* data, DWORD& moved);
  DWORD BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved);

  std::shared_ptr<UsbPort> port_;
  std::vector<std::uint8_t> configuration_;  // read at the first need on each connection
  std::optional<unsigned> configurationOf_;
};

}  // namespace usblab
