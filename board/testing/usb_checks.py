#!/usr/bin/python3
"""USB programs of a user's kind, run on the simulated board's emulated node
(inside usblab-usb): each check prints what it found and exits 0 when it is
what the board must give, 1 otherwise.

  usb_checks.py portc VALUE            port C's pins read with pyusb
  usb_checks.py bulk IMAGE             "Bulk1.obj" downloaded, three blocks out, one in: 3
  usb_checks.py sync NODE IMAGE        the synchronous CONTROL and BULK requests on the node
  usb_checks.py timeout NODE           a read no firmware answers ends with the program's time-out
  usb_checks.py unplug BOARD FOLDER    a reset during a transfer: ENODEV, and the board comes back
  usb_checks.py leave NODE             ends with a control and a bulk URB submitted, never reaped
  usb_checks.py later                  a read waiting while "arm_later.c" runs gets its data once
                                       the host writes the byte the firmware waits for
"""
import ctypes
import errno
import fcntl
import os
import struct
import subprocess
import sys
import threading
import time

import usb.core

VENDOR, PRODUCT = 0x0547, 0x2131
CPUCS, PINSC = 0x7F92, 0x7F9B
# _IOWR('U', 0 / 2, struct usbdevfs_ctrltransfer / usbdevfs_bulktransfer), 24 bytes each on 64-bit Linux
USBDEVFS_CONTROL = 0xC0185500
USBDEVFS_BULK = 0xC0185502
USBDEVFS_SETINTERFACE = 0x80085504
USBDEVFS_CLAIMINTERFACE = 0x8004550F
USBDEVFS_SUBMITURB = 0x8038550A  # _IOR('U', 10, struct usbdevfs_urb), 56 bytes on 64-bit Linux


def board():
    dev = usb.core.find(idVendor=VENDOR, idProduct=PRODUCT)
    if dev is None:
        sys.exit("no device 0547:2131 on the bus")
    return dev


def download(dev, image):
    data = open(image, "rb").read()
    dev.ctrl_transfer(0x40, 0xA0, CPUCS, 0, b"\x01")  # hold the 8051
    for at in range(0, len(data), 1024):
        dev.ctrl_transfer(0x40, 0xA0, at, 0, data[at:at + 1024])
    dev.ctrl_transfer(0x40, 0xA0, CPUCS, 0, b"\x00")  # release it


def check(found, wanted, what):
    print("%s: %s (wanted %s)" % (what, found, wanted))
    return 0 if found == wanted else 1


def portc(value):
    pins = board().ctrl_transfer(0xC0, 0xA0, PINSC, 0, 1)
    return check("0x%02X" % pins[0], "0x%02X" % int(value, 0), "port C")


def bulk(image):
    dev = board()
    download(dev, image)
    dev.set_interface_altsetting(interface=0, alternate_setting=1)
    for _ in range(3):
        dev.write(0x02, bytes(64), timeout=1000)
    return check(dev.read(0x82, 64, timeout=1000)[0], 3, "blocks counted")


def control_ioctl(fd, request_type, request, value, index, buffer):
    setup = struct.pack("@BBHHHIP", request_type, request, value, index, len(buffer), 1000,
                        ctypes.addressof(buffer))
    return fcntl.ioctl(fd, USBDEVFS_CONTROL, bytearray(setup))


def bulk_ioctl(fd, endpoint, buffer, timeout_ms):
    transfer = bytearray(struct.pack("@IIIP", endpoint, len(buffer), timeout_ms, ctypes.addressof(buffer)))
    return fcntl.ioctl(fd, USBDEVFS_BULK, transfer)


def open_node(node):
    fd = os.open(node, os.O_RDWR)
    fcntl.ioctl(fd, USBDEVFS_CLAIMINTERFACE, struct.pack("I", 0))
    return fd


def sync(node, image):
    fd = open_node(node)
    data = open(image, "rb").read()
    hold = ctypes.create_string_buffer(b"\x01", 1)
    control_ioctl(fd, 0x40, 0xA0, CPUCS, 0, hold)
    for at in range(0, len(data), 1024):
        chunk = ctypes.create_string_buffer(data[at:at + 1024], len(data[at:at + 1024]))
        control_ioctl(fd, 0x40, 0xA0, at, 0, chunk)
    back = ctypes.create_string_buffer(16)
    got = fcntl.ioctl(fd, USBDEVFS_CONTROL, bytearray(struct.pack(
        "@BBHHHIP", 0xC0, 0xA0, 0, 0, 16, 1000, ctypes.addressof(back))))
    failures = check(back.raw, data[:16], "RAM read back with USBDEVFS_CONTROL")
    control_ioctl(fd, 0x40, 0xA0, CPUCS, 0, ctypes.create_string_buffer(b"\x00", 1))
    fcntl.ioctl(fd, USBDEVFS_SETINTERFACE, struct.pack("II", 0, 1))
    block = ctypes.create_string_buffer(64)
    for _ in range(2):
        failures += check(bulk_ioctl(fd, 0x02, block, 1000), 64, "bytes sent with USBDEVFS_BULK")
    answer = ctypes.create_string_buffer(64)
    failures += check(bulk_ioctl(fd, 0x82, answer, 1000), 64, "bytes received with USBDEVFS_BULK")
    failures += check(answer.raw[0], 2, "blocks counted")
    return failures


