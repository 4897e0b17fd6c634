// The simulated EZ-USB board as a device on an emulated USB bus, for testing
// the libusb backend with no hardware: umockdev (run the test under
// umockdev-wrapper) emulates the device node /dev/bus/usb/001/002 and its
// sysfs entry, and this fixture answers the usbdevfs requests libusb makes on
// that node with the board's own bus side (sim/chip/ezusb_bus.h): control
// transfers, bulk transfers, interface selection.
//
// A transfer the board cannot complete (a bulk packet its firmware never
// takes or gives) stays in flight, as on a real bus, until libusb's time-out
// discards it. Unplug() removes the device: every later request fails with
// ENODEV and transfers in flight complete with it.
#pragma once

#include <memory>
#include <string>

#include "sim/board/ezusb_board.h"

namespace sim::testing {

class EmulatedUsbBoard {
 public:
  // Why the emulation cannot start here (the preload library is not loaded,
  // say), or empty when it can.
  static std::string Unavailable();

  explicit EmulatedUsbBoard(std::shared_ptr<EzUsbBoard> board);
  ~EmulatedUsbBoard();
  EmulatedUsbBoard(const EmulatedUsbBoard&) = delete;
  EmulatedUsbBoard& operator=(const EmulatedUsbBoard&) = delete;

  void Unplug();
  // Transfers submitted so far, by kind, and those discarded by the host.
  int ControlTransfers() const;
  int BulkTransfers() const;
  int Discarded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::testing
