// The core's chip-specific behaviour and everything the reference simulator
// cannot check: instruction timing, MPAGE, the second data pointer, the shared
// code/data memory and the bus, ports, timers, interrupts, idle and the
// undefined-opcode stop. Expected values are worked out by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <vector>

#include "sim/mcs51/mcs51.h"
#include "sim/mcs51/testing/test_bus.h"

using namespace usblab::mcs51;

namespace {

struct Board : usblab::mcs51::testing::TestBus {
  Board() : TestBus(/*portsFromPins=*/true) {}

  void Load(std::initializer_list<std::uint8_t> code, std::uint16_t at = 0) {
    std::copy(code.begin(), code.end(), ram.begin() + at);
  }
  void Steps(int n) {
    for (int i = 0; i < n; ++i) Step(core);
  }
  std::uint8_t Dir(std::uint8_t a) { return ReadDirect(core, a); }
};

// ---- timing ------------------------------------------------------------------

struct TimingRow {
  const char* name;
  std::vector<int> opcodes;
  int bytes;
  int cycles;  // with no MOVX stretch
};

std::vector<int> Range(int first, int count, int step = 1) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

// The chip's instruction table: bytes and machine cycles (4 clocks each).
const std::vector<TimingRow> kTimingTable = {
    {"ADD/ADDC/SUBB/ANL/ORL/XRL A,Rn", [] {
       std::vector<int> v;
       for (int base : {0x28, 0x38, 0x98, 0x58, 0x48, 0x68}) for (int r : Range(base, 8)) v.push_back(r);
       return v;
     }(), 1, 1},
    {"ADD/ADDC/SUBB/ANL/ORL/XRL A,@Ri", {0x26, 0x27, 0x36, 0x37, 0x96, 0x97, 0x56, 0x57, 0x46, 0x47, 0x66, 0x67}, 1, 1},
    {"ADD/ADDC/SUBB/ANL/ORL/XRL A,direct", {0x25, 0x35, 0x95, 0x55, 0x45, 0x65}, 2, 2},
    {"ADD/ADDC/SUBB/ANL/ORL/XRL A,#data", {0x24, 0x34, 0x94, 0x54, 0x44, 0x64}, 2, 2},
    {"ANL/ORL/XRL direct,A", {0x52, 0x42, 0x62}, 2, 2},
    {"ANL/ORL/XRL direct,#data", {0x53, 0x43, 0x63}, 3, 3},
    {"INC/DEC A, Rn, @Ri", [] {
       std::vector<int> v = {0x04, 0x14, 0x06, 0x07, 0x16, 0x17};
       for (int r : Range(0x08, 8)) v.push_back(r);
       for (int r : Range(0x18, 8)) v.push_back(r);
       return v;
     }(), 1, 1},
    {"INC/DEC direct", {0x05, 0x15}, 2, 2},
    {"INC DPTR", {0xA3}, 1, 3},
    {"MUL AB, DIV AB", {0xA4, 0x84}, 1, 5},
    {"DA A, CLR A, CPL A, SWAP A, rotates", {0xD4, 0xE4, 0xF4, 0xC4, 0x23, 0x33, 0x03, 0x13}, 1, 1},
    {"MOV A,Rn / Rn,A / A,@Ri / @Ri,A", [] {
       std::vector<int> v = {0xE6, 0xE7, 0xF6, 0xF7};
       for (int r : Range(0xE8, 8)) v.push_back(r);
       for (int r : Range(0xF8, 8)) v.push_back(r);
       return v;
     }(), 1, 1},
    {"MOV A,direct / direct,A / A,#data", {0xE5, 0xF5, 0x74}, 2, 2},
    {"MOV Rn,#data / Rn,direct / direct,Rn", [] {
       std::vector<int> v;
       for (int base : {0x78, 0xA8, 0x88}) for (int r : Range(base, 8)) v.push_back(r);
       return v;
     }(), 2, 2},
    {"MOV @Ri,#data / @Ri,direct / direct,@Ri", {0x76, 0x77, 0xA6, 0xA7, 0x86, 0x87}, 2, 2},
    {"MOV direct,direct / direct,#data", {0x85, 0x75}, 3, 3},
    {"MOV DPTR,#data16", {0x90}, 3, 3},
    {"MOVC", {0x93, 0x83}, 1, 3},
    {"MOVX", {0xE0, 0xE2, 0xE3, 0xF0, 0xF2, 0xF3}, 1, 2},
    {"PUSH, POP", {0xC0, 0xD0}, 2, 2},
    {"XCH A,Rn / @Ri, XCHD", [] {
       std::vector<int> v = {0xC6, 0xC7, 0xD6, 0xD7};
       for (int r : Range(0xC8, 8)) v.push_back(r);
       return v;
     }(), 1, 1},
    {"XCH A,direct", {0xC5}, 2, 2},
    {"CLR/SETB/CPL C", {0xC3, 0xD3, 0xB3}, 1, 1},
    {"CLR/SETB/CPL bit, ANL/ORL C,(/)bit, MOV C,bit, MOV bit,C",
     {0xC2, 0xD2, 0xB2, 0x82, 0xB0, 0x72, 0xA0, 0xA2, 0x92}, 2, 2},
    {"ACALL, AJMP", [] {
       std::vector<int> v = Range(0x11, 8, 0x20);
       for (int r : Range(0x01, 8, 0x20)) v.push_back(r);
       return v;
     }(), 2, 3},
    {"LCALL, LJMP", {0x12, 0x02}, 3, 4},
    {"RET, RETI", {0x22, 0x32}, 1, 4},
    {"SJMP, JC, JNC, JZ, JNZ", {0x80, 0x40, 0x50, 0x60, 0x70}, 2, 3},
    {"JMP @A+DPTR", {0x73}, 1, 3},
    {"JB, JNB, JBC", {0x20, 0x30, 0x10}, 3, 4},
    {"CJNE", [] {
       std::vector<int> v = {0xB4, 0xB5, 0xB6, 0xB7};
       for (int r : Range(0xB8, 8)) v.push_back(r);
       return v;
     }(), 3, 4},
    {"DJNZ Rn", Range(0xD8, 8), 2, 3},
    {"DJNZ direct", {0xD5}, 3, 4},
    {"NOP", {0x00}, 1, 1},
};

// Run, under a name gtest's own Test::Run does not hide.
std::uint64_t RunFor(Core& c, std::uint64_t budget) { return usblab::mcs51::Run(c, budget); }

bool IsMovx(int op) { return op == 0xE0 || op == 0xE2 || op == 0xE3 || op == 0xF0 || op == 0xF2 || op == 0xF3; }

}  // namespace

