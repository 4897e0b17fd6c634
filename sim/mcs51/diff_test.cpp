// The core against the reference simulator s51 (package sdcc-ucsim).
//
// Programs come from two places: hand-written assembler sources, one per
// instruction group (difftest/*.asm, assembled here with sdas8051 and sdld),
// and seeded random instruction streams generated below. Each program runs in
// the core until it reaches its closing `sjmp .`; s51 then runs it for the same
// number of instructions, and both must agree on PC, internal RAM, the SFRs
// both model and the external RAM window 0x2000-0x2FFF.
// Each program also runs through Run: its fast path must leave the core where
// stepping did.
//
// Where the two differ by design the programs stay clear: s51 models the
// classic core, so MOVX @Ri takes its page from P2 (programs set P2 and MPAGE
// alike), code and MOVX data are separate memories there (programs keep MOVX
// inside the window, above this chip's 8 KiB RAM), its timers count in 12-clock
// cycles (timers stay stopped: timer 2's registers, bits and interrupt are
// compared, its counting is checked in core_test) and it mishandles bank switches by bit writes to
// RS0/RS1 (none here; core_test checks them by hand).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/mcs51/ihex.h"
#include "sim/mcs51/mcs51.h"
#include "sim/mcs51/testing/test_bus.h"

namespace fs = std::filesystem;
using namespace usblab::mcs51;

