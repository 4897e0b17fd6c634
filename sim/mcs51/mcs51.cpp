#include "sim/mcs51/mcs51.h"

#include <algorithm>
#include <cstring>

namespace usblab::mcs51 {

namespace {

// PSW bits.
constexpr std::uint8_t kCY = 0x80, kAC = 0x40, kOV = 0x04;
constexpr std::uint8_t kArithFlags = kCY | kAC | kOV;  // kept in Core::flags

// TCON bits.
constexpr std::uint8_t kIT0 = 0x01, kIE0 = 0x02, kIT1 = 0x04, kIE1 = 0x08;
constexpr std::uint8_t kTR0 = 0x10, kTF0 = 0x20, kTR1 = 0x40, kTF1 = 0x80;

// T2CON bits (TRM 8.4, the 8052's timer 2).
constexpr std::uint8_t kTF2 = 0x80, kEXF2 = 0x40, kRCLK = 0x20, kTCLK = 0x10, kEXEN2 = 0x08,
                       kTR2 = 0x04, kCT2 = 0x02, kCPRL2 = 0x01;

// Machine cycles per opcode with no MOVX stretch (this core's timing table).
constexpr std::uint8_t kCycles[256] = {
    // 0x00
    1, 3, 4, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x10
    4, 3, 4, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x20
    4, 3, 4, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x30
    4, 3, 4, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x40
    3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x50
    3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x60
    3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x70
    3, 3, 2, 3, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0x80
    3, 3, 2, 3, 5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0x90
    3, 3, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xA0
    2, 3, 2, 3, 5, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    // 0xB0
    2, 3, 2, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    // 0xC0
    2, 3, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xD0
    2, 3, 2, 1, 1, 4, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3,
    // 0xE0
    2, 3, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0xF0
    2, 3, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

constexpr std::uint8_t kLength[256] = {
    1, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    3, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x20
    3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x30
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x50
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60
    2, 2, 2, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x70
    2, 2, 2, 1, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x80
    3, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90
    2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xA0
    2, 2, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 0xB0
    2, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0
    2, 2, 2, 1, 1, 3, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xD0
    1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xE0
    1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xF0
};

inline __attribute__((always_inline)) std::uint8_t& S(Core& c, std::uint8_t addr) { return c.sfr[addr - 0x80]; }
inline __attribute__((always_inline)) std::uint8_t S(const Core& c, std::uint8_t addr) { return c.sfr[addr - 0x80]; }
inline __attribute__((always_inline)) std::uint8_t& Acc(Core& c) { return S(c, kACC); }
inline __attribute__((always_inline)) std::uint8_t& PswRaw(Core& c) { return S(c, kPSW); }

inline __attribute__((always_inline)) bool Carry(Core& c) { return (c.flags & kCY) != 0; }
inline __attribute__((always_inline)) void SetCarry(Core& c, bool v) {
  c.flags = static_cast<std::uint8_t>((c.flags & ~kCY) | (v ? kCY : 0));
}

inline __attribute__((always_inline)) std::uint8_t Parity(std::uint8_t v) { return static_cast<std::uint8_t>(__builtin_parity(v)); }

// Register n of the selected bank. The index is unsigned, so the hot path
// needs no sign extension.
inline __attribute__((always_inline)) std::uint8_t& Reg(Core& c, unsigned n) {
  return c.iram[(PswRaw(c) & 0x18u) + n];
}

// PSW as the program sees it: the flags the arithmetic keeps apart, the rest
// from `sfr`, the parity of A.
inline std::uint8_t WholePsw(const Core& c) {
  return static_cast<std::uint8_t>(S(c, kPSW) | c.flags | Parity(S(c, kACC)));
}

// The data pointer DPS selects: DPL/DPH or DPL1/DPH1.
inline __attribute__((always_inline)) unsigned DptrOffset(const Core& c) { return (S(c, kDPS) & 1u) * 2u; }
inline __attribute__((always_inline)) std::uint16_t DptrOf(const Core& c) {
  // DPL1/DPH1 follow DPL/DPH: DPS.0 moves the pair two bytes on.
  const unsigned at = kDPL - 0x80u + DptrOffset(c);
  return static_cast<std::uint16_t>(c.sfr[at] | (c.sfr[at + 1] << 8));
}
inline __attribute__((always_inline)) void SetDptr(Core& c, std::uint16_t v) {
  const unsigned at = kDPL - 0x80u + DptrOffset(c);
  c.sfr[at] = static_cast<std::uint8_t>(v);
  c.sfr[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// ---- bus -------------------------------------------------------------------

inline __attribute__((always_inline)) std::uint8_t ReadX(Core& c, std::uint16_t addr) {
  if (addr < c.bus.ramSize) return c.bus.ram[addr];
  if (c.watch.active) {
    // Only a watched loop pass asks how long the read holds (see WatchLoop).
    const std::uint64_t steady = c.bus.steadyX ? c.bus.steadyX(c.bus.ctx, addr) : 0;
    if (steady == 0) ++c.effects;
    c.steadyUntil = std::min(c.steadyUntil, steady);
  }
  return c.bus.readX ? c.bus.readX(c.bus.ctx, addr) : 0xFF;
}

inline __attribute__((always_inline)) void WriteX(Core& c, std::uint16_t addr, std::uint8_t v) {
  ++c.effects;
  if (addr < c.bus.ramSize) {
    c.bus.ram[addr] = v;
  } else if (c.bus.writeX) {
    c.bus.writeX(c.bus.ctx, addr, v);
  }
}

inline __attribute__((always_inline)) std::uint8_t Code(Core& c, std::uint16_t addr) { return ReadX(c, addr); }

// ---- SFRs ------------------------------------------------------------------

bool CoreSfr(std::uint8_t addr) {
  switch (addr) {
#define MCS51_CASE(name, address, reset, writable) case k##name:
    EZUSB_SFRS(MCS51_CASE)
#undef MCS51_CASE
      return true;
    default:
      return false;
  }
}

void TickTimers(Core& c, std::uint64_t n);

// The timers catch up with the cycles the fast path ran.
inline void SettleTimers(Core& c) {
  if (c.cycles > c.timersAt) {
    const std::uint64_t n = c.cycles - c.timersAt;
    c.timersAt = c.cycles;
    TickTimers(c, n);
  }
}
inline bool TimerSfr(std::uint8_t addr) {
  return addr == kTCON || addr == kTMOD || addr == kCKCON || (addr >= kTL0 && addr <= kTH1) ||
         addr == kT2CON || (addr >= kRCAP2L && addr <= kTH2);
}

// `latch`: a read-modify-write instruction, which reads what was written.
std::uint8_t ReadSfr(Core& c, std::uint8_t addr, bool latch) {
  if (TimerSfr(addr)) SettleTimers(c);
  switch (addr) {
    case kPSW:
      return WholePsw(c);
    case kTL0: case kTL1: case kTH0: case kTH1: case kTL2: case kTH2:
      ++c.effects;  // counts that move with time
      return S(c, addr);
    case kT2CON: case kRCAP2L: case kRCAP2H:
      return S(c, addr);
    case kACC: case kB: case kSP: case kDPL: case kDPH: case kDPL1: case kDPH1:
    case kDPS: case kPCON: case kTCON: case kTMOD: case kCKCON: case kEXIF: case kMPAGE:
    case kIE: case kIP: case kEICON: case kEIE: case kEIP: case kSCON0: case kSCON1:
      return S(c, addr);
    default:
      if (!latch && c.bus.readSfr) {
        ++c.effects;
        return c.bus.readSfr(c.bus.ctx, addr, S(c, addr));
      }
      return S(c, addr);
  }
}

// The value an SFR holds after a write of `v`: the bits a write sets from
// `v`, the others as they come out of reset (the contract's SFR table).
struct SfrWriteBits {
  std::uint8_t writable[128] = {}, fixed[128] = {};
  constexpr SfrWriteBits() {
    for (auto& w : writable) w = 0xFF;
#define MCS51_WRITE_BITS(name, address, reset, bits) \
  writable[address - 0x80] = bits;                    \
  fixed[address - 0x80] = reset & ~bits & 0xFF;
    EZUSB_SFRS(MCS51_WRITE_BITS)
#undef MCS51_WRITE_BITS
  }
};
constexpr SfrWriteBits kSfrWriteBits;

inline std::uint8_t Written(std::uint8_t addr, std::uint8_t v) {
  return static_cast<std::uint8_t>((v & kSfrWriteBits.writable[addr - 0x80]) |
                                   kSfrWriteBits.fixed[addr - 0x80]);
}

void WriteSfr(Core& c, std::uint8_t addr, std::uint8_t v) {
  if (TimerSfr(addr)) SettleTimers(c);
  switch (addr) {
    case kIE: case kIP: case kEIE: case kEIP: case kTCON: case kTMOD: case kPCON: case kT2CON:
    case kSCON0: case kSCON1:
      c.fastUntil = 0;
      break;
    default:
      break;
  }
  switch (addr) {
    case kPSW:
      PswRaw(c) = v & static_cast<std::uint8_t>(~(kArithFlags | 0x01));  // P follows A
      c.flags = v & kArithFlags;
      return;
    case kDPS: case kCKCON: case kEXIF: case kEICON:
      S(c, addr) = Written(addr, v);
      return;
    case kPCON:
      S(c, addr) = Written(addr, v);
      if (v & 0x01) c.idle = true;
      if (v & 0x02) c.powerDown = true;  // takes effect once the instruction is done
      return;
    case kIE: case kIP: case kEIE: case kEIP:
      S(c, addr) = Written(addr, v);
      c.irqHold = true;
      return;
    case kTCON:
      S(c, addr) = v;
      // A level-triggered external interrupt follows its pin.
      if (!(v & kIT0)) S(c, addr) = static_cast<std::uint8_t>((S(c, addr) & ~kIE0) | (c.int0Pin ? 0 : kIE0));
      if (!(v & kIT1)) S(c, addr) = static_cast<std::uint8_t>((S(c, addr) & ~kIE1) | (c.int1Pin ? 0 : kIE1));
      return;
    case kSCON0: case kSCON1:
      // The core keeps the serial ports' control registers (their flags
      // decide interrupts); the ports on the board hear every write.
      S(c, addr) = v;
      if (c.bus.writeSfr) {
        ++c.effects;
        c.bus.writeSfr(c.bus.ctx, addr, v);
      }
      return;
    default:
      S(c, addr) = v;
      if (!CoreSfr(addr) && c.bus.writeSfr) {
        ++c.effects;
        c.bus.writeSfr(c.bus.ctx, addr, v);
      }
      return;
  }
}

// SFRs that are plain storage, read (or written) straight from `sfr` with
// nothing else to do: no timers to settle, no flags to compute, no board to
// ask. ReadSfr and WriteSfr give the same results for them; these save the call.
struct PlainSfrs {
  bool read[128] = {}, write[128] = {};
  constexpr PlainSfrs() {
    for (std::uint8_t a : {kACC, kB, kSP, kDPL, kDPH, kDPL1, kDPH1, kMPAGE}) read[a - 0x80] = write[a - 0x80] = true;
    for (std::uint8_t a : {kDPS, kPCON, kCKCON, kEXIF, kIE, kIP, kEICON, kEIE, kEIP, kSCON0, kSCON1})
      read[a - 0x80] = true;
  }
};
constexpr PlainSfrs kPlain;

inline __attribute__((always_inline)) std::uint8_t RdDir(Core& c, std::uint8_t a) {
  if (a < 0x80) return c.iram[a];
  return kPlain.read[a - 0x80] ? S(c, a) : ReadSfr(c, a, false);
}
inline __attribute__((always_inline)) std::uint8_t RdDirLatch(Core& c, std::uint8_t a) {
  if (a < 0x80) return c.iram[a];
  return kPlain.read[a - 0x80] ? S(c, a) : ReadSfr(c, a, true);
}
inline __attribute__((always_inline)) void WrDir(Core& c, std::uint8_t a, std::uint8_t v) {
  if (a < 0x80)
    c.iram[a] = v;
  else if (kPlain.write[a - 0x80])
    S(c, a) = v;
  else
    WriteSfr(c, a, v);
}

// ---- bits ------------------------------------------------------------------

inline __attribute__((always_inline)) std::uint8_t BitByte(std::uint8_t b) {
  return b < 0x80 ? static_cast<std::uint8_t>(0x20 + (b >> 3)) : static_cast<std::uint8_t>(b & 0xF8);
}
inline __attribute__((always_inline)) bool RdBit(Core& c, std::uint8_t b) { return (RdDir(c, BitByte(b)) >> (b & 7)) & 1; }
inline __attribute__((always_inline)) bool RdBitLatch(Core& c, std::uint8_t b) { return (RdDirLatch(c, BitByte(b)) >> (b & 7)) & 1; }
inline __attribute__((always_inline)) void WrBit(Core& c, std::uint8_t b, bool v) {
  std::uint8_t a = BitByte(b);
  std::uint8_t m = static_cast<std::uint8_t>(1u << (b & 7));
  std::uint8_t old = RdDirLatch(c, a);
  WrDir(c, a, static_cast<std::uint8_t>(v ? (old | m) : (old & ~m)));
}

// ---- stack -----------------------------------------------------------------

inline __attribute__((always_inline)) void Push(Core& c, std::uint8_t v) {
  std::uint8_t sp = static_cast<std::uint8_t>(S(c, kSP) + 1);
  S(c, kSP) = sp;
  c.iram[sp] = v;
}
inline __attribute__((always_inline)) std::uint8_t Pop(Core& c) {
  std::uint8_t sp = S(c, kSP);
  S(c, kSP) = static_cast<std::uint8_t>(sp - 1);
  return c.iram[sp];
}
inline __attribute__((always_inline)) void PushPc(Core& c, std::uint16_t pc) {
  Push(c, static_cast<std::uint8_t>(pc));
  Push(c, static_cast<std::uint8_t>(pc >> 8));
}
inline __attribute__((always_inline)) std::uint16_t PopPc(Core& c) {
  std::uint16_t hi = Pop(c);
  std::uint16_t lo = Pop(c);
  return static_cast<std::uint16_t>((hi << 8) | lo);
}

// ---- arithmetic ------------------------------------------------------------

inline __attribute__((always_inline)) void Add(Core& c, std::uint8_t v, int cin) {
  std::uint8_t a = Acc(c);
  unsigned r = a + v + cin;
  std::uint8_t r8 = static_cast<std::uint8_t>(r);
  // Carry out of bit 7 (r's bit 8) and out of bit 3 (the sum's bit 4 differs
  // from the operands'), overflow when like signs give an unlike result.
  const unsigned f = ((r >> 1) & kCY) | (((a ^ v ^ r) & 0x10) << 2) | ((~(a ^ v) & (a ^ r8) & 0x80) >> 5);
  c.flags = static_cast<std::uint8_t>(f);
  Acc(c) = r8;
}

inline __attribute__((always_inline)) void Subb(Core& c, std::uint8_t v) {
  std::uint8_t a = Acc(c);
  int cin = Carry(c) ? 1 : 0;
  int r = a - v - cin;
  std::uint8_t r8 = static_cast<std::uint8_t>(r);
  std::uint8_t f = 0;
  if (r < 0) f |= kCY;
  if ((a & 0x0F) - (v & 0x0F) - cin < 0) f |= kAC;
  if ((a ^ v) & (a ^ r8) & 0x80) f |= kOV;
  c.flags = static_cast<std::uint8_t>(f);
  Acc(c) = r8;
}

inline void DecimalAdjust(Core& c) {
  unsigned a = Acc(c);
  bool cy = Carry(c);
  if ((a & 0x0F) > 9 || (c.flags & kAC)) {
    a += 0x06;
    if (a > 0xFF) cy = true;
  }
  if ((a & 0x1F0) > 0x90 || cy) {
    a += 0x60;
    if (a > 0xFF) cy = true;
  }
  Acc(c) = static_cast<std::uint8_t>(a);
  SetCarry(c, cy);
}

template <class F, class P>
inline __attribute__((always_inline)) void Cjne(F& fetch, Core& c, P& pc, std::uint8_t x, std::uint8_t y) {
  std::int8_t rel = static_cast<std::int8_t>(fetch(c));
  SetCarry(c, x < y);
  if (x != y) pc = static_cast<std::uint16_t>(pc + rel);
}

template <class F, class P>
inline __attribute__((always_inline)) void JumpIf(F& fetch, Core& c, P& pc, bool cond) {
  std::int8_t rel = static_cast<std::int8_t>(fetch(c));
  if (cond) pc = static_cast<std::uint16_t>(pc + rel);
}

// ---- timers ----------------------------------------------------------------

// `k` counts of timer `t` (0 or 1) in its mode, at once; sets the overflow
// flag when the count wraps.
void CountTimerBy(Core& c, int t, std::uint64_t k) {
  if (k == 0) return;
  const std::uint8_t mode = (S(c, kTMOD) >> (4 * t)) & 3;
  std::uint8_t& tl = S(c, t ? kTL1 : kTL0);
  std::uint8_t& th = S(c, t ? kTH1 : kTH0);
  std::uint8_t tf = t ? kTF1 : kTF0;
  // Timer 1 has no flag of its own while timer 0 is in mode 3.
  if (t == 1 && (S(c, kTMOD) & 3) == 3) tf = 0;
  switch (mode) {
    case 0: {  // 13 bits: TH and the low five bits of TL
      const std::uint64_t v = ((th << 5) | (tl & 0x1F)) + k;
      if (v > 0x1FFF) S(c, kTCON) |= tf;
      th = static_cast<std::uint8_t>(v >> 5);
      tl = static_cast<std::uint8_t>((tl & 0xE0) | (v & 0x1F));
      break;
    }
    case 1: {
      const std::uint64_t v = ((th << 8) | tl) + k;
      if (v > 0xFFFF) S(c, kTCON) |= tf;
      th = static_cast<std::uint8_t>(v >> 8);
      tl = static_cast<std::uint8_t>(v);
      break;
    }
    case 2: {
      const std::uint64_t before = 0x100u - tl;  // counts to the first reload
      if (k < before) {
        tl = static_cast<std::uint8_t>(tl + k);
      } else {
        // Reloaded from TH, then every 256 - TH counts again.
        tl = static_cast<std::uint8_t>(th + (k - before) % (0x100u - th));
        S(c, kTCON) |= tf;
      }
      break;
    }
    case 3:  // timer 0: TL0 alone; timer 1 holds
      if (t == 0) {
        const std::uint64_t v = tl + k;
        if (v > 0xFF) S(c, kTCON) |= kTF0;
        tl = static_cast<std::uint8_t>(v);
      }
      break;
  }
}

// Timer 2 (TRM 8.4): its mode from T2CON.
inline bool Timer2Baud(const Core& c) { return (S(c, kT2CON) & (kRCLK | kTCLK)) != 0; }
inline bool Timer2Reloads(const Core& c) { return Timer2Baud(c) || !(S(c, kT2CON) & kCPRL2); }

// `k` counts of timer 2, at once: 16 bits; at each overflow it reloads from
// RCAP2 (auto-reload and baud-rate modes) or wraps to 0 (capture mode), and
// sets TF2 except in baud-rate mode.
void CountTimer2By(Core& c, std::uint64_t k) {
  if (k == 0) return;
  const std::uint32_t count = S(c, kTH2) << 8 | S(c, kTL2);
  const std::uint64_t first = 0x10000u - count;  // counts to the first overflow
  std::uint32_t next;
  if (k < first) {
    next = static_cast<std::uint32_t>(count + k);
  } else {
    const std::uint32_t from = Timer2Reloads(c) ? (S(c, kRCAP2H) << 8 | S(c, kRCAP2L)) : 0;
    next = static_cast<std::uint32_t>(from + (k - first) % (0x10000u - from));
    if (!Timer2Baud(c)) S(c, kT2CON) |= kTF2;
  }
  S(c, kTH2) = static_cast<std::uint8_t>(next >> 8);
  S(c, kTL2) = static_cast<std::uint8_t>(next);
}

// Timer 2 counts machine cycles (not T2's pulses) while it runs.
inline bool Timer2Counts(const Core& c) { return (S(c, kT2CON) & (kTR2 | kCT2)) == kTR2; }

// Its counts over `n` machine cycles: two a cycle in baud-rate mode (CLK/2),
// else one a cycle (CKCON.T2M) or one in three (CLK/12).
inline std::uint64_t Timer2Increments(Core& c, std::uint64_t n) {
  if (Timer2Baud(c)) return 2 * n;
  if (S(c, kCKCON) & 0x20) return n;
  const std::uint64_t phase = c.timerPhase[2] + n;
  c.timerPhase[2] = static_cast<std::uint8_t>(phase % 3);
  return phase / 3;
}

inline bool TimerGate(Core& c, int t) {
  std::uint8_t tmod = static_cast<std::uint8_t>(S(c, kTMOD) >> (4 * t));
  if (!(tmod & 0x08)) return true;
  return t ? c.int1Pin : c.int0Pin;
}

// Which counters TickTimers advances: timer 0 (TL0/TH0 by its mode), TH0 as
// the extra 8-bit timer of mode 3, timer 1.
struct TimerRun {
  bool run0, th0, run1;
};
inline TimerRun RunningTimers(Core& c) {
  const std::uint8_t tcon = S(c, kTCON), tmod = S(c, kTMOD);
  const bool t0mode3 = (tmod & 3) == 3;
  return {(tcon & kTR0) && !(tmod & 0x04) && TimerGate(c, 0), t0mode3 && (tcon & kTR1),
          t0mode3 ? ((tmod >> 4) & 3) != 3 && !(tmod & 0x40)
                  : (tcon & kTR1) && !(tmod & 0x40) && TimerGate(c, 1)};
}

// Advances timers 0 and 1 by `n` machine cycles. A timer counts once per
// machine cycle with its CKCON bit (T0M/T1M) set, else once per three (CLK/12).
void TickTimers(Core& c, std::uint64_t n) {
  const TimerRun run = RunningTimers(c);
  const std::uint8_t ckcon = S(c, kCKCON);
  std::uint64_t counts[2];
  for (int t = 0; t < 2; ++t) {
    if (ckcon & (t ? 0x10 : 0x08)) {
      counts[t] = n;
    } else {
      const std::uint64_t phase = c.timerPhase[t] + n;
      counts[t] = phase / 3;
      c.timerPhase[t] = static_cast<std::uint8_t>(phase % 3);
    }
  }
  if (run.run0) CountTimerBy(c, 0, counts[0]);
  if (run.th0) {
    const std::uint64_t v = S(c, kTH0) + counts[0];
    if (v > 0xFF) S(c, kTCON) |= kTF1;
    S(c, kTH0) = static_cast<std::uint8_t>(v);
  }
  if (run.run1) CountTimerBy(c, 1, counts[1]);
  if (Timer2Counts(c)) CountTimer2By(c, Timer2Increments(c, n));
}

inline bool TimersActive(const Core& c) {
  return (S(c, kTCON) & (kTR0 | kTR1)) || (S(c, kTMOD) & 3) == 3 || (S(c, kT2CON) & kTR2);
}

// ---- how far the timers go before one wraps (for Run's skipped waits) ------

// Counts timer `t` takes before its count wraps (whether or not that sets a
// flag); 0 for a timer that holds (timer 1 in mode 3).
std::uint32_t CountsBeforeWrap(Core& c, int t) {
  const std::uint8_t mode = (S(c, kTMOD) >> (4 * t)) & 3;
  const std::uint8_t tl = S(c, t ? kTL1 : kTL0), th = S(c, t ? kTH1 : kTH0);
  switch (mode) {
    case 0: return 0x2000u - ((th << 5) | (tl & 0x1F));
    case 1: return 0x10000u - ((th << 8) | tl);
    case 2: return 0x100u - tl;
    default: return t == 0 ? 0x100u - tl : 0;
  }
}

// The most machine cycles the timers may advance with no count wrapping.
std::uint64_t CyclesBeforeWrap(Core& c) {
  const TimerRun run = RunningTimers(c);
  const std::uint8_t ckcon = S(c, kCKCON);
  std::uint64_t most = ~std::uint64_t{0};
  auto limit = [&](int t, std::uint32_t counts) {
    if (counts == 0) return;
    // Counts added over n cycles: n (CLK/4) or (phase + n) / 3 (CLK/12).
    const std::uint64_t n = (ckcon & (t ? 0x10 : 0x08)) ? counts - 1u
                                                       : 3u * counts - 1u - c.timerPhase[t];
    most = std::min(most, n);
  };
  if (run.run0) limit(0, CountsBeforeWrap(c, 0));
  if (run.th0) limit(0, 0x100u - S(c, kTH0));
  if (run.run1) limit(1, CountsBeforeWrap(c, 1));
  if (Timer2Counts(c)) {
    const std::uint64_t counts = 0x10000u - (S(c, kTH2) << 8 | S(c, kTL2));
    std::uint64_t n;
    if (Timer2Baud(c)) n = (counts + 1) / 2 - 1;  // two counts a cycle
    else if (S(c, kCKCON) & 0x20) n = counts - 1;
    else n = 3 * counts - 1 - c.timerPhase[2];
    most = std::min(most, n);
  }
  return most;
}

// ---- interrupts ------------------------------------------------------------

struct Source {
  std::uint16_t vector;
  std::uint8_t flagSfr, flagMask;
  std::uint8_t enableSfr, enableMask;
  std::uint8_t prioSfr, prioMask;
};

// In the chip's polling order.
constexpr Source kSources[] = {
    {0x03, kTCON, kIE0, kIE, 0x01, kIP, 0x01},
    {0x0B, kTCON, kTF0, kIE, 0x02, kIP, 0x02},
    {0x13, kTCON, kIE1, kIE, 0x04, kIP, 0x04},
    {0x1B, kTCON, kTF1, kIE, 0x08, kIP, 0x08},
    {0x23, kSCON0, 0x03, kIE, 0x10, kIP, 0x10},  // RI or TI; the firmware clears them
    {0x2B, kT2CON, kTF2 | kEXF2, kIE, 0x20, kIP, 0x20},  // not cleared by the hardware
    {0x3B, kSCON1, 0x03, kIE, 0x40, kIP, 0x40},
    {0x43, kEXIF, 0x10, kEIE, 0x01, kEIP, 0x01},
    {0x4B, kEXIF, 0x20, kEIE, 0x02, kEIP, 0x02},
    {0x53, kEXIF, 0x40, kEIE, 0x04, kEIP, 0x04},
    {0x5B, kEXIF, 0x80, kEIE, 0x08, kEIP, 0x08},
    {0x63, kEICON, 0x08, kEIE, 0x10, kEIP, 0x10},
};

// The most urgent request the current level allows (null: none), and
// whether it has high priority.
const Source* DueInterrupt(const Core& c, bool& bestHigh) {
  bestHigh = false;
  if (!(S(c, kIE) & 0x80) || (c.inService & 2)) return nullptr;
  const Source* best = nullptr;
  for (const Source& s : kSources) {
    bool pending = (S(c, s.flagSfr) & s.flagMask) != 0;
    if (!pending || !(S(c, s.enableSfr) & s.enableMask)) continue;
    bool high = (S(c, s.prioSfr) & s.prioMask) != 0;
    if (!best || (high && !bestHigh)) {
      best = &s;
      bestHigh = high;
      if (high) break;
    }
  }
  if (best && !bestHigh && c.inService) return nullptr;
  return best;
}

// Enters the handler of the most urgent request the current level allows.
// Returns the cycles taken, or 0 when no interrupt is taken.
int TakeInterrupt(Core& c) {
  bool bestHigh = false;
  const Source* best = DueInterrupt(c, bestHigh);
  if (!best) return 0;
  // The hardware clears timer flags and edge-triggered external flags.
  if (best->vector == 0x0B) S(c, kTCON) &= ~kTF0;
  if (best->vector == 0x1B) S(c, kTCON) &= ~kTF1;
  if (best->vector == 0x03 && (S(c, kTCON) & kIT0)) S(c, kTCON) &= ~kIE0;
  if (best->vector == 0x13 && (S(c, kTCON) & kIT1)) S(c, kTCON) &= ~kIE1;
  c.inService |= bestHigh ? 2 : 1;
  c.idle = false;
  ++c.effects;  // a loop pass with an interrupt in it is no wait
  S(c, kPCON) &= static_cast<std::uint8_t>(~0x01);
  PushPc(c, c.pc);
  c.pc = best->vector;
  // INT2 autovectored: the LJMP at 0x43 goes to the page its high byte names,
  // at the offset the chip substitutes for its low byte.
  if (best->vector == 0x43 && c.bus.autoVector && Code(c, 0x43) == 0x02) {
    const int low = c.bus.autoVector(c.bus.ctx);
    if (low >= 0) {
      c.pc = static_cast<std::uint16_t>(Code(c, 0x44) << 8 | low);
      ++c.instructions;
      return 4 + kCycles[0x02];  // the hardware LCALL and the LJMP
    }
  }
  return 4;  // the hardware LCALL
}

inline bool InterruptsArmed(const Core& c) { return (S(c, kIE) & 0x80) != 0; }

// ---- one instruction -------------------------------------------------------

// How Execute reads the bytes of an instruction: through the bus, or straight
// from the RAM when the whole instruction lies in it.
// Both advance `pc`, the program counter the caller keeps (Core::pc, or in
// Run's fast path a copy that may be wider: every jump stores 16 bits, and a
// fetch from RAM never passes its end).
template <class P>
struct BusFetch {
  P& pc;
  __attribute__((always_inline)) std::uint8_t operator()(Core& c) const {
    const std::uint8_t b = Code(c, pc);
    pc = static_cast<std::uint16_t>(pc + 1);
    return b;
  }
};
template <class P>
struct RamFetch {
  const std::uint8_t* ram;
  P& pc;
  __attribute__((always_inline)) std::uint8_t operator()(Core&) const { return ram[pc++]; }
};

// Executes the instruction at `pc` (Core::pc, or a copy Run keeps in a
// register); returns its machine cycles (0: stopped).
template <class F, class P>
inline __attribute__((always_inline)) unsigned Execute(Core& c, P& pc, F fetch) {
  const std::uint16_t at = pc;
  unsigned op = fetch(c);
  // Kept full width: GCC spills a known byte as one byte and may reload it
  // wider, which stalls store forwarding on every instruction.
  asm("" : "+r"(op));
  op &= 0xFF;
  unsigned cycles = kCycles[op];
  switch (op) {
#define OP(x) case x:
#define NEXT break
#define STOP return 0
#include "sim/mcs51/instructions.inc"
#undef OP
#undef NEXT
#undef STOP
  }
  return cycles;
}

// The last address an instruction of three bytes may start at and lie in RAM
// (-1 with too little RAM to matter: the bus then fetches everything).
inline std::int32_t RamCodeEnd(const Core& c) {
  return c.bus.ramSize >= 3 ? static_cast<std::int32_t>(c.bus.ramSize - 3) : -1;
}

// The instruction at `pc`, fetched through the bus: Run's fast path keeps
// this rare case out of its loop. Returns its cycles (0: stopped).
struct BusStep {
  std::uint32_t pc;
  unsigned cycles;
};
__attribute__((noinline)) BusStep ExecuteFromBus(Core& c, std::uint32_t pc) {
  const unsigned n = Execute(c, pc, BusFetch<std::uint32_t>{pc});
  return {pc, n};
}

// Power-down written by the instruction just done: the core stops after it.
inline void PowerDownIfAsked(Core& c) {
  if (c.powerDown && !c.stopped) {
    c.stopped = true;
    c.stopPc = c.pc;
  }
}

// One instruction, its bytes read straight from the RAM when it lies there
// whole, through the bus otherwise; or one machine cycle of idle mode.
inline __attribute__((always_inline)) int ExecuteOrIdle(Core& c) {
  if (c.idle) return 1;
  const int n = c.pc <= RamCodeEnd(c) ? Execute(c, c.pc, RamFetch<std::uint16_t>{c.bus.ram, c.pc})
                                      : Execute(c, c.pc, BusFetch<std::uint16_t>{c.pc});
  if (n) ++c.instructions;
  return n;
}

inline __attribute__((always_inline)) int StepInline(Core& c) {
  if (c.stopped) return 0;
  int n;
  if (c.irqHold) {
    c.irqHold = false;
    n = ExecuteOrIdle(c);
  } else if (InterruptsArmed(c) && (n = TakeInterrupt(c)) != 0) {
    // entered a handler
  } else {
    n = ExecuteOrIdle(c);
  }
  c.cycles += static_cast<std::uint64_t>(n);
  if (n && TimersActive(c)) TickTimers(c, n);
  PowerDownIfAsked(c);
  return n;
}

}  // namespace

void PowerOn(Core& c) {
  for (auto& b : c.iram) b = 0;
  Reset(c);
}

void Reset(Core& c) {
  c.pc = 0;
  for (auto& b : c.sfr) b = 0;
#define MCS51_RESET(name, address, reset, writable) S(c, address) = reset;
  EZUSB_SFRS(MCS51_RESET)
#undef MCS51_RESET
  // Port latches come out of reset high.
  S(c, 0x80) = S(c, 0x90) = S(c, 0xA0) = S(c, 0xB0) = 0xFF;
  c.cycles = 0;
  c.instructions = 0;
  c.stopped = false;
  c.stopPc = 0;
  c.powerDown = false;
  c.flags = 0;
  c.idle = false;
  c.inService = 0;
  c.irqHold = false;
  c.timerPhase[0] = c.timerPhase[1] = 0;
  c.watch = {};
}

int Step(Core& c) { return StepInline(c); }

namespace {

// ---- waits Run passes over ---------------------------------------------------

constexpr std::uint64_t kLongestPass = 512;       // cycles of a loop pass watched
constexpr std::uint32_t kLongestBackoff = 4096;

// Is the core where it was at the head of the watched loop? The timers'
// counts may differ: a pass that read them has an effect.
bool SameAsAtHead(const Core& c) {
  const Core::LoopWatch& w = c.watch;
  constexpr int kTimerFirst = kTL0 - 0x80, kTimerEnd = kTH1 - 0x80 + 1;  // TL0, TL1, TH0, TH1
  constexpr int kTimer2First = kTL2 - 0x80, kTimer2End = kTH2 - 0x80 + 1;  // TL2, TH2
  return std::memcmp(c.iram, w.iram, sizeof c.iram) == 0 &&
         std::memcmp(c.sfr, w.sfr, kTimerFirst) == 0 &&
         std::memcmp(c.sfr + kTimerEnd, w.sfr + kTimerEnd, kTimer2First - kTimerEnd) == 0 &&
         std::memcmp(c.sfr + kTimer2End, w.sfr + kTimer2End, sizeof c.sfr - kTimer2End) == 0 &&
         c.flags == w.flags &&
         !c.irqHold && !c.idle && !c.stopped;
}

void StartWatch(Core& c) {
  Core::LoopWatch& w = c.watch;
  w.active = true;
  w.head = c.pc;
  w.cycles = c.cycles;
  w.instructions = c.instructions;
  w.effects = c.effects;
  c.steadyUntil = ~std::uint64_t{0};
  std::memcpy(w.iram, c.iram, sizeof w.iram);
  std::memcpy(w.sfr, c.sfr, sizeof w.sfr);
  w.flags = c.flags;
}

void GiveUpWatch(Core& c) {
  Core::LoopWatch& w = c.watch;
  w.active = false;
  w.backoff = std::min(kLongestBackoff, std::max<std::uint32_t>(16, w.backoff * 2));
  w.retryAt = c.cycles + w.backoff;
}

// After an instruction that jumped back (or to itself). Starts watching a
// loop at the instruction it landed on; when the core is back at that head
// and the pass proves to be a wait, passes over as many more passes as fit
// before `stopAt` and before a timer wraps. Returns the cycles passed over.
__attribute__((noinline)) std::uint64_t WatchLoop(Core& c, std::uint64_t stopAt) {
  Core::LoopWatch& w = c.watch;
  if (!w.active) {
    if (c.skipWaits && !c.irqHold) {
      SettleTimers(c);  // TCON's flags in the snapshot are those of now
      StartWatch(c);
    }
    return 0;
  }
  if (c.pc != w.head) {
    if (c.cycles - w.cycles > kLongestPass) GiveUpWatch(c);
    return 0;
  }
  SettleTimers(c);
  const std::uint64_t passCycles = c.cycles - w.cycles;
  const std::uint64_t passInstructions = c.instructions - w.instructions;
  if (c.effects != w.effects || passCycles == 0 || !SameAsAtHead(c)) {
    GiveUpWatch(c);
    return 0;
  }
  w.active = false;
  w.lastWait = w.head;
  // Up to the budget's end, and before a steady read the pass made changes.
  const std::uint64_t end = std::min(stopAt, c.steadyUntil);
  std::uint64_t room = end > c.cycles ? end - c.cycles : 0;
  if (TimersActive(c)) room = std::min(room, CyclesBeforeWrap(c));
  const std::uint64_t passes = room / passCycles;
  if (passes == 0) return 0;
  const std::uint64_t skipped = passes * passCycles;
  c.cycles += skipped;
  c.instructions += passes * passInstructions;
  c.skippedCycles += skipped;
  if (TimersActive(c)) TickTimers(c, skipped);
  if (c.timersAt < c.cycles) c.timersAt = c.cycles;  // a lagging fast path: counted up to here
  return skipped;
}

// The core is idle: nothing but the timers moves until an interrupt wakes it
// (the board's requests come between Run calls). With none due now, passes
// over the idle cycles up to `stopAt`, and with interrupts enabled up to the
// last cycle before a timer wraps: the step after sets the flag, and the next
// one takes the interrupt, as stepping would. Returns the cycles passed over
// (0: step on).
std::uint64_t PassIdle(Core& c, std::uint64_t stopAt) {
  bool high;
  if (!c.skipWaits || c.irqHold || c.stopped || DueInterrupt(c, high)) return 0;
  std::uint64_t room = stopAt > c.cycles ? stopAt - c.cycles : 0;
  if (TimersActive(c)) {
    if (InterruptsArmed(c)) room = std::min(room, CyclesBeforeWrap(c));
    TickTimers(c, room);
  }
  c.cycles += room;
  c.skippedCycles += room;
  return room;
}

// Whether WatchLoop has anything to do after the instruction at `before`,
// now at `pc`: only a jump back (or to itself) starts or ends a loop's pass.
// A watch is running, or a new one may start: the back-off is over, or the
// jump lands on the last wait's head.
inline __attribute__((always_inline)) bool WatchDue(const Core& c, std::uint32_t pc, std::uint32_t before) {
  return __builtin_expect(pc <= before, 0) &&
         (c.watch.active || c.cycles >= c.watch.retryAt || pc == c.watch.lastWait);
}

// Run's fast path: instructions from Core::pc until Core::cycles reaches
// Core::fastUntil (which an instruction may lower), with the loop watch after
// every jump back. Each handler ends by fetching the next opcode and jumping
// straight to its handler through a table. PC and the cycle and instruction
// counts live in registers; the bus's callbacks see Core::cycles, stored
// after every instruction. Returns the last instruction's cycles (0: the core
// stopped on it, which is no instruction). With kBreak it also returns before
// an instruction at Core::breakAt, as soon as the core gets there.
template <bool kBreak>
unsigned RunInstructions(Core& c, std::uint64_t stopAt) {
  const std::uint8_t* ram = c.bus.ram;
  const std::int32_t ramEnd = RamCodeEnd(c);
  std::uint64_t now = c.cycles, instructions = c.instructions;
  std::uint32_t pc = c.pc, at = pc;
  unsigned op = 0, cycles = 0, n = 0;
  const RamFetch<std::uint32_t> fetch{ram, pc};
#define H16(h)                                                                                \
  &&L_0x##h##0, &&L_0x##h##1, &&L_0x##h##2, &&L_0x##h##3, &&L_0x##h##4, &&L_0x##h##5,         \
      &&L_0x##h##6, &&L_0x##h##7, &&L_0x##h##8, &&L_0x##h##9, &&L_0x##h##A, &&L_0x##h##B,     \
      &&L_0x##h##C, &&L_0x##h##D, &&L_0x##h##E, &&L_0x##h##F
  static const void* const kHandlers[256] = {H16(0), H16(1), H16(2), H16(3), H16(4), H16(5),
                                             H16(6), H16(7), H16(8), H16(9), H16(A), H16(B),
                                             H16(C), H16(D), H16(E), H16(F)};
#undef H16
  // The next instruction: from the RAM when it lies there whole (the opcode
  // kept full width, as in Execute), else through the bus.
#define FETCH_AND_GO                                                              \
  at = pc;                                                                        \
  if (__builtin_expect(static_cast<std::int32_t>(pc) > ramEnd, 0)) goto from_bus; \
  op = ram[pc++];                                                                 \
  asm("" : "+r"(op));                                                             \
  cycles = kCycles[op];                                                           \
  goto* kHandlers[op]
#define NEXT                                                      \
  do {                                                            \
    n = cycles;                                                   \
    now += n;                                                     \
    ++instructions;                                               \
    c.cycles = now;                                               \
    if (__builtin_expect(pc <= at, 0)) goto jumped_back;          \
    if (__builtin_expect(now >= c.fastUntil, 0)) goto leave;      \
    if (kBreak && __builtin_expect(pc == c.breakAt, 0)) goto leave; \
    FETCH_AND_GO;                                                 \
  } while (0)
#define STOP \
  cycles = 0; \
  NEXT
#define OP(x) L_##x:
  FETCH_AND_GO;
#include "sim/mcs51/instructions.inc"
jumped_back:
  if (WatchDue(c, pc, at)) {
    c.pc = static_cast<std::uint16_t>(pc);
    c.instructions = instructions;
    WatchLoop(c, stopAt);
    now = c.cycles;
    instructions = c.instructions;
  }
  if (now >= c.fastUntil) goto leave;
  if (kBreak && pc == c.breakAt) goto leave;
  FETCH_AND_GO;
from_bus: {
  const BusStep done = ExecuteFromBus(c, pc);
  pc = done.pc;
  cycles = done.cycles;
}
  NEXT;
leave:
#undef OP
#undef STOP
#undef NEXT
#undef FETCH_AND_GO
  c.pc = static_cast<std::uint16_t>(pc);
  c.instructions = instructions - (n == 0);
  return n;
}

}  // namespace

std::uint64_t Run(Core& c, std::uint64_t budget) {
  std::uint64_t used = 0;
  const std::uint64_t stopAt = c.cycles + budget;
  c.endRun = false;
  while (used < budget) {
    if (c.stopped || c.endRun || c.pc == c.breakAt) break;
    if (c.idle) {
      if (const std::uint64_t passed = PassIdle(c, stopAt)) {
        used += passed;
        continue;
      }
    } else if (!c.irqHold && !InterruptsArmed(c)) {
      // No interrupt can be taken until an instruction writes one of the SFRs
      // that decide it: instructions only, as Step would run them. Running
      // timers count up in arrears (timersAt), settled before anything looks
      // at them.
      const std::uint64_t start = c.cycles;
      c.fastUntil = start + (budget - used);
      const bool timing = TimersActive(c);
      if (timing) c.timersAt = start;
      const unsigned n = c.breakAt == kNoBreak ? RunInstructions<false>(c, stopAt)
                                               : RunInstructions<true>(c, stopAt);
      const std::uint64_t cycles = c.cycles;
      // As in Step, an instruction's cycles count when the timers run after
      // it: the one that started them counts, the one that stopped them not
      // (the write settled the timers up to that instruction).
      if (TimersActive(c)) {
        if (!timing) c.timersAt = cycles - static_cast<std::uint64_t>(n);
        SettleTimers(c);
      }
      c.timersAt = ~std::uint64_t{0};
      used += cycles - start;
      PowerDownIfAsked(c);
      continue;
    }
    const std::uint16_t before = c.pc;
    used += static_cast<std::uint64_t>(StepInline(c));
    if (WatchDue(c, c.pc, before)) used += WatchLoop(c, stopAt);
  }
  return used;
}

void SetIntPin(Core& c, int n, bool level) {
  bool& pin = n ? c.int1Pin : c.int0Pin;
  std::uint8_t it = n ? kIT1 : kIT0;
  std::uint8_t ie = n ? kIE1 : kIE0;
  bool falling = pin && !level;
  pin = level;
  std::uint8_t& tcon = S(c, kTCON);
  if (tcon & it) {
    if (falling) tcon |= ie;
  } else {
    tcon = static_cast<std::uint8_t>((tcon & ~ie) | (level ? 0 : ie));
  }
}

void RaiseExternal(Core& c, int n) {
  switch (n) {
    case 2: S(c, kEXIF) |= 0x10; break;
    case 3: S(c, kEXIF) |= 0x20; break;
    case 4: S(c, kEXIF) |= 0x40; break;
    case 5: S(c, kEXIF) |= 0x80; break;
    case 6: S(c, kEICON) |= 0x08; break;
    default: break;
  }
}

void EndRun(Core& c) {
  c.endRun = true;
  c.fastUntil = 0;
}

void SetSerialFlags(Core& c, int port, std::uint8_t clear, std::uint8_t set) {
  std::uint8_t& scon = S(c, port ? kSCON1 : kSCON0);
  scon = static_cast<std::uint8_t>((scon & ~clear) | set);
  c.fastUntil = 0;
}

void CountPulse(Core& c, int timer) {
  if (timer == 2) {
    if ((S(c, kT2CON) & (kTR2 | kCT2)) == (kTR2 | kCT2)) CountTimer2By(c, 1);
    return;
  }
  int t = timer ? 1 : 0;
  std::uint8_t tmod = static_cast<std::uint8_t>(S(c, kTMOD) >> (4 * t));
  if (!(tmod & 0x04)) return;  // timer mode: counts cycles, not pulses
  bool run = (S(c, kTCON) & (t ? kTR1 : kTR0)) && TimerGate(c, t);
  if (t == 1 && (S(c, kTMOD) & 3) == 3) run = ((tmod & 3) != 3);
  if (run) CountTimerBy(c, t, 1);
}

// With EXEN2 set, a falling edge on T2EX sets EXF2 and captures the count into
// RCAP2 (capture mode) or reloads it from there (auto-reload mode); in
// baud-rate mode it only sets EXF2.
void Timer2ExEdge(Core& c) {
  std::uint8_t& t2con = S(c, kT2CON);
  if (!(t2con & kEXEN2)) return;
  SettleTimers(c);
  t2con |= kEXF2;
  if (Timer2Baud(c)) return;
  if (t2con & kCPRL2) {
    S(c, kRCAP2L) = S(c, kTL2), S(c, kRCAP2H) = S(c, kTH2);
  } else {
    S(c, kTL2) = S(c, kRCAP2L), S(c, kTH2) = S(c, kRCAP2H);
  }
}

std::uint8_t ReadDirect(Core& c, std::uint8_t addr) { return RdDir(c, addr); }
void WriteDirect(Core& c, std::uint8_t addr, std::uint8_t value) { WrDir(c, addr, value); }
std::uint16_t Dptr(const Core& c) { return DptrOf(c); }
std::uint8_t Psw(const Core& c) { return WholePsw(c); }

int OpcodeCycles(std::uint8_t opcode, std::uint8_t ckcon) {
  int n = kCycles[opcode];
  if ((opcode & 0xF0) >= 0xE0 && ((opcode & 0x0F) == 0 || (opcode & 0x0E) == 2)) n += ckcon & 7;
  return n;
}

int OpcodeLength(std::uint8_t opcode) { return kLength[opcode]; }

}  // namespace usblab::mcs51