TEST(Timing, EveryDefinedOpcodeTakesTheCyclesOfTheChipTable) {
  std::vector<int> seen(256, 0);
  for (const TimingRow& row : kTimingTable) {
    for (int op : row.opcodes) {
      SCOPED_TRACE(row.name);
      ++seen[op];
      EXPECT_EQ(OpcodeLength(static_cast<std::uint8_t>(op)), row.bytes) << "opcode " << op;
      EXPECT_EQ(OpcodeCycles(static_cast<std::uint8_t>(op), 0), row.cycles) << "opcode " << op;
      // Executed with CKCON at its reset value 0x01 (one stretch cycle on MOVX).
      Board b;
      b.Load({static_cast<std::uint8_t>(op), 0x30, 0x30}, 0x100);
      b.core.pc = 0x100;
      EXPECT_EQ(Step(b.core), row.cycles + (IsMovx(op) ? 1 : 0)) << "opcode " << op;
    }
  }
  for (int op = 0; op < 256; ++op) {
    if (op != 0xA5) {
      EXPECT_EQ(seen[op], 1) << "opcode " << op << " in the table " << seen[op] << " times";
    }
  }
}

TEST(Timing, MovxStretchFollowsCkconAndRunCountsWholeInstructions) {
  for (int md = 0; md < 8; ++md) {
    Board b;
    b.Load({0x75, 0x8E, static_cast<std::uint8_t>(md), 0xE0, 0xF2, 0xE3});  // MOV CKCON,#md; MOVX x3
    b.Steps(1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Step(b.core), 2 + md) << "stretch " << md;
  }
  // 1000 cycles of `SJMP $` (3 cycles each): Run stops after the instruction
  // that reaches the budget and reports what it used.
  Board b;
  b.Load({0x80, 0xFE});
  EXPECT_EQ(RunFor(b.core, 1000), 1002u);
  EXPECT_EQ(b.core.instructions, 334u);
  EXPECT_EQ(b.core.cycles, 1002u);
  EXPECT_EQ(RunFor(b.core, 1), 3u);
  EXPECT_EQ(kCyclesPerSecond, 6'000'000u);
}

// ---- registers and memory ---------------------------------------------------

TEST(Registers, BankSwitchesByBitWritesToRs0AndRs1) {
  Board b;
  b.Load({
      0xD2, 0xD3,  // SETB RS0 -> bank 1
      0x78, 0x11,  // MOV R0,#0x11
      0xD2, 0xD4,  // SETB RS1 -> bank 3
      0x7F, 0x33,  // MOV R7,#0x33
      0xC2, 0xD3,  // CLR RS0 -> bank 2
      0xE9,        // MOV A,R1 (0x11 holds 0x5A)
      0xB2, 0xD4,  // CPL RS1 -> bank 0
      0xF8,        // MOV R0,A
  });
  b.core.iram[0x11] = 0x5A;
  b.Steps(8);
  EXPECT_EQ(b.core.iram[0x08], 0x11);
  EXPECT_EQ(b.core.iram[0x1F], 0x33);
  EXPECT_EQ(b.core.iram[0x00], 0x5A);
  EXPECT_EQ(b.Dir(kPSW) & 0x18, 0);
}