namespace {

constexpr std::uint16_t kWindow = 0x2000;  // external RAM compared
constexpr std::size_t kWindowSize = 0x1000;
constexpr std::uint64_t kMaxInstructions = 20'000'000;

// SFRs both simulators model, with the bits to compare (IP.7 reads 1 on this chip).
const std::vector<std::pair<std::uint8_t, std::uint8_t>> kComparedSfrs = {
    {0x80, 0xFF}, {0x81, 0xFF}, {0x82, 0xFF}, {0x83, 0xFF}, {0x88, 0xFF}, {0x89, 0xFF},
    {0x8A, 0xFF}, {0x8B, 0xFF}, {0x8C, 0xFF}, {0x8D, 0xFF}, {0x90, 0xFF}, {0xA0, 0xFF},
    {0xA8, 0xFF}, {0xB0, 0xFF}, {0xB8, 0x7F}, {0xD0, 0xFF}, {0xE0, 0xFF}, {0xF0, 0xFF},
    // timer 2 (T2CON, RCAP2L/H, TL2/TH2), which s51 has with -t 8052
    {0xC8, 0xFF}, {0xCA, 0xFF}, {0xCB, 0xFF}, {0xCC, 0xFF}, {0xCD, 0xFF},
};

struct State {
  std::uint16_t pc = 0;
  std::array<std::uint8_t, 256> iram{};
  std::array<std::uint8_t, 128> sfr{};
  std::vector<std::uint8_t> xram = std::vector<std::uint8_t>(kWindowSize);
};

struct Program {
  std::string name;
  std::vector<std::uint8_t> code;  // from address 0
  std::array<std::uint8_t, 256> iram{};
  std::vector<std::uint8_t> xram = std::vector<std::uint8_t>(kWindowSize);
  std::uint64_t steps = 0;
  State ours;
};

std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

bool HaveTool(const std::string& tool) {
  int rc = 0;
  Shell("command -v " + tool + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

// ---- the core side -----------------------------------------------------------

using TestBoard = usblab::mcs51::testing::TestBus;

bool AtEnd(const TestBoard& b, std::uint16_t pc) {
  return pc + 1 < 8192 && b.ram[pc] == 0x80 && b.ram[pc + 1] == 0xFE;
}

// `p` in `board`'s memories and its core, just powered on.
void Load(const Program& p, TestBoard& board) {
  std::copy(p.code.begin(), p.code.end(), board.ram.begin());
  std::copy(p.xram.begin(), p.xram.end(), board.ext.begin() + kWindow);
  std::copy(p.iram.begin(), p.iram.end(), board.core.iram);
}

// Runs `p` in the core to its closing `sjmp .` (or for `limit` instructions);
// records the opcodes executed.
void RunOurs(Program& p, std::array<bool, 256>& opcodes, std::uint64_t limit = kMaxInstructions) {
  TestBoard board;
  ASSERT_LE(p.code.size(), board.ram.size()) << p.name;
  Core& core = board.core;
  Load(p, board);
  std::uint64_t steps = 0;
  while (steps < limit && !AtEnd(board, core.pc)) {
    ASSERT_LT(steps, kMaxInstructions) << p.name << ": never reached its end";
    ASSERT_LT(core.pc, 8192) << p.name << ": ran out of RAM";
    opcodes[board.ram[core.pc]] = true;
    ASSERT_NE(Step(core), 0) << p.name << ": stopped at " << core.pc;
    ++steps;
  }
  p.steps = steps;
  p.ours.pc = core.pc;
  std::copy(core.iram, core.iram + 256, p.ours.iram.begin());
  for (int a = 0x80; a < 0x100; ++a) p.ours.sfr[a - 0x80] = ReadDirect(core, static_cast<std::uint8_t>(a));
  std::copy(board.ext.begin() + kWindow, board.ext.begin() + kWindow + kWindowSize, p.ours.xram.begin());
}

// ---- the s51 side ------------------------------------------------------------

void WriteHex(const fs::path& path, const std::vector<std::uint8_t>& code) {
  std::ofstream(path) << FormatHex(code);
}

std::string SetMemory(const char* space, unsigned base, const std::uint8_t* data, std::size_t n) {
  std::ostringstream s;
  for (std::size_t at = 0; at < n; at += 16) {
    bool zero = true;
    for (std::size_t k = at; k < at + 16 && k < n; ++k) zero = zero && data[k] == 0;
    if (zero) continue;  // filled with zeros beforehand
    s << "set memory " << space << " 0x" << std::hex << base + at;
    for (std::size_t k = at; k < at + 16 && k < n; ++k) s << " 0x" << unsigned(data[k]);
    s << std::dec << "\n";
  }
  return s.str();
}

constexpr int kDumpLines = 16 + 8 + static_cast<int>(kWindowSize / 16);

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool ParseDumpLine(const std::string& line, unsigned& addr, std::vector<std::uint8_t>& bytes) {
  if (line.size() < 3 || line[0] != '0' || line[1] != 'x') return false;
  std::size_t i = 2;
  addr = 0;
  for (; i < line.size() && HexValue(line[i]) >= 0; ++i) addr = addr * 16 + static_cast<unsigned>(HexValue(line[i]));
  if (i == 2) return false;
  for (int k = 0; k < 16; ++k, i += 3) {
    if (i + 2 >= line.size() || line[i] != ' ') return false;
    int hi = HexValue(line[i + 1]), lo = HexValue(line[i + 2]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return i < line.size() && line[i] == ' ';
}

// Runs a batch of programs in one s51 process; returns their final states.
std::vector<State> RunS51(const std::vector<Program*>& batch, const fs::path& dir, int batchNo,
                          std::string& failure) {
  std::ostringstream cmd;
  cmd << "set error stack off\n";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    fs::path hex = dir / ("b" + std::to_string(batchNo) + "_" + std::to_string(i) + ".ihx");
    WriteHex(hex, batch[i]->code);
    cmd << "fill rom 0 0xffff 0\n"
        << "file \"" << hex.string() << "\"\n"
        << "reset\n"
        << "fill iram 0 0xff 0\n"
        << "fill xram 0x2000 0x2fff 0\n"
        << SetMemory("iram", 0, batch[i]->iram.data(), 256)
        << SetMemory("xram", kWindow, batch[i]->xram.data(), kWindowSize)
        << "pc 0\n"
        << "step " << batch[i]->steps << "\n"
        << "dump /h iram 0 0xff 16\n"
        << "dump /h sfr 0x80 0xff 16\n"
        << "dump /h xram 0x2000 0x2fff 16\n";
  }
  cmd << "quit\n";
  fs::path script = dir / ("b" + std::to_string(batchNo) + ".cmd");
  std::ofstream(script) << cmd.str();
  // -C runs the script without echoing it into the output.
  std::string out = Shell("s51 -t 8052 -C '" + script.string() + "' < /dev/null 2>/dev/null");

  std::vector<std::uint16_t> pcs;
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    unsigned addr = 0;
    if (std::sscanf(line.c_str(), "Stop at 0x%x:", &addr) == 1) {
      pcs.push_back(static_cast<std::uint16_t>(addr));
      continue;
    }
    // A dump line: "0xADDR" and sixteen two-digit bytes, then the characters.
    std::vector<std::uint8_t> bytes;
    if (ParseDumpLine(line, addr, bytes)) rows.emplace_back(addr, bytes);
  }
  if (pcs.size() != batch.size() || rows.size() != batch.size() * kDumpLines) {
    failure = "s51 output not understood (" + std::to_string(pcs.size()) + " stops, " +
              std::to_string(rows.size()) + " dump lines); script " + script.string();
    return {};
  }
  std::vector<State> states(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    State& s = states[i];
    s.pc = pcs[i];
    const auto* r = &rows[i * kDumpLines];
    for (int k = 0; k < 16; ++k) std::copy(r[k].second.begin(), r[k].second.end(), s.iram.begin() + 16 * k);
    for (int k = 0; k < 8; ++k) std::copy(r[16 + k].second.begin(), r[16 + k].second.end(), s.sfr.begin() + 16 * k);
    for (std::size_t k = 0; k < kWindowSize / 16; ++k) {
      std::copy(r[24 + k].second.begin(), r[24 + k].second.end(), s.xram.begin() + 16 * k);
    }
  }
  return states;
}

// ---- comparing -----------------------------------------------------------------

std::string Hex(unsigned v, int w = 2) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", w, v);
  return buf;
}

std::vector<std::string> Differences(const Program& p, const State& ref) {
  std::vector<std::string> d;
  const State& o = p.ours;
  if (o.pc != ref.pc) d.push_back("PC " + Hex(o.pc, 4) + " vs " + Hex(ref.pc, 4));
  for (int a = 0; a < 256; ++a) {
    if (o.iram[a] != ref.iram[a]) d.push_back("iram[" + Hex(a) + "] " + Hex(o.iram[a]) + " vs " + Hex(ref.iram[a]));
  }
  for (auto [a, mask] : kComparedSfrs) {
    std::uint8_t x = o.sfr[a - 0x80] & mask, y = ref.sfr[a - 0x80] & mask;
    if (x != y) d.push_back("sfr[" + Hex(a) + "] " + Hex(x) + " vs " + Hex(y));
  }
  for (std::size_t k = 0; k < kWindowSize; ++k) {
    if (o.xram[k] != ref.xram[k]) {
      d.push_back("xram[" + Hex(unsigned(kWindow + k), 4) + "] " + Hex(o.xram[k]) + " vs " + Hex(ref.xram[k]));
    }
  }
  return d;
}

// ---- random instruction streams --------------------------------------------------

// Operand bytes of an opcode: d direct, b bit, i immediate, r relative,
// a 11-bit address, L 16-bit address, D 16-bit immediate.
std::string Operands(std::uint8_t op) {
  if ((op & 0x1F) == 0x01 || (op & 0x1F) == 0x11) return "a";
  switch (op) {
    case 0x02: case 0x12: return "L";
    case 0x90: return "D";
    case 0x10: case 0x20: case 0x30: return "br";
    case 0x40: case 0x50: case 0x60: case 0x70: case 0x80: return "r";
    case 0x72: case 0x82: case 0x92: case 0xA0: case 0xA2: case 0xB0: case 0xB2: case 0xC2: case 0xD2:
      return "b";
    case 0x43: case 0x53: case 0x63: case 0x75: return "di";
    case 0x85: return "dd";
    case 0x24: case 0x34: case 0x44: case 0x54: case 0x64: case 0x74: case 0x94: return "i";
    case 0xB4: return "ir";
    case 0xB5: case 0xD5: return "dr";
    case 0x05: case 0x15: case 0x25: case 0x35: case 0x45: case 0x55: case 0x65: case 0x95: case 0xC5:
    case 0xE5: case 0xF5: case 0x42: case 0x52: case 0x62: case 0xC0: case 0xD0:
      return "d";
    default: break;
  }
  if (op >= 0xB6 && op <= 0xBF) return "ir";
  if (op >= 0xD8 && op <= 0xDF) return "r";
  if (op >= 0x76 && op <= 0x7F) return "i";
  if ((op >= 0x86 && op <= 0x8F) || (op >= 0xA6 && op <= 0xAF)) return "d";
  return "";
}

struct Instr {
  std::vector<std::uint8_t> bytes;
  int fixAt = -1;    // byte holding a branch target
  char fixKind = 0;  // 'r', 'a' or 'L'
  std::size_t target = 0;  // instruction index jumped to
};

constexpr std::uint64_t kPrologueInstructions = 7;

Program RandomProgram(std::mt19937& rng, int index, int count) {
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // PSW is written only by MOV PSW,#data followed by a write of A: s51 keeps a
  // parity bit written to PSW until A changes, the chip never takes it.
  static const std::uint8_t kSfrs[] = {0xE0, 0xF0, 0x81, 0x82, 0x83};
  static const std::uint8_t kSfrBits[] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xF0, 0xF1,
                                          0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xD1, 0xD2, 0xD5, 0xD6, 0xD7};
  auto direct = [&] { return pick(10) < 7 ? static_cast<std::uint8_t>(byte() & 0x7F) : kSfrs[pick(5)]; };
  auto bit = [&] { return pick(10) < 7 ? static_cast<std::uint8_t>(byte() & 0x7F) : kSfrBits[pick(21)]; };

  std::vector<std::uint8_t> allowed;
  for (int op = 0; op < 256; ++op) {
    switch (op) {
      case 0xA5: case 0x22: case 0x32: case 0x73: case 0x93: case 0xE0: case 0xF0: break;
      default: allowed.push_back(static_cast<std::uint8_t>(op));
    }
  }

  std::vector<Instr> list;
  auto plain = [&](std::initializer_list<std::uint8_t> b) { list.push_back(Instr{b}); };
  plain({0x75, 0xA0, 0x20});  // P2 and MPAGE: the page of MOVX @Ri
  plain({0x75, 0x92, 0x20});
  plain({0x75, 0xD0, byte(), 0x74, byte()});
  plain({0x75, 0xF0, byte()});
  plain({0x75, 0x81, byte()});
  plain({0x90, byte(), byte()});
  int body = 0;
  while (body < count) {
    int r = pick(100);
    // Pairs stay together: no jump lands between them.
    if (r < 2) {  // MOVX @DPTR inside the window
      std::uint16_t a = static_cast<std::uint16_t>(kWindow + (rng() % kWindowSize));
      plain({0x90, static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a),
             static_cast<std::uint8_t>(pick(2) ? 0xE0 : 0xF0)});
      body += 2;
      continue;
    }
    if (r < 3) {  // MOVC A,@A+DPTR inside the program
      plain({0x90, 0x00, byte(), 0x93});
      body += 2;
      continue;
    }
    if (r < 5) {  // a new PSW (register bank, flags), then A
      plain({0x75, 0xD0, byte(), 0x74, byte()});
      body += 2;
      continue;
    }
    std::uint8_t op = allowed[static_cast<std::size_t>(pick(static_cast<int>(allowed.size())))];
    Instr in;
    in.bytes.push_back(op);
    for (char k : Operands(op)) {
      switch (k) {
        case 'd': in.bytes.push_back(direct()); break;
        case 'b': in.bytes.push_back(bit()); break;
        case 'i': in.bytes.push_back(byte()); break;
        case 'D': in.bytes.push_back(byte()); in.bytes.push_back(byte()); break;
        case 'r': case 'a':
          in.fixAt = static_cast<int>(in.bytes.size());
          in.fixKind = k;
          in.bytes.push_back(0);
          break;
        case 'L':
          in.fixAt = static_cast<int>(in.bytes.size());
          in.fixKind = 'L';
          in.bytes.push_back(0);
          in.bytes.push_back(0);
          break;
      }
    }
    if (static_cast<int>(in.bytes.size()) != OpcodeLength(op)) {
      ADD_FAILURE() << "operand table disagrees with the core on opcode " << Hex(op);
    }
    in.target = list.size() + 1 + static_cast<std::size_t>(pick(6));
    list.push_back(in);
    ++body;
  }
  plain({0x80, 0xFE});
  std::vector<std::size_t> addr;
  std::size_t at = 0;
  for (const Instr& in : list) {
    addr.push_back(at);
    at += in.bytes.size();
  }
  Program p;
  p.name = "random#" + std::to_string(index);
  for (std::size_t i = 0; i < list.size(); ++i) {
    Instr& in = list[i];
    std::size_t next = addr[i] + in.bytes.size();
    std::size_t t = std::min(in.target, list.size() - 1);
    if (in.fixKind == 'r') {
      if (addr[t] - next > 127) t = i + 1;
      in.bytes[in.fixAt] = static_cast<std::uint8_t>(addr[t] - next);
    } else if (in.fixKind == 'a') {
      if ((addr[t] & 0xF800) != (next & 0xF800)) t = i + 1;
      if ((addr[t] & 0xF800) != (next & 0xF800)) {
        in.bytes = {0x80, 0x00};  // the page ends here: SJMP to the next instruction
      } else {
        in.bytes[0] = static_cast<std::uint8_t>(((addr[t] >> 3) & 0xE0) | (in.bytes[0] & 0x1F));
        in.bytes[1] = static_cast<std::uint8_t>(addr[t]);
      }
    } else if (in.fixKind == 'L') {
      in.bytes[in.fixAt] = static_cast<std::uint8_t>(addr[t] >> 8);
      in.bytes[in.fixAt + 1] = static_cast<std::uint8_t>(addr[t]);
    }
    p.code.insert(p.code.end(), in.bytes.begin(), in.bytes.end());
  }
  for (int k = 0; k < 256; ++k) p.code.push_back(byte());  // what MOVC A,@A+PC may reach
  for (auto& b : p.iram) b = byte();
  for (auto& b : p.xram) b = byte();
  return p;
}

