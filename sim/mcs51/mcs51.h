// The board's 8051 core: the full MCS-51 instruction set with the chip's
// additions (second data pointer, MPAGE for MOVX @Ri, CKCON memory stretch,
// four clocks to a machine cycle), timers 0, 1 and 2 and the interrupt system.
// The serial ports' control registers (SCON0, SCON1) are the core's, since
// their flags are interrupt requests; the ports themselves, which shift the
// bytes in and out, are the board's (they hear every SCON write and answer
// SBUF0/SBUF1 through the SFR callbacks).
//
// The core owns no program or data memory of its own. Code and external data
// share one memory on this chip: the board hands the core a pointer to its RAM
// (fetch and MOVX below `ramSize` go straight to it), and every other MOVX or
// fetch address, every port and every SFR the core does not implement goes to
// the board's callbacks.
#pragma once

#include <cstdint>

#include "contract/ezusb_regs.h"

namespace usblab::mcs51 {

// Core::breakAt when Run is to stop at no address.
inline constexpr std::uint32_t kNoBreak = 0x10000;

// Machine cycles per second at 24 MHz with four clocks to a cycle.
inline constexpr std::uint64_t kCyclesPerSecond = 6'000'000;

// SFR addresses the core implements itself: the chip's SFRs (kSP, kMPAGE ...).
enum Sfr : std::uint8_t {
#define MCS51_SFR(name, address, reset, writable) k##name = address,
  EZUSB_SFRS(MCS51_SFR)
#undef MCS51_SFR
};

// The board side of the core. Any callback may be null: a null MOVX read
// gives 0xFF, a null write is dropped, a null SFR read gives the latch.
struct Bus {
  std::uint8_t* ram = nullptr;  // code and MOVX data from address 0
  std::uint32_t ramSize = 0;    // bytes behind `ram` (8192 on this chip)
  void* ctx = nullptr;          // handed back to every callback
  // MOVX (and code fetch) at addresses >= ramSize: the chip's registers etc.
  std::uint8_t (*readX)(void* ctx, std::uint16_t addr) = nullptr;
  // Until when a read of `addr` (>= ramSize) changes nothing and gives the
  // same value, unless the core writes to the bus: a value of Core::cycles
  // (reads before it are steady), or 0 when it is not steady at all. Null:
  // no such read is steady.
  std::uint64_t (*steadyX)(void* ctx, std::uint16_t addr) = nullptr;
  void (*writeX)(void* ctx, std::uint16_t addr, std::uint8_t value) = nullptr;
  // SFRs the core does not implement (the ports among them). `latch` is the
  // last value written; a port answers with its pins. Read-modify-write
  // instructions (ANL, ORL, XRL, INC, DEC, DJNZ, CPL, CLR, SETB, JBC,
  // MOV bit,C) use the latch and do not call readSfr.
  std::uint8_t (*readSfr)(void* ctx, std::uint8_t addr, std::uint8_t latch) = nullptr;
  void (*writeSfr)(void* ctx, std::uint8_t addr, std::uint8_t value) = nullptr;
  // INT2's autovector: the byte the chip reads in place of the code byte at
  // 0x45 as the 8051 takes INT2, the low address byte of the LJMP at 0x43
  // (-1: the code byte itself). Null: none.
  int (*autoVector)(void* ctx) = nullptr;
};

struct Core {
  Bus bus;
  std::uint16_t pc = 0;
  std::uint8_t iram[256] = {};
  // By address - 0x80. PSW's CY, AC and OV are kept in `flags` (the bits in
  // sfr stay 0) and its P is computed on read: Psw() and ReadDirect give the
  // whole byte. Arithmetic then writes its flags without reading PSW, and the
  // register bank, read by most instructions, does not wait for them.
  std::uint8_t sfr[128] = {};
  std::uint8_t flags = 0;  // PSW.CY, PSW.AC and PSW.OV, at their bits in PSW

  std::uint64_t cycles = 0;        // machine cycles since Reset
  std::uint64_t instructions = 0;  // instructions executed since Reset

  // Undefined opcode (0xA5): the core stops with `pc` on it. Power-down
  // (PCON.1 written 1) stops it too, with `powerDown` set and `pc` after the
  // instruction: the oscillator stops until a reset.
  bool stopped = false;
  std::uint16_t stopPc = 0;
  bool powerDown = false;

