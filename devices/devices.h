// The devices the programs find at their paths: at \\.\ezusb-0 the EZ-USB
// board on USB when one is plugged in, else the simulated board; the second
// board and the thermometer are always simulated. The one place that knows
// both the real and the simulated hardware; the tools link it and see neither.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace devices {

// Which board serves \\.\ezusb-0, and the line that tells the user so.
struct BoardChoice {
  bool usb = false;
  std::string message;
};
// `setting` is USBLAB_BOARD: "sim" or "usb" force a board; unset, empty or
// anything else chooses the board on USB when `findUsb` finds one.
BoardChoice ChooseBoard(const char* setting,
                        const std::function<std::optional<std::string>()>& findUsb);

// Binds the devices. Every program calls this at start. \\.\ezusb-0 is chosen
// (ChooseBoard, told on stderr) at its first open, so a program that never
// opens it never looks at the USB bus.
void InstallDevices();

}  // namespace devices