// ---- the group programs ----------------------------------------------------------

bool Assemble(const fs::path& source, const fs::path& dir, std::vector<std::uint8_t>& code, std::string& error) {
  fs::path stem = dir / source.stem();
  int rc = 0;
  std::string log = Shell("sdas8051 -o '" + stem.string() + ".rel' '" + source.string() + "' 2>&1", &rc);
  if (rc != 0) {
    error = "sdas8051 failed on " + source.string() + ":\n" + log;
    return false;
  }
  log = Shell("sdld -i '" + stem.string() + ".ihx' '" + stem.string() + ".rel' 2>&1", &rc);
  if (rc != 0) {
    error = "sdld failed on " + source.string() + ":\n" + log;
    return false;
  }
  HexImage image;
  if (!LoadHexFile(stem.string() + ".ihx", image, error)) return false;
  code.assign(image.bytes.begin(), image.bytes.begin() + image.end);
  return true;
}

// The first instruction after which the core and s51 disagree, found by
// running both for fewer instructions; for the failure message.
std::string FirstDifference(const Program& p, const fs::path& dir) {
  std::uint64_t good = 0, bad = p.steps;
  std::string where;
  while (bad - good > 1) {
    std::uint64_t mid = (good + bad) / 2;
    Program probe = p;
    std::array<bool, 256> unused{};
    RunOurs(probe, unused, mid);
    probe.steps = mid;
    std::string failure;
    auto ref = RunS51({&probe}, dir, 99, failure);
    if (!failure.empty()) return failure;
    (Differences(probe, ref[0]).empty() ? good : bad) = mid;
  }
  Program before = p;
  std::array<bool, 256> unused{};
  RunOurs(before, unused, good);
  std::uint16_t pc = before.ours.pc;
  std::string text = "first differs after instruction " + std::to_string(good + 1) + " at " + Hex(pc, 4) + ":";
  for (int k = 0; k < OpcodeLength(p.code[pc]); ++k) text += " " + Hex(p.code[pc + k]);
  const auto& sfr = before.ours.sfr;
  text += " (before it: A=" + Hex(sfr[0x60]) + " B=" + Hex(sfr[0x70]) + " PSW=" + Hex(sfr[0x50]) +
          " SP=" + Hex(sfr[0x01]) + " DPTR=" + Hex(unsigned(sfr[0x03] << 8 | sfr[0x02]), 4) + ")";
  Program after = p;
  RunOurs(after, unused, good + 1);
  after.steps = good + 1;
  std::string failure;
  auto ref = RunS51({&after}, dir, 99, failure);
  if (!failure.empty()) return text + "; " + failure;
  for (const std::string& d : Differences(after, ref[0])) text += "\n  then " + d;
  return text;
}

