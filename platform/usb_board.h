// A real EZ-USB board on the USB bus, reached from user space through
// libusb-1.0: the driver's port to the bus (platform/ezusb_driver.h, where the
// control codes are).
//
// The board is the first device whose identifiers are in kKnownBoards (or the
// one USBLAB_USB_ID names, "vvvv:pppp" in hex). It is opened and interface 0
// claimed at the first CreateFile and kept open across handles, so the
// alternate setting stays selected as it does in a kernel driver; a request
// that finds the device gone drops it, and the next CreateFile looks again.
// Every transfer ends after a bounded time-out. libusb's errors map to Win32
// error numbers by Win32ErrorOfUsb.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/ezusb_driver.h"

namespace usblab {

struct UsbId {
  std::uint16_t vendor;
  std::uint16_t product;
  const char* what;
};

// The identifiers an EZ-USB chip answers with before any firmware of its own
// re-enumerates it (no EEPROM on the board, or one without identifiers).
inline constexpr UsbId kKnownBoards[] = {
    {0x0547, 0x2131, "EZ-USB (AN2131 family) with no EEPROM"},
    {0x0547, 0x2235, "EZ-USB FX with no EEPROM"},
};

struct UsbTimeouts {
  unsigned controlMillis = 1000;
  unsigned bulkMillis = 1000;
};

// libusb error (LIBUSB_ERROR_*) to Win32 error number:
// | libusb        | Win32                                 |
// |---------------|---------------------------------------|
// | IO            | 1117 ERROR_IO_DEVICE                  |
// | INVALID_PARAM | 87 ERROR_INVALID_PARAMETER            |
// | ACCESS        | 5 ERROR_ACCESS_DENIED                 |
// | NO_DEVICE     | 55 ERROR_DEV_NOT_EXIST (unplugged)    |
// | NOT_FOUND     | 2 ERROR_FILE_NOT_FOUND                |
// | BUSY          | 170 ERROR_BUSY                        |
// | TIMEOUT       | 121 ERROR_SEM_TIMEOUT                 |
// | OVERFLOW      | 234 ERROR_MORE_DATA                   |
// | PIPE (stall)  | 31 ERROR_GEN_FAILURE                  |
// | INTERRUPTED   | 995 ERROR_OPERATION_ABORTED           |
// | NO_MEM        | 8 ERROR_NOT_ENOUGH_MEMORY             |
// | NOT_SUPPORTED | 50 ERROR_NOT_SUPPORTED                |
// | anything else | 31 ERROR_GEN_FAILURE                  |
DWORD Win32ErrorOfUsb(int libusbError);

// The identifiers to look for: kKnownBoards when `override` is unset or
// empty, only the pair it names ("vvvv:pppp", 1 to 4 hex digits each) when it
// is well formed, and none, with one warning on stderr, when it is not.
std::vector<UsbId> BoardIds(const char* override);

// What a tool says when the board may not be opened: install the udev rule,
// or, for identifiers of one's own (USBLAB_USB_ID), add them to it.
std::string AccessHint(const std::vector<UsbId>& ids);

// A one-line description of the first board plugged in ("0547:2131 on bus 1,
// device 5"), or nothing when none is (or libusb cannot start).
std::optional<std::string> FindUsbBoard();

// The board on USB as the driver's port. Connect fails with 2 when no board is
// plugged in, 5 when it may not be opened (see the udev rule in the README),
// 170 when another program holds interface 0.
class LibusbPort : public UsbPort {
 public:
  explicit LibusbPort(UsbTimeouts timeouts = {});
  ~LibusbPort() override;
  LibusbPort(const LibusbPort&) = delete;
  LibusbPort& operator=(const LibusbPort&) = delete;

  DWORD Connect() override;
  bool Connected() const override;
  unsigned Connection() const override;
  DWORD Control(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) override;
  DWORD Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) override;
  std::uint8_t AlternateSetting() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The kit's driver of \\.\ezusb-0 on the board on USB.
class UsbBoardDevice : public EzUsbDriver {
 public:
  explicit UsbBoardDevice(UsbTimeouts timeouts = {})
      : EzUsbDriver(std::make_shared<LibusbPort>(timeouts)) {}
};

}  // namespace usblab
