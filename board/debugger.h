// The debugger's requests on the EZ-USB board's 8051 (board_wire's Debug
// kinds), for the one debugging session the board process lets in at a time.
// Memory by space: 'C' code and 'X' external, both the chip's address space as
// the 8051 sees it; 'D' direct (internal RAM below 0x80, the SFRs above, as
// an instruction sees them); 'I' internal RAM, indirect (all 256 bytes).
#pragma once

#include "platform/board_wire.h"
#include "sim/board/ezusb_board.h"

namespace board {

constexpr std::size_t kMaxBreakpoints = 256;

usblab::board_wire::Reply ServeDebugger(sim::EzUsbBoard& board, const usblab::board_wire::Request& request);

// "state: halted" and the rest, a line each: what DebugState answers.
std::string DebugStateText(sim::EzUsbBoard& board);

// The session ended: no breakpoints, and the 8051 runs on.
void EndDebugSession(sim::EzUsbBoard& board);

}  // namespace board