// Set MCS51_KEEP to keep the generated images and s51 scripts.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mcs51diff-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    if (!std::getenv("MCS51_KEEP")) fs::remove_all(path, ec);
  }
};

// Runs `p` again, through Run in one budget that reaches its end: Run's fast
// path dispatches the same handlers its own way, and must leave the program
// where stepping did (the closing `sjmp .` then waits out the budget).
void ExpectRunAgrees(const Program& p) {
  TestBoard board;
  Core& core = board.core;
  Load(p, board);
  Run(core, 12 * p.steps + 64);  // at most 4 cycles and a MOVX stretch of 7 an instruction
  EXPECT_EQ(core.pc, p.ours.pc) << p.name << " through Run";
  EXPECT_TRUE(std::equal(p.ours.iram.begin(), p.ours.iram.end(), core.iram)) << p.name << " through Run: iram";
  for (int a = 0x80; a < 0x100; ++a) {
    EXPECT_EQ(ReadDirect(core, static_cast<std::uint8_t>(a)), p.ours.sfr[a - 0x80])
        << p.name << " through Run: SFR " << Hex(a);
  }
  EXPECT_TRUE(std::equal(p.ours.xram.begin(), p.ours.xram.end(), board.ext.begin() + kWindow))
      << p.name << " through Run: external RAM";
}

}  // namespace

