// An EZ-USB board as a device on an emulated USB bus, for any USB program:
// umockdev's preload library (the program runs under umockdev-wrapper, or is
// a child of a program that does) emulates the device node
// /dev/bus/usb/001/<devnum> and its sysfs entries, and this answers the
// node's usbdevfs requests as the Linux kernel does, with transfers on a port
// to the board's bus (platform/ezusb_driver.h): the shared simulated board
// through the board process, or a simulated board of the test's own.
//
// - The caller's memory is reached only through checked copies (the process's
//   memory by process_vm_readv/writev): an unmapped or NULL pointer gives
//   EFAULT, a length the kernel refuses EINVAL (or ENOMEM past usbfs's 16 MiB)
//   before any of it is read, so no request can end the calling program.
// - Transfers: the asynchronous URBs (submit, reap, reap without blocking,
//   discard) for control, bulk and interrupt transfers, and the synchronous
//   CONTROL and BULK requests. URBs belong to the open file that submitted
//   them: only it reaps them, and closing it discards them. A transfer moves
//   packets of the endpoint's wMaxPacketSize; a short packet ends an IN
//   transfer (EREMOTEIO with USBDEVFS_URB_SHORT_NOT_OK), a longer one is
//   babble (EOVERFLOW); a zero-length transfer is one empty packet either way
//   (and USBDEVFS_URB_ZERO_PACKET adds one after a full last packet). A bulk
//   or interrupt URB the firmware does not serve stays in flight, tried again
//   at every Probe(), until it completes or the program discards it; the URBs
//   of one endpoint complete in order. A synchronous BULK fails with
//   ETIMEDOUT after the board's one second of board time. A request the board
//   stalls fails with EPIPE.
// - The device's state: SETCONFIGURATION, CLAIMINTERFACE, RELEASEINTERFACE
//   (an interface another open file holds: EBUSY), DISCONNECT_CLAIM,
//   SETINTERFACE, CLEAR_HALT (CLEAR_FEATURE(ENDPOINT_HALT) on the bus),
//   RESETEP, RESET (a bus reset, then the configuration and setting
//   restored), CONNECTINFO, GET_CAPABILITIES, GET_SPEED; GETDRIVER and the
//   kernel drivers' own requests (USBDEVFS_IOCTL) answer "no driver bound"
//   (ENODATA). Isochronous URBs are refused (EINVAL), anything else ENOTTY.
// - At plug-in the device is configured (SET_CONFIGURATION with its one
//   configuration, as Linux does when it binds a device) and sysfs shows it
//   as the kernel would: the root hub usb1, the device 1-1 with its
//   descriptors' fields and strings, its interface 1-1:1.0 and endpoints.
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
  // Asks the board whether it is still plugged in, so that an unplug is seen
  // even while no program makes requests, and tries the transfers in flight
  // again; false once the board is gone.
  bool Probe();
  // Whether transfers are in flight (the caller may then probe more often).
  bool Pending() const;

  // Transfers submitted so far, by kind, and those discarded by the host.
  int ControlTransfers() const;
  int BulkTransfers() const;
  int Discarded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usblab
