// mcs51run on a small image, and the strict hex reader behind it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "sim/mcs51/ihex.h"

namespace fs = std::filesystem;
using usblab::mcs51::HexImage;
using usblab::mcs51::ParseHex;

namespace {

// MOV A,#0x12; ADD A,#0x34; MOV R0,#0x30; MOV @R0,A; MOV DPTR,#0x0100;
// MOVX @DPTR,A; INC R0; SJMP $ -- and an undefined opcode at 0x0010.
const char* kImage =
    ":10000000741224347830F6900100F00880FE00006D\n"
    ":01001000A54A\n"
    ":00000001FF\n";

struct Result {
  int status = -1;
  std::string out;
};

Result RunTool(const std::string& args) {
  Result r;
  FILE* p = popen((std::string(MCS51RUN_PATH) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

fs::path WriteImage(const std::string& name, const std::string& text) {
  fs::path path = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".ihx");
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(Mcs51Run, RunsAnImageToAnAddressAndPrintsItsState) {
  fs::path image = WriteImage("mcs51run", kImage);
  Result r = RunTool(image.string() + " --until 0x000C --dump iram:0x30-0x31 --dump xram:0x0100-0x0101");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("stop: reached --until"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PC=000C A=46 B=00 PSW=01 SP=07 DPTR=0100"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("R0-R7 (bank 0): 31 00 00 00 00 00 00 00"), std::string::npos) << r.out;
  // 2+2+2+1+3+(2+1 stretch)+1 cycles for the seven instructions.
  EXPECT_NE(r.out.find("instructions=7 cycles=14"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("iram:\n30: 46 00"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("xram:\n0100: 46 00"), std::string::npos) << r.out;

  // Without --until the SJMP runs until --max instructions.
  r = RunTool(image.string() + " --max 100");
  EXPECT_NE(r.out.find("stop: instruction limit"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("instructions=100 cycles="), std::string::npos) << r.out;

  // An image that reaches the undefined opcode.
  fs::path bad = WriteImage("mcs51run-a5", ":03000000020010EB\n:01001000A54A\n:00000001FF\n");
  r = RunTool(bad.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("undefined opcode 0xA5 at 0x0010"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PC=0010"), std::string::npos) << r.out;

  // A broken image and a bad option are refused.
  fs::path broken = WriteImage("mcs51run-broken", ":03000000020010EC\n:00000001FF\n");
  r = RunTool(broken.string());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("line 1: checksum mismatch"), std::string::npos) << r.out;
  r = RunTool(image.string() + " --dump iram:0x10-0x1ff");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("bad --dump range"), std::string::npos) << r.out;
  fs::remove(image);
  fs::remove(bad);
  fs::remove(broken);
}

// What cannot be honoured is refused at once: an image that is no regular
// file (never waited on, never read without end), and a --max that is no
// count or too large for the idle limit (16 cycles an instruction).
TEST(Mcs51Run, RefusesImagesAndCountsItCannotHonour) {
  fs::path image = WriteImage("mcs51run-refuse", kImage);
  const fs::path fifo = fs::temp_directory_path() / ("mcs51run-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {fifo.string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {fs::temp_directory_path().string(), "not a regular file"},
      {image.string() + " --max -1", "bad --max count"},
      {image.string() + " --max 1152921504606846976", "bad --max count"},  // 2^60
      {image.string() + " --max 99999999999999999999999", "bad --max count"},
      {image.string() + " --max ' 5'", "bad --max count"},
      {image.string() + " --until -1", "bad --until address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = RunTool(c.args);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
  const Result r = RunTool(image.string() + " --max 1000000000000000");  // the largest: accepted
  EXPECT_NE(r.out.find("stop: instruction limit"), std::string::npos) << r.out;
  fs::remove(fifo);
  fs::remove(image);
}

// --until runs at full speed, passing over waits like --max, and stops at the
// same state step-by-step simulation reaches there: the same run with --max
// set to the instructions --until counted ends at the address, to the cycle.
TEST(Mcs51Run, UntilStopsWhereTheSameRunOfMaxInstructionsEnds) {
  // MOV TMOD,#01; SETB TR0; MOV R7,#40; wait: JNB TF0,wait; CLR TF0; DJNZ R7,wait;
  // 000E: INC A; SJMP $  (40 timer 0 overflows, 2.6 million cycles, then 0x000E)
  std::vector<std::uint8_t> program = {0x75, 0x89, 0x01, 0xD2, 0x8C, 0x7F, 0x28, 0x30, 0x8D,
                                       0xFD, 0xC2, 0x8D, 0xDF, 0xF9, 0x04, 0x80, 0xFE};
  const fs::path image = WriteImage("mcs51run-until", usblab::mcs51::FormatHex(program));
  const Result until = RunTool(image.string() + " --until 0x000E --max 100000000");
  ASSERT_NE(until.out.find("stop: reached --until"), std::string::npos) << until.out;
  ASSERT_NE(until.out.find("PC=000E"), std::string::npos) << until.out;
  const auto counts = until.out.find("instructions=");
  ASSERT_NE(counts, std::string::npos);
  const std::string line = until.out.substr(counts, until.out.find('\n', counts) - counts);
  const unsigned long long instructions = std::stoull(line.substr(13));
  EXPECT_GT(instructions, 100000u) << "the waits were run, instruction by instruction or passed over";
  const Result max = RunTool(image.string() + " --max " + std::to_string(instructions));
  EXPECT_NE(max.out.find("PC=000E"), std::string::npos) << max.out;
  EXPECT_NE(max.out.find(line), std::string::npos) << "--until: " << line << "\n--max:\n" << max.out;
  fs::remove(image);
}

// What an image sends on a serial port appears on standard output, each byte
// done at once (TI set), so a putchar loop runs through.
TEST(Mcs51Run, SerialOutputGoesToStandardOutput) {
  std::vector<std::uint8_t> program = {0x75, 0x98, 0x42};  // MOV SCON0,#42h: mode 1, TI set
  for (const char c : std::string("Hi!\n"))
    program.insert(program.end(), {0x30, 0x99, 0xFD,        // JNB TI_0,$
                                   0xC2, 0x99,              // CLR TI_0
                                   0x75, 0x99, static_cast<std::uint8_t>(c)});  // MOV SBUF0,#c
  program.insert(program.end(), {0x80, 0xFE});  // SJMP $
  const fs::path image = WriteImage("mcs51run-serial", usblab::mcs51::FormatHex(program));
  const Result r = RunTool(image.string() + " --max 1000");
  EXPECT_EQ(r.out.rfind("Hi!\nstop: instruction limit", 0), 0u) << r.out;
  fs::remove(image);
}

TEST(HexReader, AcceptsWellFormedRecordsAndRefusesEverythingElse) {
  HexImage image;
  std::string error;
  ASSERT_TRUE(ParseHex(":020010001234A8\r\n:00000001FF\n", image, error)) << error;
  EXPECT_EQ(image.bytes[0x10], 0x12);
  EXPECT_EQ(image.bytes[0x11], 0x34);
  EXPECT_TRUE(image.used[0x11]);
  EXPECT_FALSE(image.used[0x12]);
  EXPECT_EQ(image.end, 0x12u);

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {":020010001234A9\n:00000001FF\n", "line 1: checksum mismatch"},
      {":020010001234A8\n", "line 2: no end record"},
      {"0200100012341A\n:00000001FF\n", "line 1: record does not start with ':'"},
      {":030010001234A8\n:00000001FF\n", "line 1: record length does not match its byte count"},
      {":02001000123GA8\n:00000001FF\n", "line 1: not a hex digit"},
      {":02FFFF001234BA\n:00000001FF\n", "line 1: data beyond address 0xFFFF"},
      {":020000040001F9\n:00000001FF\n", "line 1: extended address beyond 64 KiB"},
      {":00000001FF\n:020010001234A8\n", "line 2: data after the end record"},
      {":020010001234A8\n\n:00000001FF\n", "line 2: empty line"},
  };
  for (const Case& c : cases) {
    HexImage img;
    std::string why;
    EXPECT_FALSE(ParseHex(c.text, img, why)) << c.text;
    EXPECT_EQ(why, c.error) << c.text;
  }
}

TEST(HexWriter, WhatItWritesTheStrictReaderReadsBack) {
  const struct {
    std::size_t size;
    std::uint16_t origin;
  } cases[] = {{0, 0}, {1, 0}, {16, 0}, {17, 0x0100}, {300, 0x1F00}, {40, 0xFFF0}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
    const std::string text = usblab::mcs51::FormatHex(bytes, c.origin);
    HexImage image;
    std::string error;
    ASSERT_TRUE(ParseHex(text, image, error)) << c.size << ": " << error;
    for (std::size_t i = 0; i < c.size; ++i) {
      const auto at = static_cast<std::uint16_t>(c.origin + i);
      ASSERT_TRUE(image.used[at]) << i;
      ASSERT_EQ(image.bytes[at], bytes[i]) << i;
    }
    EXPECT_EQ(std::count(image.used.begin(), image.used.end(), true), static_cast<long>(c.size));
  }
  EXPECT_EQ(usblab::mcs51::FormatHex({0x02, 0x00, 0x03}, 0),
            ":03000000020003F8\r\n:00000001FF\r\n");
}

// An image that sleeps must still end: idle mode with nothing to wake it runs
// cycles but no instructions; power-down stops the oscillator.
TEST(Mcs51Run, IdleAndPowerDownImagesEnd) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> code;
    const char* stop;
  } cases[] = {
      {"idle", {0x75, 0x87, 0x01, 0x80, 0xFE}, "stop: cycle limit"},          // MOV PCON,#1
      {"power-down", {0x43, 0x87, 0x02, 0x80, 0xFE}, "stop: power-down"},     // ORL PCON,#2
  };
  for (const auto& c : cases) {
    const fs::path image = WriteImage(std::string("mcs51run-") + c.what, usblab::mcs51::FormatHex(c.code));
    const Result r = RunTool(image.string() + " --max 100");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.stop), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find("instructions=1 "), std::string::npos) << c.what << ": " << r.out;
  }
}

// A billion instructions of waiting end at once, and exactly at --max, whether
// the wait is a jump to itself or a loop polling a timer that never starts.
TEST(Mcs51Run, LongWaitsEndExactlyAtTheLimit) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> code;
  } cases[] = {
      {"jump-to-itself", {0x80, 0xFE}},                 // SJMP $
      {"timer-flag", {0x30, 0x8D, 0xFD, 0x80, 0xFB}},   // JNB TF0,$ (timer stopped); SJMP back
  };
  for (const auto& c : cases) {
    const fs::path image = WriteImage(std::string("mcs51run-wait-") + c.what, usblab::mcs51::FormatHex(c.code));
    const Result r = RunTool(image.string() + " --max 1000000000");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("stop: instruction limit"), std::string::npos) << c.what << ": " << r.out;
    EXPECT_NE(r.out.find("instructions=1000000000 "), std::string::npos) << c.what << ": " << r.out;
  }
}

// SDCC's start-up code copies initial values through MOVX @R0, its page byte
// from _XPAGE: the register header names MPAGE for it, as the chip has it, so
// an ordinary program's initialised xdata and pdata land where they belong
// (0x1000 here) and its code stays whole.
TEST(Mcs51Run, AnSdccProgramsInitialisedXdataAndPdataLandWhereTheyBelong) {
  Result r = RunTool(std::string(INITIALISED_DATA_IHX) + " --max 100000 --dump xram:0x1000-0x100B --dump code:0x0000-0x0001");
  EXPECT_EQ(r.status, 0) << r.out;
  // pdata 55 66, then copy[6] (the table, then the pdata bytes), then the table.
  EXPECT_NE(r.out.find("1000: 55 66 11 22 33 44 55 66 11 22 33 44"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0000: 02 00"), std::string::npos) << "the reset jump is still there\n" << r.out;
}
