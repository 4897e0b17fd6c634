// What SDCC's --debug writes into PROG.cdb, read for a source-level debugger:
// which C line is at which code address and back, the functions and where
// their code lies, every symbol with its storage (memory space and address,
// registers, or stack offset for reentrant functions) and type, and the
// structs' members. The format is SDCC's own ("CDB File Format"): one record
// a line, `M:` module, `F:` function, `S:` symbol, `T:` struct type, `L:` an
// address the linker gave (a symbol, a function's start `G$` or end `XG$`, a
// C line `C$`). A record this reader does not understand is skipped and
// counted; nothing in the file can make it fail otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace debug {

// SDCC's address-space letters.
enum class Space : char {
  ExternalStack = 'A',
  InternalStack = 'B',  // a reentrant function's argument or local: stackOffset from its frame
  Code = 'C',
  CodeStatic = 'D',
  Data = 'E',   // internal RAM, the lower 128 bytes
  Xdata = 'F',  // external RAM
  Idata = 'G',  // internal RAM, indirect
  Bit = 'H',
  Sfr = 'I',
  Sbit = 'J',
  Pdata = 'P',
  Register = 'R',  // in registers (`registers`), or optimised away when there are none
  None = 'Z',
};

// A type as SDCC spells it: declarators from the outside in (an array of N,
// a function, a pointer of some space), then the base.
struct Type {
  enum class Kind { Array, Function, Pointer };
  struct Declarator {
    Kind kind;
    int count = 0;        // Array
    char pointer = 'G';   // Pointer: G generic, C code, X xdata, D data, I idata, P pdata
  };
  std::vector<Declarator> declarators;
  char base = 'V';           // C char, S short, I int, L long, F float, V void, T struct, X sbit, B bit-field
  std::string structName;    // base T
  bool isUnsigned = false;
  int size = 0;              // bytes of the whole
};

struct Symbol {
  std::string name;
  std::string function;  // the function it is local to; empty for a global or file static
  std::string file;      // the file a static belongs to (F scope)
  int level = 0, block = 0;
  Type type;
  Space space = Space::None;
  bool onStack = false;
  int stackOffset = 0;
  std::vector<std::string> registers;  // Space::Register: "r7", from the lowest byte up
  std::optional<std::uint32_t> address;  // where the linker put it (L: record)
};

struct Function {
  std::string name, module;
  Type type;
  bool reentrant = false;  // its arguments and locals are on the stack
  std::optional<std::uint32_t> start, end;  // its code: start .. end, inclusive
};

struct Member {
  std::string name;
  int offset = 0;
  Type type;
};

struct SourceLine {
  std::string file;
  int line = 0;
  std::uint32_t address = 0;
};

class DebugInfo {
 public:
  // Reads the text of a .cdb file.
  static DebugInfo Parse(const std::string& text);
  // Reads PROG.cdb for `program` (PROG, no extension); nothing, with `why`
  // set, when the file cannot be read.
  static std::optional<DebugInfo> Load(const std::filesystem::path& program, std::string& why);

  // The first code address of `line` in `file` (a file's base name matches
  // too); a line with no code of its own gives the next line that has some,
  // as a breakpoint on a blank line or a declaration stops there.
  std::optional<SourceLine> LineAddress(const std::string& file, int line) const;
  // The line whose code holds `address`: the last line record at or below it
  // within the same function; nothing outside any line's code.
  std::optional<SourceLine> LineAt(std::uint32_t address) const;
  const Function* FunctionAt(std::uint32_t address) const;
  const Function* FindFunction(const std::string& name) const;
  // `name` as seen from inside `function` (may be null): its local there
  // first, then a file static, then a global.
  const Symbol* FindSymbol(const std::string& name, const Function* function) const;
  // A struct's members, in order; null for an unknown struct.
  const std::vector<Member>* FindStruct(const std::string& name) const;

  const std::vector<Function>& Functions() const { return functions_; }
  const std::vector<Symbol>& Symbols() const { return symbols_; }
  const std::vector<SourceLine>& Lines() const { return lines_; }  // by address
  int Skipped() const { return skipped_; }  // records not understood

 private:
  std::vector<Function> functions_;
  std::vector<Symbol> symbols_;
  std::map<std::string, std::vector<Member>> structs_;
  std::vector<SourceLine> lines_;
  int skipped_ = 0;
};

// Reads one type as SDCC writes it, "({2}DA16d,SC:U)" with or without the
// parentheses; nothing when it is malformed.
std::optional<Type> ParseType(const std::string& text);

}  // namespace debug
