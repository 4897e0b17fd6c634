#!/usr/bin/python3
# Reads the pins of the EZ-USB chip's port C with vendor request 0xA0.
import usb.core

dev = usb.core.find(idVendor=0x0547, idProduct=0x2131)
if dev is None:
    raise SystemExit("no EZ-USB board 0547:2131 on the bus")
PINSC = 0x7F9B  # port C's pin levels
pins = dev.ctrl_transfer(0xC0, 0xA0, PINSC, 0, 1)
print("port C = 0x%02X" % pins[0])
