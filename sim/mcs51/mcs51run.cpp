// mcs51run: runs an 8051 image (Intel HEX) in the board's core and prints
// its state, for people who write firmware for the kit.
//
//   mcs51run image.ihx [--until ADDR] [--max N] [--dump iram:LO-HI]
//            [--dump xram:LO-HI] [--dump sfr:LO-HI] [--dump code:LO-HI]
//
// The image goes into an 8 KiB RAM from address 0, which is both code and
// MOVX data as on the chip; MOVX above it reaches a plain 64 KiB memory. The
// run ends when PC reaches --until, after --max instructions (default
// 1000000) or 16 times as many machine cycles (an idle core runs no
// instructions), at an undefined opcode, or when the image enters power-down.
//
// A byte the image writes to SBUF0 or SBUF1 goes to standard output at once,
// and TI is set at once: a serial port with no baud rate to wait for, so an
// image that prints through putchar shows its text here (the board paces it
// as the manual says, sim/chip/serial_port.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/mcs51/ihex.h"
#include "sim/mcs51/mcs51.h"

using namespace usblab::mcs51;

namespace {

struct Memory {
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(8192);
  std::vector<std::uint8_t> ext = std::vector<std::uint8_t>(65536);
  Core* core = nullptr;  // for the serial ports' flags
};

std::uint8_t ReadExt(void* ctx, std::uint16_t a) { return static_cast<Memory*>(ctx)->ext[a]; }
void WriteExt(void* ctx, std::uint16_t a, std::uint8_t v) { static_cast<Memory*>(ctx)->ext[a] = v; }

struct Dump {
  std::string space;
  unsigned lo = 0, hi = 0;
};

int Usage(const char* why) {
  std::fprintf(stderr, "mcs51run: %s\n", why);
  std::fprintf(stderr,
               "usage: mcs51run image.ihx [--until ADDR] [--max N] [--dump SPACE:LO-HI]...\n"
               "       SPACE is iram, sfr, xram or code\n");
  return 2;
}

// A whole number written plainly: digits (hex with 0x), no sign, no blank,
// and within range ("-1" is no count of instructions).
constexpr unsigned long long kMostInstructions = 1'000'000'000'000'000ULL;

bool ParseNumber(const std::string& s, unsigned long long& v) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtoull(s.c_str(), &end, 0);
  return end && *end == '\0' && errno == 0;
}

bool ParseDump(const std::string& arg, Dump& d) {
  auto colon = arg.find(':');
  auto dash = arg.find('-', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || dash == std::string::npos) return false;
  d.space = arg.substr(0, colon);
  unsigned long long lo, hi;
  if (!ParseNumber(arg.substr(colon + 1, dash - colon - 1), lo) || !ParseNumber(arg.substr(dash + 1), hi)) {
    return false;
  }
  unsigned long long top = d.space == "iram" ? 0xFF : d.space == "sfr" ? 0xFF : 0xFFFF;
  if (d.space != "iram" && d.space != "sfr" && d.space != "xram" && d.space != "code") return false;
  if (lo > hi || hi > top || (d.space == "sfr" && lo < 0x80)) return false;
  d.lo = static_cast<unsigned>(lo);
  d.hi = static_cast<unsigned>(hi);
  return true;
}

std::uint8_t ByteAt(Core& c, Memory& m, const std::string& space, unsigned a) {
  if (space == "iram") return c.iram[a];
  if (space == "sfr") return ReadDirect(c, static_cast<std::uint8_t>(a));
  return a < m.ram.size() ? m.ram[a] : m.ext[a];  // xram and code: one memory
}

}  // namespace