def timeout(node):
    dev = board()
    dev.ctrl_transfer(0x40, 0xA0, CPUCS, 0, b"\x01")  # no firmware runs
    dev.set_interface_altsetting(interface=0, alternate_setting=1)
    started = time.monotonic()
    try:
        dev.read(0x82, 64, timeout=200)
        return check("an answer", "a time-out", "pyusb read")
    except usb.core.USBTimeoutError:
        failures = check("a time-out", "a time-out", "pyusb read")
    failures += check(time.monotonic() - started < 5, True, "ended within the program's time")
    usb.util.dispose_resources(dev)
    fd = open_node(node)
    fcntl.ioctl(fd, USBDEVFS_SETINTERFACE, struct.pack("II", 0, 1))
    try:
        bulk_ioctl(fd, 0x82, ctypes.create_string_buffer(64), 200)
        failures += check("an answer", "ETIMEDOUT", "USBDEVFS_BULK")
    except OSError as e:
        failures += check(errno.errorcode.get(e.errno), "ETIMEDOUT", "USBDEVFS_BULK")
    return failures


def unplug(board_program, folder):
    dev = board()
    dev.ctrl_transfer(0x40, 0xA0, CPUCS, 0, b"\x01")
    dev.set_interface_altsetting(interface=0, alternate_setting=1)
    outcome = {}

    def read():
        try:
            dev.read(0x82, 64, timeout=20000)
            outcome["read"] = "an answer"
        except usb.core.USBError as e:
            outcome["read"] = errno.errorcode.get(e.errno, str(e))

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.5)  # the read is in flight
    outside = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
    subprocess.run([board_program, "reset", "--folder", folder], check=True, stdout=subprocess.DEVNULL,
                   env=outside)
    reader.join(30)
    failures = check(outcome.get("read"), "ENODEV", "the read in flight at the reset")
    for _ in range(50):  # the board comes back as the next device
        if os.path.exists("/dev/bus/usb/001/003"):
            break
        time.sleep(0.1)
    failures += check(os.path.exists("/dev/bus/usb/001/003"), True, "a new node /dev/bus/usb/001/003")
    return failures


def urb(kind, endpoint, buffer):
    # struct usbdevfs_urb: type, endpoint, status, flags, buffer, buffer_length, actual_length,
    # start_frame, number_of_packets (or stream_id), error_count, signr, usercontext
    return ctypes.create_string_buffer(struct.pack("@BBiIPiiiiiIP", kind, endpoint, 0, 0, ctypes.addressof(buffer),
                                                   len(buffer), 0, 0, 0, 0, 0, 0), 56)


def leave(node):
    fd = open_node(node)
    fcntl.ioctl(fd, USBDEVFS_SETINTERFACE, struct.pack("II", 0, 1))
    global kept
    data, setup = ctypes.create_string_buffer(64), ctypes.create_string_buffer(bytes([0x80, 6, 0, 1, 0, 0, 18, 0]), 26)
    kept = [data, setup, urb(3, 0x82, data), urb(2, 0x00, setup)]  # bulk IN in flight, control done
    fcntl.ioctl(fd, USBDEVFS_SUBMITURB, kept[2])
    fcntl.ioctl(fd, USBDEVFS_SUBMITURB, kept[3])
    print("left a bulk URB in flight and a control URB unreaped")
    os._exit(0)


def later():
    dev = board()
    dev.set_interface_altsetting(interface=0, alternate_setting=1)
    outcome = {}

    def read():
        try:
            outcome["read"] = bytes(dev.read(0x82, 64, timeout=10000))
        except usb.core.USBError as e:
            outcome["read"] = errno.errorcode.get(e.errno, str(e))

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(0.5)  # the read waits in flight, tried again and again
    failures = check("read" in outcome, False, "an answer before the firmware armed the endpoint")
    dev.ctrl_transfer(0x40, 0xA0, 0x1000, 0, b"\x01")  # the byte arm_later.c waits for
    reader.join(20)
    return failures + check(outcome.get("read"), b"late", "the read in flight")


if __name__ == "__main__":
    checks = {"portc": portc, "bulk": bulk, "sync": sync, "timeout": timeout, "unplug": unplug, "later": later,
              "leave": leave}
    if len(sys.argv) < 2 or sys.argv[1] not in checks:
        sys.exit(__doc__)
    sys.exit(1 if checks[sys.argv[1]](*sys.argv[2:]) else 0)
