// The debugger's source layer on what SDCC itself wrote for the example
// (testing/example.c, compiled with --debug by the build).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "debug/cdb.h"

namespace {

// A file that cannot be opened gives an empty string, not an error. The tests notice it later,
// when LineOf finds no match or a symbol is null.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The line of the example's source that holds `text`, counted from 1.
int LineOf(const std::string& text) {
  // The first line that contains the text wins, so a test has to pass a text whose first
  // occurrence in the source is the line it means.
  std::istringstream in(ReadText(USBLAB_DEBUG_EXAMPLE_SOURCE));
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    if (line.find(text) != std::string::npos) return n;
  }
  // ADD_FAILURE marks the test as failed but lets it run on. The 0 returned can never be a real
  // line, as counting starts at 1.
  ADD_FAILURE() << "no line holds " << text;
  return 0;
}

// gtest builds a fresh fixture for each TEST_F, so the .cdb is parsed anew every time. Pointers
// taken from `info` hold for the whole of one test body.
class Example : public ::testing::Test {
 protected:
  // The macro has to expand to a string literal, because ".cdb" is joined to it by literal
  // concatenation.
  const debug::DebugInfo info = debug::DebugInfo::Parse(ReadText(USBLAB_DEBUG_EXAMPLE ".cdb"));
};

TEST_F(Example, EveryRecordIsUnderstoodAndFunctionsHaveTheirCode) {
  EXPECT_EQ(info.Skipped(), 0);
  const auto* scaled = info.FindFunction("scaled");
  const auto* main = info.FindFunction("main");
  // ASSERT and not EXPECT, here and on the next line: the checks below dereference these pointers
  // and optionals.
  ASSERT_TRUE(scaled && main);
  ASSERT_TRUE(scaled->start && scaled->end && main->start && main->end);
  EXPECT_LT(*scaled->start, *scaled->end);
  EXPECT_LT(*scaled->end, *main->start);
  EXPECT_TRUE(scaled->reentrant);
  EXPECT_FALSE(main->reentrant);
  EXPECT_EQ(info.FunctionAt(*scaled->start + 1), scaled);
  // `end` is the last byte of the function and not one past it, so the end itself still belongs to
  // main and end + 1 to no function.
  EXPECT_EQ(info.FunctionAt(*main->end), main);
  EXPECT_EQ(info.FunctionAt(*main->end + 1), nullptr);
}

TEST_F(Example, CLinesAndCodeAddressesMapBothWays) {
  // Text and landing line differ only in the last two rows, where a declaration without code hands
  // its breakpoint to the next line that has some. For `struct reading last;` that is the opening
  // line of scaled.
  struct Case {
    const char* text;       // the line asked for
    const char* landsOn;    // where its breakpoint lands
    const char* function;
  } cases[] = {
      {"int result = value << shift;", "int result = value << shift;", "scaled"},
      {"samples[i] = i;", "samples[i] = i;", "main"},
      {"total = scaled(total, 1) + i;", "total = scaled(total, 1) + i;", "main"},
      {"last.channel = 3;", "last.channel = 3;", "main"},
      {"unsigned char i;", "for (i = 0; i < 16; i++) {", "main"},  // no code of its own
      {"struct reading last;", "int scaled(int value, char shift) __reentrant {", "scaled"},
  };
  for (const auto& c : cases) {
    const auto at = info.LineAddress("example.c", LineOf(c.text));
    ASSERT_TRUE(at) << c.text;
    EXPECT_EQ(at->line, LineOf(c.landsOn)) << c.text;
    EXPECT_EQ(info.FunctionAt(at->address), info.FindFunction(c.function)) << c.text;
    // The way back has to give the landing line, not the line asked for, since a declaration has
    // no address to return to.
    const auto back = info.LineAt(at->address);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->line, LineOf(c.landsOn)) << c.text;
  }
  // A path to the file names it too; another file, or a line past the end, nothing.
  EXPECT_TRUE(info.LineAddress("/some/where/example.c", LineOf("samples[i] = i;")));
  EXPECT_FALSE(info.LineAddress("other.c", 1));
  EXPECT_FALSE(info.LineAddress("example.c", 1000));
  // Every address inside a line's code maps to that line.
  const auto first = info.LineAddress("example.c", LineOf("samples[i] = i;"));
  // Should the following line have no code, LineAddress moves on to one that does. The loop below
  // thus runs up to, but not including, the start of the next line with code.
  const auto next = info.LineAddress("example.c", LineOf("samples[i] = i;") + 1);
  for (auto a = first->address; a < next->address; ++a) EXPECT_EQ(info.LineAt(a)->line, first->line) << a;
}

