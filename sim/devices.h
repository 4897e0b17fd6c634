// The simulated hardware the programs find at their device paths when no real
// board is attached.
#pragma once

#include <memory>

#include "sim/ezusb_board.h"

namespace sim {

// The one EZ-USB board of this process; it keeps its state from open to open.
std::shared_ptr<EzUsbBoard> TheEzUsbBoard();

// Binds \\.\ezusb-0 to the simulated board. Every program calls this at start.
void InstallSimulatedDevices();

}  // namespace sim
