// `usblab debug`'s commands, in the habits of gdb, over the program's debug
// information (cdb.h) and a session on the board (session.h). Each command's
// answer is printed in a stable form, for scripts as for people.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "debug/cdb.h"
#include "debug/session.h"

namespace debug {

class Debugger {
 public:
  // `program`: PROG, whose PROG.cdb, PROG.ihx, PROG.map and sources are read.
  Debugger(DebugInfo info, Session& session, std::filesystem::path program);

  // Runs one command line; false once the session is to end (quit, detach).
  bool Execute(const std::string& line, std::ostream& out);

  // What a window shows beside the answers (the board window's debugger):
  // the 8051's state and the source line it stands on; the breakpoints by
  // number, with their lines; a source file as found beside the program.
  struct Position {
    CpuState cpu;
    std::optional<SourceLine> line;
  };
  Position Now();
  std::map<int, SourceLine> BreakpointLines() const;
  std::filesystem::path SourceFile(const std::string& file) const;
  // The file of main, or of the first line the program has.
  std::string FirstFile() const;

 private:
  void Break(const std::string& where, std::ostream& out);
  void Delete(const std::string& which, std::ostream& out);
  void Stopped(const CpuState& s, std::ostream& out);
  void Step(bool overCalls, std::ostream& out);
  void Finish(std::ostream& out);
  void Print(const std::string& expression, std::ostream& out);
  void SetVar(const std::string& assignment, std::ostream& out);
  void Examine(const std::string& format, const std::string& where, std::ostream& out);
  void List(const std::string& what, std::ostream& out);
  void Where(std::ostream& out);
  void InfoRegisters(std::ostream& out);

  // One instruction over a call: the called function runs to its return.
  void StepOver();
  std::uint8_t CodeByte(std::uint16_t address);
  // Where a symbol's bytes are: space and address, or registers.
  struct Place {
    char space = 0;
    std::uint16_t address = 0;
    std::vector<std::uint16_t> registerAddresses;  // internal RAM of r0..r7 in the current bank
    bool known = false;
    std::string why;
  };
  Place PlaceOf(const Symbol& symbol);
  std::optional<std::vector<std::uint8_t>> ReadPlace(const Place& place, int offset, int size);
  bool WritePlace(const Place& place, int offset, const std::vector<std::uint8_t>& bytes);
  std::string Format(const Type& type, const std::vector<std::uint8_t>& bytes, int at);
  std::string Location(std::uint16_t pc, std::optional<std::uint16_t> lookAt = std::nullopt);
  // Bytes of a type: a pointer's by its space, a struct's by its members.
  int SizeOf(const Type& type);
  // What an expression names: where its bytes are and their type.
  struct Value {
    Place place;
    int offset = 0;
    Type type;
  };
  std::optional<Value> Evaluate(const std::string& expression, std::string& why);
  // `value`, a pointer, becomes what it points at (its element `index`).
  bool Dereference(Value& value, long index, std::string& why);
  // The function a call that returns to `returnAddress` called.
  std::optional<std::uint16_t> CallTarget(std::uint16_t returnAddress);

  DebugInfo info_;
  Session& session_;
  std::filesystem::path program_;
  std::map<int, std::uint16_t> breakpoints_;  // by number
  int nextBreakpoint_ = 1;
  std::optional<std::uint16_t> bp_;  // where the reentrant functions' frame pointer _bp lives
  std::optional<std::uint16_t> xpage_;  // the SFR with the page of pdata
};

}  // namespace debug