// Each row is one lookup from one scope. `total` is found both from main and with no function at
// all, as a global is. The sizes are whole objects: 16 for `samples` (16 elements of 1 byte), 3
// for `last` (2 bytes of level, 1 of channel). `shift` is a plain char in the source and is
// expected to be unsigned.
TEST_F(Example, SymbolsHaveTheirStorageAndTypeAsSeenFromEachFunction) {
  const auto* scaled = info.FindFunction("scaled");
  const auto* main = info.FindFunction("main");
  struct Case {
    const char* name;
    const debug::Function* from;
    debug::Space space;
    int size;
    char base;
    bool isUnsigned;
  } cases[] = {
      {"value", scaled, debug::Space::Register, 2, 'I', false},
      {"shift", scaled, debug::Space::InternalStack, 1, 'C', true},
      {"result", scaled, debug::Space::Register, 2, 'I', false},
      {"i", main, debug::Space::Register, 1, 'C', true},
      {"total", main, debug::Space::Data, 2, 'I', false},
      {"total", nullptr, debug::Space::Data, 2, 'I', false},
      {"samples", main, debug::Space::Xdata, 16, 'C', true},
      {"last", scaled, debug::Space::Data, 3, 'T', false},
  };
  for (const auto& c : cases) {
    const auto* s = info.FindSymbol(c.name, c.from);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->space, c.space) << c.name;
    EXPECT_EQ(s->type.size, c.size) << c.name;
    EXPECT_EQ(s->type.base, c.base) << c.name;
    EXPECT_EQ(s->type.isUnsigned, c.isUnsigned) << c.name;
  }
  // The lowest byte comes first: r6 holds the low half of the int, r7 the high half.
  EXPECT_EQ(info.FindSymbol("value", scaled)->registers, (std::vector<std::string>{"r6", "r7"}));
  // A symbol in Space::Register with an empty register list is how a variable without any storage
  // appears.
  EXPECT_TRUE(info.FindSymbol("result", scaled)->registers.empty()) << "optimised away";
  // The 8051's stack grows upwards, so an argument pushed before the call lies below the frame
  // pointer and its offset is negative.
  EXPECT_EQ(info.FindSymbol("shift", scaled)->stackOffset, -3);
  EXPECT_EQ(info.FindSymbol("i", scaled), nullptr) << "main's local is not scaled's";
  EXPECT_EQ(info.FindSymbol("total", main)->address, 0x08u);
  const auto& samples = *info.FindSymbol("samples", main);
  // Has to hold before declarators[0] is read below.
  ASSERT_EQ(samples.type.declarators.size(), 1u);
  EXPECT_EQ(samples.type.declarators[0].kind, debug::Type::Kind::Array);
  EXPECT_EQ(samples.type.declarators[0].count, 16);
  EXPECT_TRUE(samples.address.has_value());
  // The struct is reached through the variable's type, which shows that the name kept in the type
  // is the very key FindStruct expects.
  const auto* reading = info.FindStruct(info.FindSymbol("last", main)->type.structName);
  ASSERT_NE(reading, nullptr);
  ASSERT_EQ(reading->size(), 2u);
  EXPECT_EQ((*reading)[0].name, "level");
  EXPECT_EQ((*reading)[0].offset, 0);
  EXPECT_EQ((*reading)[1].name, "channel");
  EXPECT_EQ((*reading)[1].offset, 2);
  EXPECT_TRUE((*reading)[1].type.isUnsigned);
}

