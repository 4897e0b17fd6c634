# The tools as the desktop's menu lists them: name, the window's caption, and
# what the tool does (the menu entry's comment).
set(USBLAB_DESKTOP_TOOLS
  "descprobe|EZ-USB Test1|Reads the EZ-USB board's device descriptor"
  "portread|EZ-USB Test2|Reads the pin levels of the EZ-USB chip's ports A, B and C"
  "portwrite|EZ-USB Test3|Holds and releases the 8051 and counts port C"
  "i2cmem|I2C EEPROM|Programs and reads the board's serial EEPROMs"
  "scopeplus|USB Scope|Oscilloscope with trigger level and auto mode"
  "scopebasic|USB Scope|The plain oscilloscope, one sweep per Start"
  "bitscope|USB-Logic Scope|Eight-channel logic capture of port B"
  "pipecount|Bulktest1|Sends and fetches blocks over the bulk pipes"
  "pipepanel|Bulktest2|Drives port C and reads ports A to C over the bulk pipes"
  "expanderpanel|PCF8574 USB|Drives and reads the PCF8574 I/O expander"
  "ioboard|Velmora USB|Panel for the second USB I/O board"
  "ioctlbench|Quillon|Sends any control code to any device path")