  bool idle = false;               // PCON.IDLE: waits for an interrupt
  bool endRun = false;             // Run returns after this instruction (EndRun)
  // Run returns as soon as PC gets here, before the instruction runs
  // (mcs51run --until); kNoBreak: never.
  std::uint32_t breakAt = kNoBreak;
  std::uint8_t inService = 0;      // bit 0: low-priority handler, bit 1: high
  bool irqHold = false;            // one more instruction before the next interrupt
  bool int0Pin = true, int1Pin = true;  // external interrupt pins (active low)
  std::uint8_t timerPhase[3] = {};  // clock divider state of timers 0, 1 and 2
  // Run's fast path runs while `cycles` is below this. A write to an SFR that
  // decides whether interrupts or timers can act (IE, IP, EIE, EIP, TCON,
  // TMOD, PCON), RETI and a stop set it to 0: the fast path then looks again.
  std::uint64_t fastUntil = 0;
  // While the fast path runs with timers counting, timers 0 and 1 have counted
  // up to this cycle only; they catch up before anything reads or changes
  // them, and before Run returns. All ones: they are up to date.
  std::uint64_t timersAt = ~std::uint64_t{0};

  // Waits Run sees through (see Run); off, Run steps every instruction.
  bool skipWaits = true;
  // Cycles Run passed over that way (part of `cycles`), for tests.
  std::uint64_t skippedCycles = 0;
  // Accesses that make a loop more than a wait: writes to external memory or
  // the bus, reads of the bus that are not steady, reads of the port SFRs
  // and of the timers' counts.
  std::uint32_t effects = 0;
  std::uint64_t steadyUntil = ~std::uint64_t{0};  // the earliest end of the steady reads seen
  struct LoopWatch {
    bool active = false;
    std::uint16_t head = 0;          // the loop's first instruction
    std::uint64_t cycles = 0;        // when the core was last at the head
    std::uint64_t instructions = 0;
    std::uint32_t effects = 0;
    std::uint64_t retryAt = 0;       // no new watch before this cycle
    std::uint32_t backoff = 0;
    std::uint16_t lastWait = 0xFFFF;  // the head of the last wait passed over: watched at once
    std::uint8_t iram[256] = {};
    std::uint8_t sfr[128] = {};
    std::uint8_t flags = 0;
  } watch;
};

// Power-on: clears internal RAM, then Reset.
void PowerOn(Core& c);
// Reset: PC 0, SFRs to their reset values; internal RAM and the bus keep.
void Reset(Core& c);
// One instruction (or one interrupt entry, or one idle cycle). Returns the
// machine cycles it took; 0 once the core has stopped.
int Step(Core& c);
// Whole instructions until at least `budget` machine cycles have passed (the
// last instruction may run over by a few cycles) or the core stops. Returns
// the cycles used.
//
// With `skipWaits` set, Run passes over a wait in one step when it can
// predict it exactly: a loop (the core back at an instruction it jumped back
// to) whose pass left the internal RAM, the SFRs (the timers' counts aside),
// the PC and the interrupt state as they were, and made no access in
// `effects`, repeats identically until the budget ends or a timer overflows
// (nothing else can change within a Run call: the board's events fall between
// calls). Run then adds whole passes' cycles and instructions, advances the
// timers to match, and goes on stepping. Idle mode with a timer running is
// passed over the same way up to the overflow. The result is the state
// step-by-step simulation reaches, to the cycle.
std::uint64_t Run(Core& c, std::uint64_t budget);
// Called from a bus callback: Run returns once the current instruction is
// done, so that the board can give the core a new budget (a part the
// instruction started will change on its own sooner than the old one ended).
void EndRun(Core& c);

// Board inputs.
void SetIntPin(Core& c, int n, bool level);  // n = 0 or 1: INT0/INT1 pin
void RaiseExternal(Core& c, int n);          // n = 2..6: INT2 (USB) .. INT6
void CountPulse(Core& c, int timer);         // a falling edge on T0/T1/T2 (counter mode)
void Timer2ExEdge(Core& c);                  // a falling edge on T2EX
// Serial port `port` (0 or 1) clears the bits `clear` of its SCON and sets
// `set` (RI, TI, RB8): a byte went out or came in.
void SetSerialFlags(Core& c, int port, std::uint8_t clear, std::uint8_t set);

// Direct-address view (0x00-0x7F internal RAM, 0x80-0xFF SFRs), as an
// instruction sees it; for debuggers, tests and the board.
std::uint8_t ReadDirect(Core& c, std::uint8_t addr);
void WriteDirect(Core& c, std::uint8_t addr, std::uint8_t value);
std::uint16_t Dptr(const Core& c);  // the data pointer DPS selects
std::uint8_t Psw(const Core& c);    // with the parity bit

// Machine cycles of an opcode with the given CKCON (MOVX stretch). Branches
// take the same time whether taken or not on this core.
int OpcodeCycles(std::uint8_t opcode, std::uint8_t ckcon);
// Length of an opcode in bytes (1..3).
int OpcodeLength(std::uint8_t opcode);

}  // namespace usblab::mcs51
