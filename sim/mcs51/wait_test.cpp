// Waits Run passes over must leave the core exactly where step-by-step
// simulation does: the same programs run in two cores, one through Run (its
// fast path, timers counted in arrears, waits passed over) and one a Step at a
// time, through the same sequence of budgets, and the whole state must agree
// after every call.
//
// The programs are seeded random loops over a small bus: a register that
// changes at a set cycle and says so (steady until then), one that changes
// every cycle, and one that takes writes; timers in every mode, each clock,
// with and without their interrupts; handlers that set flags the loops wait
// for; idle mode, left when a timer's interrupt comes.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/mcs51/mcs51.h"
#include "sim/mcs51/testing/core_state.h"
#include "sim/mcs51/testing/test_bus.h"

using namespace usblab::mcs51;

namespace {

constexpr std::uint16_t kSteadyReg = 0x7F00;    // 0 before `changeAt`, 1 from then on
constexpr std::uint16_t kMovingReg = 0x7F01;    // the low byte of the cycle count
constexpr std::uint16_t kWrittenReg = 0x7F02;   // takes writes

struct Machine : usblab::mcs51::testing::TestBus {
  std::uint64_t changeAt = 0;

  explicit Machine(const std::vector<std::uint8_t>& image, std::uint64_t change, bool skip)
      : changeAt(change) {
    std::copy(image.begin(), image.end(), ram.begin());
    readX = [this](std::uint16_t a) -> std::uint8_t {
      if (a == kSteadyReg) return core.cycles >= changeAt ? 1 : 0;
      if (a == kMovingReg) return static_cast<std::uint8_t>(core.cycles);
      return 0xFF;
    };
    steadyX = [this](std::uint16_t a) -> std::uint64_t {
      if (a == kMovingReg) return 0;
      if (a == kSteadyReg && core.cycles < changeAt) return changeAt;
      return ~std::uint64_t{0};
    };
    core.skipWaits = skip;
  }
  // The bytes written to kWrittenReg, in order.
  std::vector<std::uint8_t> Written() const {
    std::vector<std::uint8_t> bytes;
    for (const auto& [a, v] : extWrites)
      if (a == kWrittenReg) bytes.push_back(v);
    return bytes;
  }
};

// What Run(c, budget) does, one Step at a time.
std::uint64_t StepFor(Core& c, std::uint64_t budget) {
  std::uint64_t used = 0;
  while (used < budget && !c.stopped) used += static_cast<std::uint64_t>(Step(c));
  return used;
}

// Differences between two machines' states, empty when none.
std::string Compare(const Machine& a, const Machine& b) {
  std::string out = usblab::mcs51::testing::CoreDifferences(a.core, b.core);
  if (a.ram != b.ram) out += " ram";
  if (a.Written() != b.Written()) out += " written";
  return out;
}

// A loop the main program may wait in; `exit` code follows each.
struct Piece {
  const char* what;
  std::vector<std::uint8_t> code;
  bool final = false;  // never left: only at the end
};

std::vector<Piece> Pieces() {
  return {
      {"JNB TF0,$; CLR TF0", {0x30, 0x8D, 0xFD, 0xC2, 0x8D}},
      {"JNB TF1,$; CLR TF1", {0x30, 0x8F, 0xFD, 0xC2, 0x8F}},
      {"wait for the handler's flag 0x30", {0xE5, 0x30, 0x60, 0xFC, 0x75, 0x30, 0x00}},
      {"poll the steady register", {0x90, 0x7F, 0x00, 0xE0, 0x60, 0xFD}},
      {"poll the moving register for 0x80", {0x90, 0x7F, 0x01, 0xE0, 0xB4, 0x80, 0xFC}},
      {"read TL0 until it is 0x10", {0xE5, 0x8A, 0xB4, 0x10, 0xFB}},
      {"DJNZ R2,$", {0x7A, 0x40, 0xDA, 0xFE}},
      {"a pass that writes the same values", {0x78, 0x05, 0xE8, 0xF5, 0x31, 0x30, 0x8D, 0xF8, 0xC2, 0x8D}},
      {"a pass that writes the bus", {0x90, 0x7F, 0x02, 0xF0, 0x30, 0x8D, 0xFC, 0xC2, 0x8D}},
      {"a pass that writes RAM", {0x90, 0x10, 0x00, 0xF0, 0x30, 0x8D, 0xFC, 0xC2, 0x8D}},
      {"idle until an interrupt", {0x43, 0x87, 0x01}},
      {"SJMP $", {0x80, 0xFE}, true},
      {"a pure loop of three instructions", {0x00, 0xE8, 0x80, 0xFC}, true},
  };
}

// main at 0x0100: timers and interrupts as the seed says, then waits.
std::vector<std::uint8_t> RandomProgram(std::mt19937& rng, std::string& description) {
  std::vector<std::uint8_t> image(0x0400, 0x00);
  auto at = [&](std::size_t address, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(address));
  };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  at(0x0000, {0x02, 0x01, 0x00});                    // LJMP main
  at(0x000B, {0x05, 0x33, 0x75, 0x30, 0x01, 0x32});  // timer 0: INC 0x33; MOV 0x30,#1; RETI
  if (pick(2))
    at(0x001B, {0x05, 0x34, 0x75, 0x30, 0x01, 0x32});  // timer 1: INC 0x34; MOV 0x30,#1; RETI
  else
    at(0x001B, {0x32});  // timer 1: RETI alone, which leaves nothing behind after its first time
  const std::uint8_t tmod = static_cast<std::uint8_t>(pick(4) | pick(3) << 4);
  const std::uint8_t ckcon = static_cast<std::uint8_t>((pick(4) << 3) | pick(3));
  const std::uint8_t ie =  // EA with ET0 and ET1, or nothing
      static_cast<std::uint8_t>(pick(2) ? 0x80 | (pick(2) ? 0x02 : 0) | (pick(2) ? 0x08 : 0) : 0);
  const std::uint8_t tcon = static_cast<std::uint8_t>((pick(2) ? 0x10 : 0) | (pick(2) ? 0x40 : 0));
  std::vector<std::uint8_t> main = {
      0x75, 0x89, tmod,                                               // MOV TMOD
      0x75, 0x8E, ckcon,                                              // MOV CKCON
      0x75, 0x8A, static_cast<std::uint8_t>(rng()), 0x75, 0x8C, static_cast<std::uint8_t>(rng()),
      0x75, 0x8B, static_cast<std::uint8_t>(rng()), 0x75, 0x8D, static_cast<std::uint8_t>(rng()),
      0x75, 0xA8, ie,                                                 // MOV IE
      0x75, 0x88, tcon,                                               // MOV TCON
  };
  std::ostringstream d;
  d << "TMOD " << int(tmod) << " CKCON " << int(ckcon) << " IE " << int(ie) << " TCON "
    << int(tcon) << ":";
  const auto pieces = Pieces();
  for (int n = pick(5) + 1; n > 0; --n) {
    const Piece& p = pieces[static_cast<std::size_t>(pick(static_cast<int>(pieces.size()) - 2))];
    main.insert(main.end(), p.code.begin(), p.code.end());
    d << " [" << p.what << "]";
  }
  const Piece& last = pieces[pieces.size() - 1 - static_cast<std::size_t>(pick(2))];
  main.insert(main.end(), last.code.begin(), last.code.end());
  d << " [" << last.what << "]";
  std::copy(main.begin(), main.end(), image.begin() + 0x0100);
  description = d.str();
  return image;
}

