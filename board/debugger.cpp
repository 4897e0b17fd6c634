/*
 * Answers one debug request at a time against the simulated board. ServeDebugger picks the action
 * by the request's kind, DebugStateText renders the registers, and small helpers move single bytes
 * by memory space. Nothing is kept here between calls: breakpoints, the halt and the registers
 * live in the board. The byte helpers refuse no address themselves, so ServeDebugger tests a
 * block's whole span before it calls them.
 */
#include "board/debugger.h"

#include <algorithm>
#include <cstdio>

#include "sim/mcs51/mcs51.h"

namespace board {
namespace {

namespace mcs51 = usblab::mcs51;
using usblab::board_wire::Kind;
using usblab::board_wire::Reply;
using usblab::board_wire::Request;

// The addresses a space has: 64 KiB, or 256 bytes.
std::uint32_t SpaceSize(char space) {
  switch (space) {
    case 'C':
    case 'X':
      return 0x10000;
    case 'D':
    case 'I':
      return 0x100;
    default:
      return 0;
  }
}

std::uint8_t ReadByte(sim::EzUsbBoard& board, char space, std::uint16_t at) {
  auto& cpu = board.Cpu();
  if (space == 'D') return mcs51::ReadDirect(cpu, static_cast<std::uint8_t>(at));
  if (space == 'I') return cpu.iram[at & 0xFF];
  return board.Read(at);
}

void WriteByte(sim::EzUsbBoard& board, char space, std::uint16_t at, std::uint8_t value) {
  auto& cpu = board.Cpu();
  if (space == 'D')
    mcs51::WriteDirect(cpu, static_cast<std::uint8_t>(at), value);
  else if (space == 'I')
    cpu.iram[at & 0xFF] = value;
  else
    board.Write(at, value);
}

}  // namespace

std::string DebugStateText(sim::EzUsbBoard& board) {
  auto& cpu = board.Cpu();
  const char* state = board.Held()          ? "held"
                      : cpu.stopped         ? "stopped"
                      : board.DebugHalted() ? "halted"
                                            : "running";
  const std::uint8_t psw = mcs51::Psw(cpu);
  // PSW bits 3 and 4 pick the register bank, eight bytes each from the bottom of internal RAM: a
  // PSW of 0x10 gives bank 2, so R0 to R7 come from 0x10 to 0x17.
  const int bank = (psw >> 3) & 3;
  char text[512];
  int n = std::snprintf(text, sizeof text,
                        "state: %s\npc: 0x%04X\na: 0x%02X\nb: 0x%02X\npsw: 0x%02X\nsp: 0x%02X\n"
                        "dptr: 0x%04X\nbank: %d\n",
                        state, cpu.pc, mcs51::ReadDirect(cpu, 0xE0), mcs51::ReadDirect(cpu, 0xF0), psw,
                        mcs51::ReadDirect(cpu, 0x81), mcs51::Dptr(cpu), bank);
  // snprintf returns the length it wanted, or a negative number on failure, so n is tested before
  // each append: past the buffer's size the remaining length would wrap.
  for (int r = 0; r < 8 && n > 0 && n < static_cast<int>(sizeof text); ++r)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "r%d: 0x%02X\n", r,
                       cpu.iram[bank * 8 + r]);
  std::string out = text;
  out += "cycles: " + std::to_string(cpu.cycles) + "\n";
  return out;
}

Reply ServeDebugger(sim::EzUsbBoard& board, const Request& r) {
  Reply reply;
  reply.kind = r.kind;
  switch (r.kind) {
    case Kind::DebugHalt:
      board.DebugHalt();
      break;
    case Kind::DebugRun:
      board.DebugRun();
      break;
    case Kind::DebugStep: {
      // Instructions, up to a bound: a request is answered soon.
      const std::uint32_t steps = std::clamp<std::uint32_t>(r.flags, 1, 100'000);
      // A request for 0 steps runs 1, and one for 250,000 runs at most 100,000. Ending early after
      // at least one step is no error; the count in value shows it.
      std::uint32_t done = 0;
      while (done < steps && board.DebugStep() > 0) ++done;
      if (done == 0) reply.error = ERROR_NOT_READY;  // not halted, or held or stopped
      reply.value = done;
      break;
    }
    case Kind::DebugBreak: {
      auto& points = board.Breakpoints();
      // A full set still takes an address it already has, since that does not make it grow.
      if (r.flags == 2)
        points.clear();
      else if (r.flags == 0)
        points.erase(r.value);
      else if (r.flags == 1 && (points.size() < kMaxBreakpoints || points.count(r.value)))
        points.insert(r.value);
      else
        reply.error = ERROR_INVALID_PARAMETER;
      reply.value = static_cast<std::uint32_t>(points.size());
      break;
    }
    case Kind::DebugRead:
    case Kind::DebugWrite: {
      const char space = static_cast<char>(r.index);
      const bool write = r.kind == Kind::DebugWrite;
      const std::uint32_t count = write ? static_cast<std::uint32_t>(r.data.size()) : r.length;
      // The sum is formed in 32 bits so it cannot wrap: in 'D', 0xF0 plus 16 is 0x100 and passes,
      // while 17 is refused. A refused block moves no byte at all.
      if (SpaceSize(space) == 0 || std::uint32_t{r.value} + count > SpaceSize(space)) {
        reply.error = ERROR_INVALID_PARAMETER;
        break;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::uint16_t>(r.value + i);
        if (write)
          WriteByte(board, space, at, r.data[i]);
        else
          reply.data.push_back(ReadByte(board, space, at));
      }
      reply.value = count;
      break;
    }
    case Kind::DebugState: {
      const std::string text = DebugStateText(board);
      reply.data.assign(text.begin(), text.end());
      reply.value = board.Cpu().pc;
      break;
    }
    default:
      reply.error = ERROR_INVALID_FUNCTION;
  }
  return reply;
}

// Breakpoints go before the run, so the 8051 does not resume with the old ones set.
void EndDebugSession(sim::EzUsbBoard& board) {
  board.Breakpoints().clear();
  board.DebugRun();
}

}  // namespace board