TEST(Registers, ParityIsComputedAndWritesToItAreIgnored) {
  Board b;
  b.Load({0x74, 0x07, 0x75, 0xD0, 0x00, 0xC2, 0xD0, 0xE4, 0xD2, 0xD0});
  b.Steps(3);  // A=0x07 (three ones), PSW written 0, CLR P
  EXPECT_EQ(b.Dir(kPSW), 0x01);
  b.Steps(2);  // CLR A, SETB P
  EXPECT_EQ(b.Dir(kPSW), 0x00);
}

TEST(Memory, MovxAtRiTakesItsPageFromMpageNotP2) {
  Board b;
  b.Load({
      0x75, 0xA0, 0x12,  // MOV P2,#0x12
      0x75, 0x92, 0x7F,  // MOV MPAGE,#0x7F
      0x78, 0x92,        // MOV R0,#0x92
      0x74, 0x01,        // MOV A,#1
      0xF2,              // MOVX @R0,A -> 0x7F92
      0x75, 0x92, 0x00,  // MOV MPAGE,#0
      0x79, 0x40,        // MOV R1,#0x40
      0xE3,              // MOVX A,@R1 <- 0x0040 (RAM)
  });
  b.ram[0x40] = 0xC3;
  b.Steps(9);
  ASSERT_EQ(b.extWrites.size(), 1u);
  EXPECT_EQ(b.extWrites[0], (std::pair<std::uint16_t, std::uint8_t>{0x7F92, 0x01}));
  EXPECT_EQ(b.Dir(kACC), 0xC3);
}

TEST(Memory, SecondDataPointerIsSelectedByDps) {
  Board b;
  b.Load({
      0x90, 0x12, 0x34,  // MOV DPTR,#0x1234 (DPTR0)
      0x05, 0x86,        // INC DPS -> DPTR1
      0x90, 0x7F, 0xFF,  // MOV DPTR,#0x7FFF
      0xA3,              // INC DPTR -> 0x8000
      0x74, 0x99,        // MOV A,#0x99
      0xF0,              // MOVX @DPTR,A -> 0x8000
      0x05, 0x86,        // INC DPS: bit 0 only, back to DPTR0
      0xA3,              // INC DPTR -> 0x1235
      0xF0,              // MOVX @DPTR,A -> RAM 0x1235
  });
  b.Steps(10);
  EXPECT_EQ(b.ext[0x8000], 0x99);
  EXPECT_EQ(b.ram[0x1235], 0x99);
  EXPECT_EQ(b.Dir(kDPS), 0x00);
  EXPECT_EQ(b.Dir(kDPL), 0x35);
  EXPECT_EQ(b.Dir(kDPH), 0x12);
  EXPECT_EQ(b.Dir(kDPL1), 0x00);
  EXPECT_EQ(b.Dir(kDPH1), 0x80);
  WriteDirect(b.core, kDPS, 0xFF);
  EXPECT_EQ(b.Dir(kDPS), 0x01);  // bits 7..1 read 0
  EXPECT_EQ(Dptr(b.core), 0x8000);
}

TEST(Memory, CodeAndDataShareTheBoardsRam) {
  Board b;
  // Writes INC A (0x04) over the NOP at 0x0008 with MOVX, then runs it.
  b.Load({0x90, 0x00, 0x08, 0x74, 0x04, 0xF0, 0xE4, 0x00, 0x00, 0x80, 0xFE});
  b.Steps(6);
  EXPECT_EQ(b.Dir(kACC), 1);
  // A host write to the RAM is seen by the next fetch.
  b.ram[0x0009] = 0x14;  // DEC A over the SJMP
  b.ram[0x000A] = 0xA5;
  b.Steps(1);
  EXPECT_EQ(b.Dir(kACC), 0);
  // Fetch and MOVC above the RAM go to the bus.
  b.ext[0x2000] = 0x74;
  b.ext[0x2001] = 0x3C;
  b.core.pc = 0x2000;
  b.Steps(1);
  EXPECT_EQ(b.Dir(kACC), 0x3C);
  EXPECT_EQ(b.core.pc, 0x2002);
}

TEST(Memory, StackWrapsThroughTheUpperInternalRam) {
  Board b;
  b.Load({0x75, 0x81, 0xFE, 0x12, 0x00, 0x10}, 0);  // MOV SP,#0xFE; LCALL 0x0010
  b.Load({0x22}, 0x10);                             // RET
  b.Steps(2);
  EXPECT_EQ(b.core.iram[0xFF], 0x06);  // return address, low byte first
  EXPECT_EQ(b.core.iram[0x00], 0x00);
  EXPECT_EQ(b.Dir(kSP), 0x00);
  b.Steps(1);
  EXPECT_EQ(b.core.pc, 0x0006);
  EXPECT_EQ(b.Dir(kSP), 0xFE);
}