// The number in braces is the size of the whole type: {6} for DA3d,DA2d,SC:U is 3 * 2 * 1 bytes
// under two declarators. In rows with ok false the last three columns are not looked at.
TEST(CdbTypes, EachSpellingAndEachDamage) {
  struct Case {
    const char* text;
    bool ok;
    int size;
    std::size_t declarators;
    char base;
  } cases[] = {
      {"({2}SI:S)", true, 2, 0, 'I'},
      {"({4}SL:U)", true, 4, 0, 'L'},
      {"({4}SF:S)", true, 4, 0, 'F'},
      {"{16}DA16d,SC:U", true, 16, 1, 'C'},
      {"({2}DX,SC:U)", true, 2, 1, 'C'},   // a pointer into xdata
      {"({3}DG,STpoint:S)", true, 3, 1, 'T'},
      {"({6}DA3d,DA2d,SC:U)", true, 6, 2, 'C'},
      {"({2}DF,SV:S)", true, 2, 1, 'V'},
      {"({2}SI)", false, 0, 0, 0},          // no sign
      {"({x}SI:S)", false, 0, 0, 0},
      {"({2}DA16,SC:U)", false, 0, 0, 0},
      {"({2}DA,SC:U)", false, 0, 0, 0},
      {"({2}DX)", false, 0, 0, 0},          // no base
      {"({2}SI:S,DX)", false, 0, 0, 0},     // the base not last
      {"({2}SI:S", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto type = debug::ParseType(c.text);
    // A wrong verdict ends the test here, since the checks below need to know whether there is a
    // type to look into.
    ASSERT_EQ(type.has_value(), c.ok) << c.text;
    if (!type) continue;
    EXPECT_EQ(type->size, c.size) << c.text;
    EXPECT_EQ(type->declarators.size(), c.declarators) << c.text;
    EXPECT_EQ(type->base, c.base) << c.text;
  }
}

// Of the 13 records three are good: the module, the symbol `ok` and the last address. The other
// ten each carry one kind of damage and must add exactly one to the count.
TEST(CdbRecords, DamagedRecordsAreSkippedAndCountedNeverTrusted) {
  const auto info = debug::DebugInfo::Parse(
      "M:m\n"
      "S:G$ok$0_0$0({2}SI:S),E,0,0\n"
      "S:G$broken$0_0$0({2}SI:S\n"          // no closing parenthesis
      "S:G$nospace$0_0$0({2}SI:S)\n"        // no storage
      "S:Q$odd$0_0$0({2}SI:S),E,0,0\n"      // no such scope
      "S:G$$0_0$0({2}SI:S),E,0,0\n"         // no name
      "S:G$regs$0_0$0({2}SI:S),R,0,0,[r6\n"  // an open register list
      "L:G$ok$0_0$0:zz\n"                   // not hexadecimal
      "L:C$m.c$x$0_0$0:10\n"                // not a line number
      "T:Fm$s[({0}S:S$a$0_0$0({2}SI:S),Z,0,0\n"
      "Z:what\n"
      "no colon at all\n"
      "L:G$ok$0_0$0:20\n");
  EXPECT_EQ(info.Skipped(), 10);
  ASSERT_EQ(info.Symbols().size(), 1u);
  // Hexadecimal 20, from the last record. The earlier record for the same symbol, with `zz` as its
  // address, must neither set a value nor keep this one from being set.
  EXPECT_EQ(info.Symbols()[0].address, 0x20u);
  // A struct record that breaks off leaves no half-filled struct behind.
  EXPECT_EQ(info.FindStruct("s"), nullptr);
}

TEST(CdbRecords, EveryCutOfTheExamplesRecordsIsReadWithoutHarm) {
  // Each line of SDCC's own file, cut at every length: read alone, it is a
  // record or a skipped one, and never more than one of either.
  std::istringstream in(ReadText(USBLAB_DEBUG_EXAMPLE ".cdb"));
  int cuts = 0;
  for (std::string line; std::getline(in, line);) {
    // Starts with the empty text and ends with the whole line, hence `<=`.
    for (std::size_t n = 0; n <= line.size(); ++n) {
      const auto info = debug::DebugInfo::Parse(line.substr(0, n));
      // The sum may also be 0, since module and struct records appear in none of these four
      // counts.
      EXPECT_LE(info.Skipped() + info.Symbols().size() + info.Functions().size() + info.Lines().size(), 1u);
      ++cuts;
    }
  }
  // Guards against an empty or missing .cdb, with which the loops would check nothing and the test
  // would pass.
  EXPECT_GT(cuts, 1000);
}

}  // namespace