TEST(WaitSkipping, RandomLoopsEndWhereStepByStepDoes) {
  std::mt19937 rng(2026);
  std::uint64_t skipped = 0, total = 0;
  for (int program = 0; program < 300; ++program) {
    std::string description;
    const auto image = RandomProgram(rng, description);
    const std::uint64_t changeAt = 2000 + rng() % 200000;
    Machine on(image, changeAt, true), off(image, changeAt, false);
    std::mt19937 budgets(static_cast<unsigned>(program));
    while (off.core.cycles < 400'000) {
      const std::uint64_t budget = 1 + budgets() % (budgets() % 2 ? 200 : 20000);
      const std::uint64_t usedOn = usblab::mcs51::Run(on.core, budget), usedOff = StepFor(off.core, budget);
      ASSERT_EQ(usedOn, usedOff) << "program " << program << ": " << description;
      const std::string diff = Compare(on, off);
      ASSERT_EQ(diff, "") << "program " << program << " at cycle " << off.core.cycles << ": "
                          << description;
    }
    EXPECT_EQ(off.core.skippedCycles, 0u);
    skipped += on.core.skippedCycles;
    total += on.core.cycles;
  }
  // The comparison means something only if the waits were passed over.
  EXPECT_GT(skipped, total / 4) << "cycles passed over: " << skipped << " of " << total;
}