// ---- ports and board SFRs ------------------------------------------------------

TEST(Ports, ReadsSeePinsAndReadModifyWriteUsesTheLatch) {
  Board b;
  b.pins[0x90 - 0x80] = 0x0F;  // P1 pins
  b.Load({
      0x75, 0x90, 0xF0,  // MOV P1,#0xF0
      0xE5, 0x90,        // MOV A,P1 -> pins
      0x43, 0x90, 0x01,  // ORL P1,#0x01 -> latch 0xF1
      0xB2, 0x97,        // CPL P1.7 -> latch 0x71
      0x20, 0x93, 0x01,  // JB P1.3,+1 (pin set: jumps over the NOP)
      0x00,
      0x75, 0x98, 0x52,  // MOV 0x98,#0x52: an SFR the core leaves to the board
  });
  b.Steps(6);
  EXPECT_EQ(b.Dir(kACC), 0x0F);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> expected = {{0x90, 0xF0}, {0x90, 0xF1}, {0x90, 0x71}, {0x98, 0x52}};
  EXPECT_EQ(b.sfrWrites, expected);
  EXPECT_EQ(b.sfrReads, 2);  // MOV A,P1 and JB; ORL and CPL read the latch
  EXPECT_EQ(b.core.pc, 0x0011);
  EXPECT_EQ(b.core.sfr[0x90 - 0x80], 0x71);
}

// ---- undefined opcode -----------------------------------------------------------

TEST(UndefinedOpcode, StopsTheCoreAndRecordsWhere) {
  Board b;
  b.Load({0x00, 0x04, 0xA5, 0x04});
  EXPECT_EQ(RunFor(b.core, 1000), 2u);
  EXPECT_TRUE(b.core.stopped);
  EXPECT_EQ(b.core.stopPc, 0x0002);
  EXPECT_EQ(b.core.pc, 0x0002);
  EXPECT_EQ(b.core.instructions, 2u);
  EXPECT_EQ(b.Dir(kACC), 1);
  EXPECT_EQ(RunFor(b.core, 1000), 0u);
  EXPECT_EQ(Step(b.core), 0);
  Reset(b.core);
  EXPECT_FALSE(b.core.stopped);
  EXPECT_EQ(b.core.pc, 0);
}

// ---- timers ---------------------------------------------------------------------

namespace {

// NOPs everywhere: every instruction is one machine cycle.
void Timers(Board& b, std::uint8_t tmod, std::uint8_t ckcon) {
  WriteDirect(b.core, kTMOD, tmod);
  WriteDirect(b.core, kCKCON, ckcon);
}

}  // namespace

TEST(Timers, Mode1CountsEveryThirdCycleUnlessT0mIsSet) {
  Board b;
  Timers(b, 0x01, 0x01);
  WriteDirect(b.core, kTH0, 0xFF);
  WriteDirect(b.core, kTL0, 0xFE);
  WriteDirect(b.core, kTCON, 0x10);  // TR0
  RunFor(b.core, 5);
  EXPECT_EQ(b.Dir(kTL0), 0xFF);
  EXPECT_EQ(b.Dir(kTCON) & 0x20, 0);
  RunFor(b.core, 1);
  EXPECT_EQ(b.Dir(kTL0), 0x00);
  EXPECT_EQ(b.Dir(kTH0), 0x00);
  EXPECT_EQ(b.Dir(kTCON) & 0x20, 0x20);  // TF0

  Board f;
  Timers(f, 0x10, 0x10);  // timer 1 mode 1, T1M: one count a cycle
  WriteDirect(f.core, kTH1, 0xFF);
  WriteDirect(f.core, kTL1, 0xFD);
  WriteDirect(f.core, kTCON, 0x40);  // TR1
  RunFor(f.core, 2);
  EXPECT_EQ(f.Dir(kTL1), 0xFF);
  RunFor(f.core, 1);
  EXPECT_EQ(f.Dir(kTCON) & 0x80, 0x80);  // TF1
}