int main(int argc, char** argv) {
  std::string image;
  bool haveUntil = false;
  unsigned long long until = 0, max = 1000000;
  std::vector<Dump> dumps;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--until" || a == "--max" || a == "--dump") {
      if (i + 1 >= argc) return Usage(("missing value after " + a).c_str());
      std::string v = argv[++i];
      if (a == "--until") {
        if (!ParseNumber(v, until) || until > 0xFFFF) return Usage("bad --until address");
        haveUntil = true;
      } else if (a == "--max") {
        // The idle limit is 16 cycles an instruction of --max: it must fit in 64 bits.
        if (!ParseNumber(v, max) || max > kMostInstructions)
          return Usage("bad --max count (a whole number up to 10^15)");
      } else {
        Dump d;
        if (!ParseDump(v, d)) return Usage(("bad --dump range " + v).c_str());
        dumps.push_back(d);
      }
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (image.empty()) {
      image = a;
    } else {
      return Usage("more than one image");
    }
  }
  if (image.empty()) return Usage("no image");

  HexImage hex;
  std::string error;
  if (!LoadHexFile(image, hex, error)) {
    std::fprintf(stderr, "mcs51run: %s: %s\n", image.c_str(), error.c_str());
    return 1;
  }
  Memory mem;
  for (unsigned a = 0; a < hex.end; ++a) {
    if (!hex.used[a]) continue;
    if (a < mem.ram.size()) mem.ram[a] = hex.bytes[a]; else mem.ext[a] = hex.bytes[a];
  }

  Core core;
  core.bus.ram = mem.ram.data();
  core.bus.ramSize = static_cast<std::uint32_t>(mem.ram.size());
  core.bus.ctx = &mem;
  core.bus.readX = ReadExt;
  core.bus.writeX = WriteExt;
  // Plain memory above the RAM: only the program changes it.
  core.bus.steadyX = [](void*, std::uint16_t) { return ~std::uint64_t{0}; };
  mem.core = &core;
  core.bus.writeSfr = [](void* ctx, std::uint8_t sfr, std::uint8_t value) {
    if (sfr != ezusb::sfr::SBUF0 && sfr != ezusb::sfr::SBUF1) return;
    std::fputc(value, stdout);
    SetSerialFlags(*static_cast<Memory*>(ctx)->core, sfr == ezusb::sfr::SBUF1, 0, SCON_TI);
  };
  PowerOn(core);
  if (haveUntil) core.breakAt = static_cast<std::uint32_t>(until);

  // An image in idle mode runs cycles but no instructions: the run also ends
  // after 16 cycles an instruction of --max, more than any instruction takes
  // (9 with the longest MOVX stretch), so it never cuts a working run short.
  // The core runs in budgets of cycles (Run, which passes over waits, and
  // with --until returns as soon as PC gets there): a budget never exceeds
  // the instructions left, since every instruction takes a cycle at least, so
  // the run stops exactly at --max.
  const std::uint64_t maxCycles = max * 16;
  const char* why = "instruction limit";
  while (true) {
    if (haveUntil && core.pc == until) {
      why = "reached --until";
      break;
    }
    if (core.instructions >= max) break;
    if (core.cycles >= maxCycles) {
      why = "cycle limit (the core sat idle)";
      break;
    }
    const std::uint64_t budget = std::min<std::uint64_t>(max - core.instructions, maxCycles - core.cycles);
    const std::uint64_t used = Run(core, budget);
    if (core.powerDown) {
      why = "power-down (PCON.1): the oscillator stops until a reset";
      break;
    }
    if (used == 0 && core.stopped) {
      why = "undefined opcode";
      break;
    }
  }

  std::printf("stop: %s\n", why);
  if (core.stopped && !core.powerDown) std::printf("undefined opcode 0xA5 at 0x%04X\n", core.stopPc);
  std::printf("PC=%04X A=%02X B=%02X PSW=%02X SP=%02X DPTR=%04X DPTR1=%04X DPS=%02X\n", core.pc,
              ReadDirect(core, kACC), ReadDirect(core, kB), Psw(core), ReadDirect(core, kSP),
              ReadDirect(core, kDPH) << 8 | ReadDirect(core, kDPL),
              ReadDirect(core, kDPH1) << 8 | ReadDirect(core, kDPL1), ReadDirect(core, kDPS));
  int bank = Psw(core) & 0x18;
  std::printf("R0-R7 (bank %d):", bank >> 3);
  for (int r = 0; r < 8; ++r) std::printf(" %02X", core.iram[bank + r]);
  std::printf("\ninstructions=%llu cycles=%llu\n", static_cast<unsigned long long>(core.instructions),
              static_cast<unsigned long long>(core.cycles));
  for (const Dump& d : dumps) {
    std::printf("%s:\n", d.space.c_str());
    int width = d.space == "iram" || d.space == "sfr" ? 2 : 4;
    for (unsigned row = d.lo & ~15u; row <= d.hi; row += 16) {
      std::printf("%0*X:", width, row);
      for (unsigned a = row; a < row + 16; ++a) {
        if (a < d.lo || a > d.hi) std::printf("   ");
        else std::printf(" %02X", ByteAt(core, mem, d.space, a));
      }
      std::printf("\n");
    }
  }
  return 0;
}