TEST(WaitSkipping, WhatIsAndIsNotAWait) {
  // Each loop alone after a set-up, timer 0 in mode 1 on CLK/12 with its
  // interrupt off: passed over, or stepped through.
  const struct {
    const char* what;
    std::vector<std::uint8_t> loop;
    bool wait;
  } cases[] = {
      {"JNB TF0,$", {0x30, 0x8D, 0xFD}, true},
      {"SJMP $", {0x80, 0xFE}, true},
      {"poll the steady register", {0x90, 0x7F, 0x00, 0xE0, 0x60, 0xFD}, true},
      {"poll the moving register", {0x90, 0x7F, 0x01, 0xE0, 0x60, 0xFD}, false},
      {"read TL0", {0xE5, 0x8A, 0x70, 0xFC}, false},
      {"count down R2", {0xDA, 0xFE, 0x80, 0xFC}, false},
      {"write the bus", {0x90, 0x7F, 0x02, 0xF0, 0x80, 0xFD}, false},
      {"write RAM", {0x90, 0x10, 0x00, 0xF0, 0x80, 0xFD}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> image = {0x75, 0x89, 0x01, 0x75, 0x88, 0x10};  // TMOD 1; TR0
    image.insert(image.end(), c.loop.begin(), c.loop.end());
    Machine m(image, ~std::uint64_t{0}, true);
    usblab::mcs51::Run(m.core, 300'000);
    EXPECT_EQ(m.core.skippedCycles > 150'000, c.wait) << c.what << ": " << m.core.skippedCycles;
  }
}

TEST(WaitSkipping, AWaitEndsAtTheTimerOverflowAndTheSteadyRegistersChange) {
  // JNB TF0,$ with TL0/TH0 = 0xFFF0 on CLK/12: 16 counts, 48 cycles, then the flag.
  Machine m({0x75, 0x89, 0x01, 0x75, 0x8A, 0xF0, 0x75, 0x8C, 0xFF, 0x75, 0x88, 0x10,
             0x30, 0x8D, 0xFD, 0x05, 0x40, 0x80, 0xFE},
            ~std::uint64_t{0}, true);
  Machine off({0x75, 0x89, 0x01, 0x75, 0x8A, 0xF0, 0x75, 0x8C, 0xFF, 0x75, 0x88, 0x10,
               0x30, 0x8D, 0xFD, 0x05, 0x40, 0x80, 0xFE},
              ~std::uint64_t{0}, false);
  usblab::mcs51::Run(m.core, 1000);
  StepFor(off.core, 1000);
  EXPECT_EQ(m.core.iram[0x40], 1) << "left the wait at the overflow";
  EXPECT_EQ(Compare(m, off), "");
  // The steady register changes at cycle 5000: the poll ends there, not at the budget's end.
  const std::vector<std::uint8_t> poll = {0x90, 0x7F, 0x00, 0xE0, 0x60, 0xFD, 0x05, 0x40, 0x80, 0xFE};
  Machine p(poll, 5000, true), q(poll, 5000, false);
  usblab::mcs51::Run(p.core, 100'000);
  StepFor(q.core, 100'000);
  EXPECT_GT(p.core.skippedCycles, 4000u);
  EXPECT_EQ(p.core.iram[0x40], 1);
  EXPECT_EQ(Compare(p, q), "");
}

}  // namespace
