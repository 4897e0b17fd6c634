// The devices the programs find at their paths: at \\.\ezusb-0 the EZ-USB
// board on USB when one is plugged in, else the simulated board; the second
// board and the thermometer are always simulated. The simulated ones live in
// the user's board process (board/), shared by every program as boards on the
// desk are, unless USBLAB_BOARD=private gives the program boards of its own.
// The one place that knows both the real and the simulated hardware; the
// tools link it and see neither.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace devices {

// Which board serves \\.\ezusb-0, and the line that tells the user so.
struct BoardChoice {
  enum Kind { Usb, Shared, Private };
  Kind kind = Shared;
  std::string message;
};
// `setting` is USBLAB_BOARD: "usb" forces the board on USB, "sim" the shared
// simulated board, "private" a simulated board of this program's own; unset,
// empty or anything else chooses the board on USB when `findUsb` finds one,
// else the shared simulated board.
BoardChoice ChooseBoard(const char* setting,
                        const std::function<std::optional<std::string>()>& findUsb);

// The board process's program: usblab-board beside this program, else where
// the build put it.
std::filesystem::path BoardProgram();

// Binds the devices. Every program calls this at start. \\.\ezusb-0 is chosen
// (ChooseBoard, told on stderr) at its first open, so a program that never
// opens it never looks at the USB bus.
void InstallDevices();

}  // namespace devices
