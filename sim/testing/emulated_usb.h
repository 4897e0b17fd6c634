// The simulated EZ-USB board as a device on an emulated USB bus, for testing
// the libusb backend with no hardware: umockdev (run the test under
// umockdev-wrapper) emulates the device node /dev/bus/usb/001/002 and its
// sysfs entry, and platform/usb_face.h answers the usbdevfs requests libusb
// makes on that node with the board's own bus side (sim/chip/ezusb_bus.h).
#pragma once

#include <memory>
#include <string>

#include "platform/usb_face.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ezusb_bus.h"

namespace sim::testing {

class EmulatedUsbBoard : public usblab::UsbFace {
 public:
  static std::string Unavailable() { return usblab::UsbFace::Unavailable(); }
  explicit EmulatedUsbBoard(std::shared_ptr<EzUsbBoard> board)
      : UsbFace(std::make_shared<BusPort>(std::move(board))) {}
};

}  // namespace sim::testing