TEST(Timers, Mode0Mode2AndMode3) {
  // Mode 0: 13 bits; TL0's upper three bits stay as they are.
  Board m0;
  Timers(m0, 0x00, 0x08);
  WriteDirect(m0.core, kTH0, 0xFF);
  WriteDirect(m0.core, kTL0, 0xFE);
  WriteDirect(m0.core, kTCON, 0x10);
  RunFor(m0.core, 1);
  EXPECT_EQ(m0.Dir(kTL0), 0xFF);
  RunFor(m0.core, 1);
  EXPECT_EQ(m0.Dir(kTL0), 0xE0);
  EXPECT_EQ(m0.Dir(kTH0), 0x00);
  EXPECT_EQ(m0.Dir(kTCON) & 0x20, 0x20);

  // Mode 2: TL0 reloads from TH0.
  Board m2;
  Timers(m2, 0x02, 0x08);
  WriteDirect(m2.core, kTH0, 0xFD);
  WriteDirect(m2.core, kTL0, 0xFE);
  WriteDirect(m2.core, kTCON, 0x10);
  RunFor(m2.core, 2);
  EXPECT_EQ(m2.Dir(kTL0), 0xFD);
  EXPECT_EQ(m2.Dir(kTCON) & 0x20, 0x20);
  WriteDirect(m2.core, kTCON, 0x10);
  RunFor(m2.core, 3);
  EXPECT_EQ(m2.Dir(kTL0), 0xFD);
  EXPECT_EQ(m2.Dir(kTCON) & 0x20, 0x20);

  // Mode 3: TL0 runs on TR0 and sets TF0, TH0 runs on TR1 and sets TF1;
  // timer 1 keeps counting but raises no flag.
  Board m3;
  Timers(m3, 0x13, 0x18);
  WriteDirect(m3.core, kTL0, 0xFF);
  WriteDirect(m3.core, kTH0, 0xFE);
  WriteDirect(m3.core, kTL1, 0xFF);
  WriteDirect(m3.core, kTH1, 0xFF);
  WriteDirect(m3.core, kTCON, 0x40);  // TR1 only
  RunFor(m3.core, 1);
  EXPECT_EQ(m3.Dir(kTL0), 0xFF);  // TR0 off
  EXPECT_EQ(m3.Dir(kTH0), 0xFF);
  EXPECT_EQ(m3.Dir(kTL1), 0x00);  // timer 1 wrapped without a flag
  EXPECT_EQ(m3.Dir(kTCON) & 0xA0, 0);
  RunFor(m3.core, 1);
  EXPECT_EQ(m3.Dir(kTH0), 0x00);
  EXPECT_EQ(m3.Dir(kTCON) & 0xA0, 0x80);  // TF1 from TH0
  WriteDirect(m3.core, kTCON, 0x10);      // TR0 only
  RunFor(m3.core, 1);
  EXPECT_EQ(m3.Dir(kTL0), 0x00);
  EXPECT_EQ(m3.Dir(kTCON) & 0x20, 0x20);
}

// The timers counted one count at a time by the data sheet's rules, against
// the core, over random modes, clocks, reload values and instruction lengths
// (the core adds each instruction's counts at once).
TEST(Timers, CountsAddedAtOnceMatchCountingOneByOne) {
  std::mt19937 rng(51);
  for (int round = 0; round < 400; ++round) {
    Board b;
    // Instructions of 1, 2 and 3..9 cycles: NOP, SJMP, MOVX with a stretch.
    const std::uint8_t program[] = {0x00, 0x80, 0x00, 0xE0, 0x00, 0x80, 0xF9};  // NOP; SJMP +0; MOVX; NOP; SJMP 0
    std::copy(std::begin(program), std::end(program), b.ram.begin());
    const std::uint8_t tmod = static_cast<std::uint8_t>(rng() & 0x33);
    const std::uint8_t ckcon = static_cast<std::uint8_t>(rng() & 0x1F);
    std::uint8_t tl0 = static_cast<std::uint8_t>(rng()), th0 = static_cast<std::uint8_t>(rng() | 0xF0);
    std::uint8_t tl1 = static_cast<std::uint8_t>(rng()), th1 = static_cast<std::uint8_t>(rng() | 0xF0);
    if (rng() % 2) th0 = 0xFF, tl0 = 0xFE;  // a reload value that wraps at every count
    const std::uint8_t tcon = static_cast<std::uint8_t>(rng() & 0x50);
    WriteDirect(b.core, kTMOD, tmod);
    WriteDirect(b.core, kCKCON, ckcon);
    WriteDirect(b.core, kTL0, tl0);
    WriteDirect(b.core, kTH0, th0);
    WriteDirect(b.core, kTL1, tl1);
    WriteDirect(b.core, kTH1, th1);
    WriteDirect(b.core, kTCON, tcon);
    bool tf0 = false, tf1 = false;
    int phase[2] = {0, 0};
    // One count of a timer by mode: 0 13 bits, 1 16 bits, 2 8 bits reloaded from TH, 3 split.
    auto count = [&](std::uint8_t& tl, std::uint8_t& th, int mode, bool& tf, bool flag) {
      if (mode == 0) {
        tl = static_cast<std::uint8_t>((tl & 0xE0) | ((tl + 1) & 0x1F));
        if ((tl & 0x1F) == 0 && ++th == 0 && flag) tf = true;
      } else if (mode == 1) {
        if (++tl == 0 && ++th == 0 && flag) tf = true;
      } else if (mode == 2) {
        if (++tl == 0) {
          tl = th;
          if (flag) tf = true;
        }
      }
    };
    for (int step = 0; step < 200; ++step) {
      const int cycles = Step(b.core);
      for (int t = 0; t < 2; ++t) {
        const bool fast = ckcon & (t ? 0x10 : 0x08);
        int n = cycles;
        if (!fast) {
          n = (phase[t] + cycles) / 3;
          phase[t] = (phase[t] + cycles) % 3;
        }
        const int mode0 = tmod & 3, mode1 = (tmod >> 4) & 3;
        for (int i = 0; i < n; ++i) {
          if (t == 0) {
            if (tcon & 0x10) {
              if (mode0 == 3) {
                if (++tl0 == 0) tf0 = true;
              } else {
                count(tl0, th0, mode0, tf0, true);
              }
            }
            if (mode0 == 3 && (tcon & 0x40) && ++th0 == 0) tf1 = true;
          } else if (mode0 == 3 ? mode1 != 3 : (tcon & 0x40) && mode1 != 3) {
            count(tl1, th1, mode1, tf1, mode0 != 3);
          }
        }
      }
      ASSERT_EQ(b.Dir(kTL0), tl0) << "round " << round << " step " << step;
      ASSERT_EQ(b.Dir(kTH0), th0) << "round " << round << " step " << step;
      ASSERT_EQ(b.Dir(kTL1), tl1) << "round " << round << " step " << step;
      ASSERT_EQ(b.Dir(kTH1), th1) << "round " << round << " step " << step;
      ASSERT_EQ((b.Dir(kTCON) & 0x20) != 0, tf0) << "round " << round << " step " << step;
      ASSERT_EQ((b.Dir(kTCON) & 0x80) != 0, tf1) << "round " << round << " step " << step;
    }
  }
}