TEST(DifferentialAgainstS51, GroupProgramsAndRandomStreamsMatchTheReference) {
  for (const char* tool : {"sdas8051", "sdld", "s51"}) {
    ASSERT_TRUE(HaveTool(tool)) << tool << " is missing: the reference toolchain comes with the Debian "
                                << "packages sdcc and sdcc-ucsim (./usblab test installs them)";
  }
  TempDir tmp;

  std::vector<Program> programs;
  std::vector<fs::path> sources;
  for (const auto& e : fs::directory_iterator(MCS51_DIFF_DIR)) {
    if (e.path().extension() == ".asm") sources.push_back(e.path());
  }
  std::sort(sources.begin(), sources.end());
  ASSERT_FALSE(sources.empty()) << "no group programs in " << MCS51_DIFF_DIR;
  for (const fs::path& src : sources) {
    Program p;
    p.name = src.filename().string();
    std::string error;
    ASSERT_TRUE(Assemble(src, tmp.path, p.code, error)) << error;
    programs.push_back(std::move(p));
  }

  std::mt19937 rng(51);
  constexpr int kRandomPrograms = 40, kRandomLength = 400;
  for (int i = 0; i < kRandomPrograms; ++i) programs.push_back(RandomProgram(rng, i, kRandomLength));

  std::array<bool, 256> opcodes{};
  std::uint64_t randomInstructions = 0;
  for (Program& p : programs) {
    RunOurs(p, opcodes);
    if (HasFatalFailure()) return;
    ExpectRunAgrees(p);
    if (p.name.rfind("random", 0) == 0) randomInstructions += p.steps - kPrologueInstructions;
  }
  EXPECT_GE(randomInstructions, 10000u);
  std::uint64_t total = 0;
  for (const Program& p : programs) total += p.steps;
  std::printf("comparing %zu programs, %llu instructions (%llu in random streams)\n", programs.size(),
              static_cast<unsigned long long>(total), static_cast<unsigned long long>(randomInstructions));

  // Every defined opcode ran in at least one program.
  std::vector<std::string> missing;
  for (int op = 0; op < 256; ++op) {
    if (op != 0xA5 && !opcodes[op]) missing.push_back(Hex(op));
  }
  EXPECT_TRUE(missing.empty()) << "opcodes no program executes: " << ::testing::PrintToString(missing);

  // Two s51 processes, one per core of the machine; the long group programs
  // are spread over both.
  std::vector<Program*> batches[2];
  for (std::size_t i = 0; i < programs.size(); ++i) batches[i % 2].push_back(&programs[i]);
  std::string failure[2];
  auto a = std::async(std::launch::async, [&] { return RunS51(batches[0], tmp.path, 0, failure[0]); });
  auto b = std::async(std::launch::async, [&] { return RunS51(batches[1], tmp.path, 1, failure[1]); });
  std::vector<State> ref[2] = {a.get(), b.get()};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(failure[k].empty()) << failure[k];
    for (std::size_t i = 0; i < batches[k].size(); ++i) {
      const Program& p = *batches[k][i];
      auto diff = Differences(p, ref[k][i]);
      std::string shown;
      for (std::size_t n = 0; n < diff.size() && n < 12; ++n) shown += "\n  " + diff[n];
      if (diff.empty()) continue;
      ADD_FAILURE() << p.name << " after " << p.steps << " instructions differs from s51 (ours vs s51):"
                    << shown << "\n" << FirstDifference(p, tmp.path);
    }
  }
}
