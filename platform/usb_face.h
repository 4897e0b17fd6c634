// An EZ-USB board as a device on an emulated USB bus, for any USB program:
// umockdev's preload library (the program runs under umockdev-wrapper, or is
// a child of a program that does) emulates the device node
// /dev/bus/usb/001/<devnum> and its sysfs entry, and this answers the node's
// usbdevfs requests, as the Linux kernel documents them, with transfers on a
// port to the board's bus (platform/ezusb_driver.h): the shared simulated
// board through the board process, or a simulated board of the test's own.
//
// - Transfers: the asynchronous URBs (submit, reap, reap without blocking,
//   discard) for control, bulk and interrupt transfers, and the synchronous
//   CONTROL and BULK requests. A request the board stalls fails with EPIPE.
//   A bulk transfer the firmware never takes or gives stays in flight, as on
//   a real bus, until the program discards it (its time-out); a synchronous
//   one fails with ETIMEDOUT. Bulk and interrupt transfers go to the endpoints
//   of interface 0's selected setting, as the configuration descriptor read
//   at plug-in lists them (the chip's own, or its firmware's after
//   ReNumeration); others, and isochronous transfers, are refused (EINVAL).
// - The device's state: SETCONFIGURATION, CLAIMINTERFACE, RELEASEINTERFACE,
//   DISCONNECT_CLAIM (interface 0), SETINTERFACE, CLEAR_HALT, RESETEP, RESET,
//   CONNECTINFO, GET_CAPABILITIES; GETDRIVER and the kernel drivers' own
//   requests (USBDEVFS_IOCTL) answer "no driver bound" (ENODATA). Anything
//   else fails with ENOTTY.
// - An unplug (the board gone from its port: 55) fails every request with
//   ENODEV and completes the transfers in flight with it; the node goes away.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ezusb_driver.h"

namespace usblab {

class UsbFace {
 public:
  // Why the emulation cannot start in this process (the preload library is
  // not loaded, say), or empty when it can.
  static std::string Unavailable();

  // Emulates the board behind `port` as device `devnum` on bus 1.
  UsbFace(std::shared_ptr<UsbPort> port, int devnum = 2);
  ~UsbFace();
  UsbFace(const UsbFace&) = delete;
  UsbFace& operator=(const UsbFace&) = delete;

  std::string Node() const;  // /dev/bus/usb/001/<devnum>
  int DeviceNumber() const;
  // False when the device could not be read or added (its descriptors).
  bool Plugged() const;

  // Removes the device: every later request fails with ENODEV and the
  // transfers in flight complete with it.
  void Unplug();
  // Called (from umockdev's thread, or Probe's) when a request finds the board gone.
  void OnUnplugged(std::function<void()> gone);
  // Asks the board for its configuration, so that an unplug is seen even
  // while no program makes requests; false once the board is gone.
  bool Probe();

  // Transfers submitted so far, by kind, and those discarded by the host.
  int ControlTransfers() const;
  int BulkTransfers() const;
  int Discarded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usblab