TEST(Timers, GateAndCounterMode) {
  Board b;
  Timers(b, 0x09, 0x08);  // timer 0 mode 1 with GATE
  WriteDirect(b.core, kTCON, 0x10);
  SetIntPin(b.core, 0, false);
  RunFor(b.core, 4);
  EXPECT_EQ(b.Dir(kTL0), 0);
  SetIntPin(b.core, 0, true);
  RunFor(b.core, 4);
  EXPECT_EQ(b.Dir(kTL0), 4);

  Board c;
  Timers(c, 0x50, 0x10);  // timer 1 counter, mode 1
  WriteDirect(c.core, kTCON, 0x40);
  RunFor(c.core, 10);
  EXPECT_EQ(c.Dir(kTL1), 0);
  CountPulse(c.core, 1);
  CountPulse(c.core, 1);
  CountPulse(c.core, 0);  // timer 0 counts cycles: no effect
  EXPECT_EQ(c.Dir(kTL1), 2);
  EXPECT_EQ(c.Dir(kTL0), 0);
}

// Timer 2, the 8052's (TRM 8.4), on NOPs (one cycle each): its three modes
// from T2CON, its clock from CKCON.T2M, and T2EX's capture and reload.
TEST(Timers, Timer2AutoReloadCaptureAndBaudRate) {
  const struct {
    const char* what;
    std::uint8_t t2con, ckcon;
    std::uint16_t start, rcap2;
    int cycles;
    std::uint16_t count;  // TH2:TL2 after the cycles
    std::uint8_t flags;   // TF2 | EXF2 then
  } cases[] = {
      {"auto-reload, T2M: one count a cycle", 0x04, 0x20, 0xFFFE, 0x1234, 1, 0xFFFF, 0x00},
      {"auto-reload: the overflow reloads and sets TF2", 0x04, 0x20, 0xFFFE, 0x1234, 3, 0x1235, 0x80},
      {"auto-reload, CLK/12: one count in three cycles", 0x04, 0x00, 0xFFFE, 0x1234, 5, 0xFFFF, 0x00},
      {"auto-reload, CLK/12, over the overflow", 0x04, 0x00, 0xFFFE, 0x1234, 6, 0x1234, 0x80},
      {"auto-reload, many periods at once", 0x04, 0x20, 0xFFF0, 0xFFF0, 16 + 16 * 5 + 3, 0xFFF3, 0x80},
      {"capture mode: wraps to 0", 0x05, 0x20, 0xFFFF, 0x1234, 2, 0x0001, 0x80},
      {"baud rate (TCLK): two counts a cycle, reloads, no TF2", 0x14, 0x00, 0xFFFC, 0x8000, 3, 0x8002, 0x00},
      {"baud rate (RCLK)", 0x24, 0x00, 0xFFFE, 0x8000, 1, 0x8000, 0x00},
      {"stopped (TR2 = 0)", 0x00, 0x20, 0xFFFE, 0x1234, 10, 0xFFFE, 0x00},
      {"counter mode (C/T2) counts no cycles", 0x06, 0x20, 0xFFFE, 0x1234, 10, 0xFFFE, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    WriteDirect(b.core, kCKCON, c.ckcon);
    WriteDirect(b.core, kRCAP2L, static_cast<std::uint8_t>(c.rcap2));
    WriteDirect(b.core, kRCAP2H, static_cast<std::uint8_t>(c.rcap2 >> 8));
    WriteDirect(b.core, kTL2, static_cast<std::uint8_t>(c.start));
    WriteDirect(b.core, kTH2, static_cast<std::uint8_t>(c.start >> 8));
    WriteDirect(b.core, kT2CON, c.t2con);
    RunFor(b.core, static_cast<std::uint64_t>(c.cycles));
    EXPECT_EQ(b.Dir(kTH2) << 8 | b.Dir(kTL2), c.count);
    EXPECT_EQ(b.Dir(kT2CON) & 0xC0, c.flags);
  }

  // T2 counts falling edges in counter mode; T2EX, with EXEN2, captures or
  // reloads and sets EXF2.
  Board p;
  WriteDirect(p.core, kT2CON, 0x06);  // TR2, C/T2
  CountPulse(p.core, 2);
  CountPulse(p.core, 2);
  EXPECT_EQ(p.Dir(kTL2), 2);
  WriteDirect(p.core, kT2CON, 0x07);  // capture mode, EXEN2 off
  Timer2ExEdge(p.core);
  EXPECT_EQ(p.Dir(kT2CON) & 0x40, 0) << "EXEN2 off";
  WriteDirect(p.core, kT2CON, 0x0F);  // EXEN2
  Timer2ExEdge(p.core);
  EXPECT_EQ(p.Dir(kRCAP2L), 2) << "captured";
  EXPECT_EQ(p.Dir(kT2CON) & 0x40, 0x40);
  WriteDirect(p.core, kT2CON, 0x0E);  // auto-reload, EXEN2
  WriteDirect(p.core, kRCAP2L, 0x77);
  Timer2ExEdge(p.core);
  EXPECT_EQ(p.Dir(kTL2), 0x77) << "reloaded";
}

// ---- interrupts ---------------------------------------------------------------------

TEST(Interrupts, TimerOverflowVectorsAndRetiReturns) {
  Board b;
  b.Load({0x80, 0xFE});              // main: SJMP $
  b.Load({0x05, 0x30, 0x32}, 0x0B);  // INC 0x30; RETI
  Timers(b, 0x02, 0x08);             // mode 2, one count a cycle
  WriteDirect(b.core, kTH0, 0x00);   // 256 cycles a period
  WriteDirect(b.core, kIE, 0x82);    // EA, ET0
  WriteDirect(b.core, kTCON, 0x10);
  RunFor(b.core, 256 * 10 + 100);
  EXPECT_EQ(b.core.iram[0x30], 10);
  EXPECT_EQ(b.Dir(kSP), 0x07);
  EXPECT_EQ(b.core.inService, 0);
}

// Timer 2 requests vector 0x2B with TF2 or EXF2 (ET2 = IE.5); the hardware
// clears neither, so the handler must.
TEST(Interrupts, Timer2VectorsAndItsFlagsStayUntilTheHandlerClearsThem) {
  Board b;
  b.Load({0x80, 0xFE});                    // main: SJMP $
  b.Load({0x05, 0x30, 0xC2, 0xCF, 0x32}, 0x2B);  // INC 0x30; CLR TF2; RETI
  WriteDirect(b.core, kCKCON, 0x20);        // T2M: one count a cycle
  WriteDirect(b.core, kRCAP2H, 0xFF);       // 256 cycles a period
  WriteDirect(b.core, kTH2, 0xFF);
  WriteDirect(b.core, kIE, 0xA0);           // EA, ET2
  WriteDirect(b.core, kT2CON, 0x04);        // TR2
  RunFor(b.core, 256 * 10 + 100);
  EXPECT_EQ(b.core.iram[0x30], 10);
  EXPECT_EQ(b.core.inService, 0);

  Board s;  // a handler that leaves TF2 set is entered again and again
  s.Load({0x80, 0xFE});
  s.Load({0x05, 0x30, 0x32}, 0x2B);  // INC 0x30; RETI
  WriteDirect(s.core, kT2CON, 0x80);  // TF2 already set, timer stopped
  WriteDirect(s.core, kIE, 0xA0);
  RunFor(s.core, 200);
  EXPECT_GT(s.core.iram[0x30], 5);
}

TEST(Interrupts, HighPriorityPreemptsLowAndLowWaitsForReti) {
  Board b;
  b.Load({0x80, 0xFE});
  b.Load({0x78, 0x01, 0xD2, 0x8B, 0x00, 0x32}, 0x0B);  // T0: MOV R0,#1; SETB IE1; NOP; RETI
  b.Load({0x79, 0x02, 0x32}, 0x13);                    // INT1: MOV R1,#2; RETI
  b.Load({0x7A, 0x03, 0x32}, 0x1B);                    // T1: MOV R2,#3; RETI
  WriteDirect(b.core, kIE, 0x8E);                      // EA, ET0, EX1, ET1
  WriteDirect(b.core, kIP, 0x04);                      // INT1 high
  WriteDirect(b.core, kTCON, 0x25);                    // TF0, IT0, IT1
  b.Steps(3);  // hold after the IE/IP writes is over; enter T0, MOV R0
  EXPECT_EQ(b.core.pc, 0x000D);
  EXPECT_EQ(b.core.inService, 1);
  WriteDirect(b.core, kTCON, static_cast<std::uint8_t>(b.Dir(kTCON) | 0x80));  // TF1: same level, waits
  b.Steps(1);  // SETB IE1
  b.Steps(1);  // high priority: enter INT1 at once
  EXPECT_EQ(b.core.pc, 0x0013);
  EXPECT_EQ(b.core.inService, 3);
  EXPECT_EQ(b.Dir(kTCON) & 0x08, 0);  // edge-triggered flag cleared on entry
  b.Steps(2);                          // MOV R1; RETI
  EXPECT_EQ(b.core.pc, 0x000F);
  b.Steps(2);  // NOP; RETI back to main
  EXPECT_EQ(b.core.inService, 0);
  b.Steps(2);  // one main instruction after RETI, then T1
  EXPECT_EQ(b.core.pc, 0x001B);
  b.Steps(2);
  EXPECT_EQ(b.core.iram[0], 1);
  EXPECT_EQ(b.core.iram[1], 2);
  EXPECT_EQ(b.core.iram[2], 3);
  EXPECT_EQ(b.Dir(kSP), 0x07);
}

TEST(Interrupts, ExternalPinsEdgeAndLevel) {
  Board b;
  b.Load({0x80, 0xFE});
  b.Load({0x05, 0x30, 0x32}, 0x03);  // INC 0x30; RETI
  WriteDirect(b.core, kIE, 0x81);
  WriteDirect(b.core, kTCON, 0x01);  // IT0: falling edge
  RunFor(b.core, 50);
  SetIntPin(b.core, 0, false);
  RunFor(b.core, 50);
  EXPECT_EQ(b.core.iram[0x30], 1);  // one edge, one entry, though the pin stays low
  SetIntPin(b.core, 0, true);
  WriteDirect(b.core, kTCON, 0x00);  // level
  RunFor(b.core, 50);
  EXPECT_EQ(b.core.iram[0x30], 1);
  SetIntPin(b.core, 0, false);
  RunFor(b.core, 60);
  EXPECT_GT(b.core.iram[0x30], 3);  // re-entered while the pin is low
  std::uint8_t n = b.core.iram[0x30];
  SetIntPin(b.core, 0, true);
  RunFor(b.core, 60);
  EXPECT_LE(b.core.iram[0x30], n + 1);
}

TEST(Interrupts, IdleWaitsForAnInterruptAndUsbInterruptUsesEie) {
  Board b;
  b.Load({0x43, 0x87, 0x01, 0x04, 0x80, 0xFA});  // ORL PCON,#1; INC A; SJMP back to ORL
  b.Load({0x05, 0x30, 0x53, 0x91, 0xEF, 0x32}, 0x43);  // INC 0x30; ANL EXIF,#0xEF; RETI
  WriteDirect(b.core, kIE, 0x80);
  WriteDirect(b.core, kEIE, 0x01);  // INT2 (USB)
  b.Steps(1);
  EXPECT_TRUE(b.core.idle);
  std::uint64_t before = b.core.instructions;
  EXPECT_EQ(RunFor(b.core, 1000), 1000u);
  EXPECT_EQ(b.core.instructions, before);
  RaiseExternal(b.core, 2);
  EXPECT_EQ(b.Dir(kEXIF) & 0x10, 0x10);
  RunFor(b.core, 20);  // entry 4, handler 2 + 3 + 4, INC A 1, SJMP 3, ORL PCON 3
  EXPECT_EQ(b.Dir(kPCON) & 0x01, 0x01);
  EXPECT_EQ(b.core.iram[0x30], 1);
  EXPECT_EQ(b.Dir(kACC), 1);
  EXPECT_TRUE(b.core.idle);
  EXPECT_EQ(b.Dir(kEXIF) & 0x10, 0);  // cleared by the handler, not by the core
}

TEST(Interrupts, WritesToIeHoldInterruptsForOneInstruction) {
  Board b;
  b.Load({0x75, 0xA8, 0x82, 0x04, 0x04, 0x04});  // MOV IE,#0x82; INC A x3
  b.Load({0x32}, 0x0B);
  WriteDirect(b.core, kTCON, 0x20);  // TF0 pending
  b.Steps(2);                        // MOV IE; INC A runs before the vector
  EXPECT_EQ(b.Dir(kACC), 1);
  b.Steps(1);
  EXPECT_EQ(b.core.pc, 0x000B);
}
