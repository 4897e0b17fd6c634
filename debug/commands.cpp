/*
 * Carries out the debugger's typed commands on an 8051 reached through a Session, using DebugInfo
 * to translate between C names or lines and addresses. Execute splits a command line and hands it
 * to one handler, which asks the session for the CPU state anew. For a variable, Evaluate finds
 * the symbol, PlaceOf says where it lives, Dereference follows pointers, and ReadPlace with Format
 * or WritePlace moves the bytes. Breakpoint numbers are kept here while the session knows only
 * addresses, so several numbers may share one address. Stepping by line is built from single
 * instructions plus a temporary breakpoint behind each call.
 */
#include "debug/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace debug {
namespace fs = std::filesystem;
namespace {

// Strips spaces and tabs only. A text of nothing else gives an empty string, and after that check
// the search from the end is sure to find something.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Base 0 takes C's spellings: 0x10 is 16, 010 is 8, 10 is 10. A sign is accepted too, so callers
// that need an address check the range themselves. Any character left over makes the whole text no
// number.
std::optional<long> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return v;
}

// `digits` is a minimum, padded with zeros: Hex(5, 2) is 0x05, while a value that needs more
// digits is printed in full.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// Where a generic pointer points, from its third byte: SDCC's tags for
// external RAM, internal RAM, a page of external RAM and code.
char GenericSpace(std::uint8_t tag) {
  // Tags are compared as whole bytes. Any other value gives 0, which Format shows as an unknown
  // space and Dereference refuses.
  return tag == 0x00 ? 'X' : tag == 0x40 ? 'I' : tag == 0x60 ? 'P' : tag == 0x80 ? 'C' : 0;
}

// ACALL keeps the top three bits of its target in the opcode, so eight opcodes share the low five
// bits: 0x31 & 0x1F is 0x11.
bool IsCall(std::uint8_t op) { return op == 0x12 || (op & 0x1F) == 0x11; }  // LCALL, ACALL

}  // namespace

Debugger::Debugger(DebugInfo info, Session& session, std::filesystem::path program)
    : info_(std::move(info)), session_(session), program_(std::move(program)) {
  // The linker's map names where the frame pointer of reentrant functions
  // is, and the SFR that holds the page of pdata.
  std::ifstream map(program_.string() + ".map");
  // Without a .map the loop does not run and both addresses stay unset; PlaceOf and Dereference
  // then explain what is missing.
  for (std::string line; std::getline(map, line);) {
    std::istringstream words(line);
    std::string address, name;
    // Only lines that begin with an address followed directly by one of the two names count.
    if (!(words >> address >> name) || (name != "_bp" && name != "__XPAGE")) continue;
    // The map's addresses are hexadecimal without a prefix, so one is put in front for
    // ParseNumber; a first word that is no number is passed over.
    if (const auto a = ParseNumber("0x" + address)) (name == "_bp" ? bp_ : xpage_) = static_cast<std::uint16_t>(*a);
  }
}

// A failed read gives 0, the 8051's NOP, so StepOver and Finish take an unreadable byte for
// neither a call nor a RET.
std::uint8_t Debugger::CodeByte(std::uint16_t address) {
  std::vector<std::uint8_t> b;
  return session_.Read('C', address, 1, b) ? b[0] : 0;
}

// Builds a text such as "0x0123 in main () at example.c:20". The function and the line are each
// left out when the address has none.
std::string Debugger::Location(std::uint16_t pc, std::optional<std::uint16_t> lookAt) {
  // A return address is told by its call's line and function (`lookAt`, the call's last byte).
  const std::uint16_t in = lookAt.value_or(pc);
  std::string text = Hex(pc, 4);
  if (const auto* f = info_.FunctionAt(in)) text += " in " + f->name + " ()";
  if (const auto line = info_.LineAt(in)) text += " at " + line->file + ":" + std::to_string(line->line);
  return text;
}

void Debugger::Stopped(const CpuState& s, std::ostream& out) {
  if (s.state == "halted") {
    if (session_.TakeInterrupted()) out << "Program halted (Ctrl-C).\n";
    // Every number set at this address is named, since two breakpoints may share it.
    for (const auto& [n, at] : breakpoints_)
      if (at == s.pc) out << "Breakpoint " << n << ", ";
    out << Location(s.pc) << "\n";
  } else if (s.state.empty()) {
    out << "The board process is gone.\n";
  } else {
    out << "The 8051 is " << s.state << " at " << Hex(s.pc, 4) << ".\n";
  }
}

// Accepts *ADDRESS, a function's name, LINE or FILE:LINE, tried in that order. Each form only
// fills `address`; if it stays empty, one message below covers them all.
void Debugger::Break(const std::string& where, std::ostream& out) {
  std::optional<std::uint16_t> address;
  std::string what;
  if (!where.empty() && where[0] == '*') {
    if (const auto a = ParseNumber(where.substr(1)); a && *a >= 0 && *a <= 0xFFFF) address = static_cast<std::uint16_t>(*a);
  } else if (const auto* f = info_.FindFunction(where); f && f->start) {
    // After the function's prologue: its first line's own code.
    address = *f->start;
    // Lines() is ordered by address, so the first record past the start that is still in this
    // function begins the body. A function with a single line record keeps its start address.
    for (const auto& l : info_.Lines())
      if (l.address > *f->start && info_.FunctionAt(l.address) == f) {
        address = static_cast<std::uint16_t>(l.address);
        break;
      }
  } else {
    // The last colon splits file from line, so a path may itself contain colons.
    const auto colon = where.rfind(':');
    const std::string file = colon == std::string::npos ? "" : where.substr(0, colon);
    const auto line = ParseNumber(colon == std::string::npos ? where : where.substr(colon + 1));
    std::optional<SourceLine> found;
    if (line) {
      if (!file.empty())
        found = info_.LineAddress(file, static_cast<int>(*line));
      else if (!info_.Lines().empty())
        found = info_.LineAddress(info_.Lines().front().file, static_cast<int>(*line));
    }
    if (found) address = static_cast<std::uint16_t>(found->address);
  }
  if (!address) {
    out << "No line or function \"" << where << "\" in the program.\n";
    return;
  }
  if (!session_.SetBreakpoint(*address)) {
    out << "Cannot set a breakpoint at " << Hex(*address, 4) << ".\n";
    return;
  }
  // A number is used up only once the session has accepted the breakpoint. Delete does not wind
  // the counter back, so a deleted number is not given out again.
  const int n = nextBreakpoint_++;
  breakpoints_[n] = *address;
  out << "Breakpoint " << n << " at " << Hex(*address, 4);
  if (const auto line = info_.LineAt(*address)) out << ": file " << line->file << ", line " << line->line;
  out << ".\n";
}

void Debugger::Delete(const std::string& which, std::ostream& out) {
  if (which.empty()) {
    session_.ClearBreakpoints();
    breakpoints_.clear();
    return;
  }
  const auto n = ParseNumber(which);
  // Text that is no number takes the same path as an unknown number.
  const auto it = n ? breakpoints_.find(static_cast<int>(*n)) : breakpoints_.end();
  if (it == breakpoints_.end()) {
    out << "No breakpoint number " << which << ".\n";
    return;
  }
  // Copied before the erase, which makes `it` invalid.
  const std::uint16_t at = it->second;
  breakpoints_.erase(it);
  // The session holds one breakpoint per address, however many numbers point at it. It may go only
  // with the last of them.
  for (const auto& [other, a] : breakpoints_)
    if (a == at) return;  // another one is there still
  session_.ClearBreakpoint(at);
}

// Runs one instruction, or a whole call at full speed. A breakpoint inside the called function can
// stop it early, so callers read the state again afterwards and do not assume that the call has
// returned.
void Debugger::StepOver() {
  const CpuState s = session_.State();
  const std::uint8_t op = CodeByte(s.pc);
  if (!IsCall(op)) {
    session_.StepInstructions(1);
    return;
  }
  // The call's return address: the instruction after it, where a breakpoint
  // of the session's own stops the called function's return.
  const std::uint16_t back = static_cast<std::uint16_t>(s.pc + (op == 0x12 ? 3 : 2));
  // If the user already has a breakpoint at the return address, it must survive the clearing
  // below.
  bool ours = true;
  for (const auto& [n, a] : breakpoints_) ours = ours && a != back;
  session_.SetBreakpoint(back);
  session_.StepInstructions(1);  // into the call, off any breakpoint there
  session_.Run();
  session_.AwaitStop();
  if (ours) session_.ClearBreakpoint(back);
}

// Goes on instruction by instruction until the PC is at the first address of a line record that
// counts as new. Coming back from a call into the middle of a line therefore does not stop; the
// step goes on to the next line's beginning.
void Debugger::Step(bool overCalls, std::ostream& out) {
  const CpuState start = session_.State();
  if (start.state != "halted") {
    out << "The program is not being run.\n";
    return;
  }
  const auto from = info_.LineAt(start.pc);
  const Function* fromFunction = info_.FunctionAt(start.pc);
  // The limit gives the prompt back when the program loops within one line.
  for (int i = 0; i < 100'000; ++i) {
    if (overCalls) StepOver();
    else session_.StepInstructions(1);
    const CpuState s = session_.State();
    if (s.state != "halted") return Stopped(s, out);
    // A new line begins where a line's code begins.
    const auto line = info_.LineAt(s.pc);
    if (!line || line->address != s.pc) continue;
    // Into a function: past its prologue (its opening line), to its body's first line.
    const Function* here = info_.FunctionAt(s.pc);
    // The function's entry address also begins a line, its opening one. Stopping there would show
    // arguments before the prologue has set up the frame.
    if (here != fromFunction && here && here->start && *here->start == s.pc) continue;
    // Three ways to have arrived: the step began outside any known line, the line number changed,
    // or the function did. Jumping back to the start of the same line, as a one-line loop does, is
    // none of them.
    if (!from || line->line != from->line || here != fromFunction) {
      Stopped(s, out);
      return;
    }
  }
  out << "Still on the same line after 100000 instructions.\n";
}

void Debugger::Finish(std::ostream& out) {
  const CpuState start = session_.State();
  const Function* f = info_.FunctionAt(start.pc);
  if (start.state != "halted" || !f) {
    out << "\"finish\" needs a halted program inside a function.\n";
    return;
  }
  // Where ends its walk at main too: main counts as the outermost function, with no caller to stop
  // in.
  if (f->name == "main") {
    out << "\"finish\" not meaningful in the outermost frame.\n";
    return;
  }
  out << "Run till exit from " << Location(start.pc) << "\n";
  for (int i = 0; i < 1'000'000; ++i) {
    const CpuState s = session_.State();
    if (s.state != "halted") return Stopped(s, out);
    const std::uint8_t op = CodeByte(s.pc);
    // Calls are stepped over as a whole, so a RET met here normally belongs to `f`; the function
    // check rules out one reached by a jump into other code.
    if (op == 0x22 && info_.FunctionAt(s.pc) == f) {  // its RET
      // Executes the RET itself, so that the place reported is already in the caller.
      session_.StepInstructions(1);
      return Stopped(session_.State(), out);
    }
    StepOver();
  }
}

// Turns a symbol's storage into something ReadPlace and WritePlace can use: a space letter with an
// address, or a list of register addresses. When that is impossible `why` holds the text shown in
// place of a value. The memory cases only choose the letter and share the address step at the end.
Debugger::Place Debugger::PlaceOf(const Symbol& symbol) {
  Place p;
  switch (symbol.space) {
    case Space::Data:
    // SFRs answer to direct addresses only, so they share the letter of directly addressed RAM.
    case Space::Sfr:
      p.space = 'D';
      break;
    case Space::Idata:
      p.space = 'I';
      break;
    case Space::Xdata:
    case Space::Pdata:
      p.space = 'X';
      break;
    case Space::Code:
    case Space::CodeStatic:
      p.space = 'C';
      break;
    case Space::Register: {
      if (symbol.registers.empty()) {
        p.why = "<optimised out>";
        return p;
      }
      const auto bank = session_.State().registers["bank"];
      // r0 to r7 are ordinary internal RAM at bank * 8: with bank 1, r6 is at address 14. The
      // addresses keep the symbol's order, lowest byte first, which ReadPlace and WritePlace rely
      // on.
      for (const auto& r : symbol.registers) {
        // One byte in any other register makes the whole variable unavailable, as a part of it
        // could not be read as a value.
        if (r.size() != 2 || r[0] != 'r' || r[1] < '0' || r[1] > '7') {
          p.why = "<in " + r + ">";
          return p;
        }
        p.registerAddresses.push_back(static_cast<std::uint16_t>(bank * 8 + (r[1] - '0')));
      }
      p.known = true;
      return p;
    }
    case Space::InternalStack: {
      std::vector<std::uint8_t> frame;
      // The frame pointer is read each time, as it changes with every reentrant call.
      if (!bp_ || !session_.Read('D', *bp_, 1, frame)) {
        p.why = "<on the stack, but the program's .map names no _bp>";
        return p;
      }
      // The stack may reach above 0x7F, where only indirect access finds RAM. With 0x30 in _bp and
      // an offset of -3 the variable is at 0x2D.
      p.space = 'I';
      p.address = static_cast<std::uint16_t>((frame[0] + symbol.stackOffset) & 0xFF);
      p.known = true;
      return p;
    }
    default:
      p.why = "<in no memory the debugger reads>";
      return p;
  }
  if (!symbol.address) {
    p.why = "<no address>";
    return p;
  }
  p.address = static_cast<std::uint16_t>(*symbol.address);
  p.known = true;
  return p;
}

// `offset` and `size` are in bytes from the start of the place, which is how an array element or
// struct member is read alone.
std::optional<std::vector<std::uint8_t>> Debugger::ReadPlace(const Place& place, int offset, int size) {
  std::vector<std::uint8_t> bytes;
  if (!place.registerAddresses.empty()) {
    // Registers are read one by one, since a variable's bytes need not lie in neighbouring ones.
    // Asking for more bytes than there are registers gives nothing.
    for (int i = offset; i < offset + size; ++i) {
      if (i >= static_cast<int>(place.registerAddresses.size())) return std::nullopt;
      std::vector<std::uint8_t> one;
      if (!session_.Read('I', place.registerAddresses[static_cast<std::size_t>(i)], 1, one)) return std::nullopt;
      bytes.push_back(one[0]);
    }
    return bytes;
  }
  if (!session_.Read(place.space, static_cast<std::uint16_t>(place.address + offset),
                     static_cast<std::uint16_t>(size), bytes))
    return std::nullopt;
  return bytes;
}

bool Debugger::WritePlace(const Place& place, int offset, const std::vector<std::uint8_t>& bytes) {
  if (!place.registerAddresses.empty()) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t r = static_cast<std::size_t>(offset) + i;
      // A failure ends the write at once; bytes before it have already been stored.
      if (r >= place.registerAddresses.size() || !session_.Write('I', place.registerAddresses[r], {bytes[i]}))
        return false;
    }
    return true;
  }
  return session_.Write(place.space, static_cast<std::uint16_t>(place.address + offset), bytes);
}

// `bytes` holds the whole object and `at` is where the part described by `type` begins. Arrays and
// structs call this again for each part with the same buffer, so the buffer has to cover the
// outermost type.
std::string Debugger::Format(const Type& type, const std::vector<std::uint8_t>& bytes, int at) {
  if (!type.declarators.empty()) {
    const auto& d = type.declarators.front();
    Type inner = type;
    inner.declarators.erase(inner.declarators.begin());
    if (d.kind == Type::Kind::Array && d.count > 0) {
      // The element's size comes from the whole: an array of 3 with 6 bytes has elements of 2, at
      // offsets 0, 2 and 4.
      inner.size = type.size / d.count;
      std::string text = "{";
      for (int i = 0; i < d.count; ++i) text += (i ? ", " : "") + Format(inner, bytes, at + i * inner.size);
      return text + "}";
    }
    // A pointer: its address, low byte first, and the space it points into
    // (a generic one's third byte says which).
    unsigned value = 0;
    const int size = SizeOf(type);
    // At most two bytes form the address: 34 12 reads as 0x1234. A third one is the tag and must
    // not be mixed in.
    for (int i = std::min(size, 2) - 1; i >= 0; --i) value = value << 8 | bytes[static_cast<std::size_t>(at + i)];
    char space = d.pointer;
    if (space == 'G' && size == 3) {
      space = GenericSpace(bytes[static_cast<std::size_t>(at + 2)]);
    }
    const char* name = space == 'X' ? "xdata" : space == 'I' ? "idata" : space == 'D' ? "data"
                     : space == 'P' ? "pdata" : space == 'C' ? "code" : "unknown space";
    return Hex(value, size == 1 ? 2 : 4) + " (" + name + ")";
  }
  if (type.base == 'T') {
    const auto* members = info_.FindStruct(type.structName);
    if (!members) return "<struct " + type.structName + ">";
    std::string text = "{";
    for (std::size_t i = 0; i < members->size(); ++i) {
      const auto& m = (*members)[i];
      text += (i ? ", " : "") + m.name + " = " + Format(m.type, bytes, at + m.offset);
    }
    return text + "}";
  }
  // Little-endian, as SDCC stores every scalar.
  std::uint64_t value = 0;
  const int size = std::min(type.size, 4);
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[static_cast<std::size_t>(at + i)];
  if (type.base == 'F' && size == 4) {
    float f;
    const auto bits = static_cast<std::uint32_t>(value);
    // Copies the bit pattern into the float; a cast would convert the integer's value instead.
    std::memcpy(&f, &bits, 4);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(f));
    return text;
  }
  // Two's complement by hand for any width: the bytes FE FF give 65534, bit 15 is set, and 65534 -
  // 65536 is -2.
  if (!type.isUnsigned && size > 0 && (value >> (size * 8 - 1)) & 1) return std::to_string(static_cast<std::int64_t>(value) - (std::int64_t{1} << (size * 8)));
  return std::to_string(value);
}

// Works the size out from the declarators, because `size` in a type still describes the whole
// after a declarator has been taken off.
int Debugger::SizeOf(const Type& type) {
  if (!type.declarators.empty()) {
    const auto& d = type.declarators.front();
    Type inner = type;
    inner.declarators.erase(inner.declarators.begin());
    if (d.kind == Type::Kind::Array) return d.count * SizeOf(inner);
    // A generic pointer has two address bytes and a tag; xdata and code need two bytes, the
    // internal spaces and pdata one.
    if (d.kind == Type::Kind::Pointer) return d.pointer == 'G' ? 3 : d.pointer == 'X' || d.pointer == 'C' ? 2 : 1;
    return 2;  // a function: its code address
  }
  switch (type.base) {
    case 'C': case 'X': return 1;
    case 'S': case 'I': return 2;
    case 'L': case 'F': return 4;
    case 'T': {
      // The furthest end of any member, not the sum, so members that overlap are not counted
      // twice. With level at 0 (2 bytes) and channel at 2 (1 byte) it is 3.
      int size = 0;
      if (const auto* members = info_.FindStruct(type.structName))
        for (const auto& m : *members) size = std::max(size, m.offset + SizeOf(m.type));
      return size;
    }
    default: return type.size;
  }
}

// Replaces `value` by what it points to, `index` elements on. The outermost declarator has to be a
// pointer, which Evaluate checks before each call.
bool Debugger::Dereference(Value& value, long index, std::string& why) {
  const auto& d = value.type.declarators.front();
  const auto bytes = ReadPlace(value.place, value.offset, SizeOf(value.type));
  if (!bytes) {
    why = "Cannot read the pointer.";
    return false;
  }
  unsigned address = (*bytes)[0];
  if (bytes->size() > 1) address |= unsigned{(*bytes)[1]} << 8;
  // Copied because `d` refers to the declarator that is erased further down.
  char pointer = d.pointer;
  if (pointer == 'G') {  // a generic pointer's third byte says where it points
    const std::uint8_t tag = (*bytes)[2];
    pointer = GenericSpace(tag);
    // A paged pointer has only its low byte; the high one is added from __XPAGE below.
    if (pointer == 'P') address &= 0xFF;
  }
  Place place;
  // Pointers into data are read indirectly as well: from 0x80 up, a direct access would reach the
  // SFRs instead of RAM.
  place.space = pointer == 'X' || pointer == 'P' ? 'X' : pointer == 'C' ? 'C' : pointer == 'D' || pointer == 'I' ? 'I' : 0;
  if (!place.space) {
    why = "The pointer's space is unknown.";
    return false;
  }
  if (pointer == 'P') {  // the page of external RAM comes from the SFR the linker names __XPAGE
    std::vector<std::uint8_t> page;
    if (!xpage_ || !session_.Read('D', *xpage_, 1, page)) {
      why = "The program's .map names no __XPAGE for its pdata pointer.";
      return false;
    }
    // The page is the high byte: page 0x12 and pointer 0x34 give 0x1234.
    address |= unsigned{page[0]} << 8;
  }
  value.type.declarators.erase(value.type.declarators.begin());
  value.type.size = SizeOf(value.type);
  if (value.type.size == 0) {
    why = "Attempt to take contents of a void pointer.";
    return false;
  }
  // The index counts elements, as in C: 0x0100 with index 3 on a 2-byte int is 0x0106. It may be
  // negative, and no bound is known to check it against.
  place.address = static_cast<std::uint16_t>(address + index * value.type.size);
  place.known = true;
  // The new place has no register addresses, so a pointer that was itself held in registers now
  // leads to memory.
  value.place = place;
  value.offset = 0;
  return true;
}

std::optional<Debugger::Value> Debugger::Evaluate(const std::string& e, std::string& why) {
  // [*]NAME, then any of [INDEX], .FIELD, ->FIELD
  const bool star = !e.empty() && e[0] == '*';
  // The star is only noted here and applied after all suffixes, so *p.f takes what p.f points to,
  // as in C.
  std::size_t at = star ? 1 : 0, end = at;
  while (end < e.size() && (std::isalnum(static_cast<unsigned char>(e[end])) || e[end] == '_')) ++end;
  const std::string name = e.substr(at, end - at);
  // The current PC decides the scope, so the same name can mean another variable after a step.
  const Symbol* symbol = info_.FindSymbol(name, info_.FunctionAt(session_.State().pc));
  if (!symbol) {
    why = "No symbol \"" + name + "\" in current context.";
    return std::nullopt;
  }
  Value value{PlaceOf(*symbol), 0, symbol->type};
  if (!value.place.known) {
    why = e + " = " + value.place.why;
    return std::nullopt;
  }
  // Looks at the type as it stands at the moment of the call, since each suffix changes `value`.
  auto isA = [&](Type::Kind kind) { return !value.type.declarators.empty() && value.type.declarators[0].kind == kind; };
  // Leaving the loop by `break` keeps `at` short of the end, which the check after the loop turns
  // into the syntax message.
  for (at = end; at < e.size();) {
    if (e[at] == '[') {
      const auto close = e.find(']', at);
      // A missing bracket yields an empty text, which is no number, so it ends as a syntax error
      // too.
      const auto index = ParseNumber(close == std::string::npos ? "" : e.substr(at + 1, close - at - 1));
      if (!index) break;
      if (isA(Type::Kind::Pointer)) {
        if (!Dereference(value, *index, why)) return std::nullopt;
      } else if (isA(Type::Kind::Array)) {
        const int count = value.type.declarators[0].count;
        // Unlike a pointer, an array has a known length, so the index is checked.
        if (*index < 0 || *index >= count) {
          why = "Index " + e.substr(at, close - at + 1) + " is outside " + name + "[" + std::to_string(count) + "].";
          return std::nullopt;
        }
        value.type.declarators.erase(value.type.declarators.begin());
        value.type.size = SizeOf(value.type);
        // Offsets add up over the suffixes: in int a[3][4], a[1][2] is 1 * 8 + 2 * 2 = 12 bytes
        // in.
        value.offset += static_cast<int>(*index) * value.type.size;
      } else {
        break;
      }
      at = close + 1;
      continue;
    }
    const bool arrow = e.compare(at, 2, "->") == 0;
    if (!arrow && e[at] != '.') break;
    if (arrow && (!isA(Type::Kind::Pointer) || !Dereference(value, 0, why))) {
      // Dereference sets `why` when it fails, so an empty one means the value was no pointer. This
      // needs callers to pass `why` in empty, as Print and SetVar do.
      if (why.empty()) why = "The left of -> is not a pointer.";
      return std::nullopt;
    }
    at += arrow ? 2 : 1;
    end = at;
    while (end < e.size() && (std::isalnum(static_cast<unsigned char>(e[end])) || e[end] == '_')) ++end;
    const std::string field = e.substr(at, end - at);
    // Null for anything but a plain struct, so a field of an int or of a pointer written with a
    // dot ends in the same message as an unknown field.
    const auto* members = value.type.declarators.empty() && value.type.base == 'T' ? info_.FindStruct(value.type.structName) : nullptr;
    const Member* member = nullptr;
    for (std::size_t i = 0; members && i < members->size(); ++i)
      if ((*members)[i].name == field) member = &(*members)[i];
    if (!member) {
      why = "There is no member named " + field + ".";
      return std::nullopt;
    }
    value.offset += member->offset;
    value.type = member->type;
    value.type.size = SizeOf(value.type);
    at = end;
  }
  if (at < e.size()) {
    why = "Cannot read \"" + e + "\": only NAME, *NAME, NAME[N], NAME.FIELD, NAME->FIELD and $REGISTER.";
    return std::nullopt;
  }
  if (star) {
    if (!isA(Type::Kind::Pointer)) {
      why = "Attempt to take contents of a non-pointer value.";
      return std::nullopt;
    }
    if (!Dereference(value, 0, why)) return std::nullopt;
  }
  return value;
}

void Debugger::Print(const std::string& expression, std::ostream& out) {
  const std::string e = Trim(expression);
  // Registers are looked up by name in the CPU state and do not pass through Evaluate, so no
  // suffix may follow them.
  if (!e.empty() && e[0] == '$') {  // a register
    const auto regs = session_.State().registers;
    const auto it = regs.find(e.substr(1));
    if (it == regs.end()) out << "No register " << e << ".\n";
    else out << "$" << it->first << " = " << it->second << "\n";
    return;
  }
  std::string why;
  const auto value = Evaluate(e, why);
  if (!value) {
    out << why << "\n";
    return;
  }
  const auto bytes = ReadPlace(value->place, value->offset, value->type.size);
  if (!bytes) {
    out << "Cannot read " << e << ".\n";
    return;
  }
  out << e << " = " << Format(value->type, *bytes, 0) << "\n";
}

// Splits at the first equals sign. The target is evaluated first, so an unknown variable is
// reported before a bad number; success prints nothing.
void Debugger::SetVar(const std::string& assignment, std::ostream& out) {
  const auto equals = assignment.find('=');
  if (equals == std::string::npos) {
    out << "\"set var\" takes NAME = VALUE.\n";
    return;
  }
  const std::string target = Trim(assignment.substr(0, equals));
  const auto number = ParseNumber(Trim(assignment.substr(equals + 1)));
  std::string why;
  const auto value = Evaluate(target, why);
  if (!value) {
    out << why << "\n";
    return;
  }
  if (!number || !value->type.declarators.empty() || value->type.base == 'T' || value->type.base == 'F') {
    out << "Cannot set \"" << target << "\": an integer variable and a number are needed.\n";
    return;
  }
  std::vector<std::uint8_t> bytes;
  // Low byte first, as Format reads it back: 300 into an int is 2C 01. Bits beyond the variable's
  // size are dropped.
  for (int i = 0; i < std::min(value->type.size, 4); ++i) bytes.push_back(static_cast<std::uint8_t>(*number >> (8 * i)));
  if (!WritePlace(value->place, value->offset, bytes)) out << "Cannot write " << target << ".\n";
}

void Debugger::Examine(const std::string& format, const std::string& where, std::ostream& out) {
  // x/N[x|d] [SPACE:]ADDRESS, SPACE one of code, xdata, data, idata (xdata by default).
  int count = 1;
  char shape = 'x';
  std::size_t i = 0;
  while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) ++i;
  // No count means one byte; a count given is held between 1 and 4096.
  if (i > 0) count = std::clamp(std::atoi(format.substr(0, i).c_str()), 1, 4096);
  for (; i < format.size(); ++i)
    if (format[i] == 'x' || format[i] == 'd') shape = format[i];
  char space = 'X';
  std::string at = where;
  if (const auto colon = where.find(':'); colon != std::string::npos) {
    const std::string name = where.substr(0, colon);
    // An unknown space name gives 0, which the check below refuses.
    space = name == "code" ? 'C' : name == "data" ? 'D' : name == "idata" ? 'I' : name == "xdata" ? 'X' : 0;
    at = where.substr(colon + 1);
  }
  const auto address = ParseNumber(at);
  std::vector<std::uint8_t> bytes;
  if (!space || !address || *address < 0 ||
      !session_.Read(space, static_cast<std::uint16_t>(*address), static_cast<std::uint16_t>(count), bytes)) {
    out << "Cannot examine " << where << ".\n";
    return;
  }
  for (int k = 0; k < count; ++k) {
    // Eight bytes a row, each row headed by the address of its first byte.
    if (k % 8 == 0) out << (k ? "\n" : "") << Hex(static_cast<unsigned>(*address + k), 4) << ":";
    out << " " << (shape == 'x' ? Hex(bytes[static_cast<std::size_t>(k)], 2) : std::to_string(bytes[static_cast<std::size_t>(k)]));
  }
  out << "\n";
}

void Debugger::List(const std::string& what, std::ostream& out) {
  const CpuState s = session_.State();
  auto line = info_.LineAt(s.pc);
  // With the PC outside any line, the listing falls back to the first file by address, from its
  // beginning.
  std::string file = line ? line->file : (info_.Lines().empty() ? "" : info_.Lines().front().file);
  int centre = line ? line->line : 1;
  // LINE, FILE:LINE or FUNC
  const auto colon = what.rfind(':');
  // A number may stand alone or after the last colon; anything else that is not empty is taken for
  // a function's name.
  const auto number = ParseNumber(colon == std::string::npos ? what : what.substr(colon + 1));
  if (number) {
    centre = static_cast<int>(*number);
    if (colon != std::string::npos) file = what.substr(0, colon);
  } else if (!what.empty()) {
    const auto* f = info_.FindFunction(what);
    const auto start = f && f->start ? info_.LineAt(*f->start) : std::nullopt;
    if (!start) {
      out << "Function \"" << what << "\" not defined.\n";
      return;
    }
    file = start->file;
    centre = start->line;
  }
  std::ifstream in(SourceFile(file));
  if (!in) {
    out << "No source " << file << " beside the program.\n";
    return;
  }
  int n = 0;
  for (std::string text; std::getline(in, text);) {
    ++n;
    if (n >= centre - 5 && n <= centre + 4) out << n << "\t" << text << "\n";
  }
}

// Reads the three bytes before a return address and tells which address the call there enters, or
// nothing when they form no call. Where uses this to tell return addresses from other bytes on the
// stack.
std::optional<std::uint16_t> Debugger::CallTarget(std::uint16_t returnAddress) {
  std::vector<std::uint8_t> code;
  if (returnAddress < 3 || !session_.Read('C', static_cast<std::uint16_t>(returnAddress - 3), 3, code)) return std::nullopt;
  // The operand has its high byte first, the reverse of the order on the stack.
  if (code[0] == 0x12) return static_cast<std::uint16_t>(code[1] << 8 | code[2]);  // LCALL
  // With the opcode 0x31, the operand 0x20 and the return address 0x0905 the target is 0x0800 |
  // 0x0100 | 0x20 = 0x0920.
  if ((code[1] & 0x1F) == 0x11)  // ACALL: 11 bits within the 2 KiB block of the next instruction
    return static_cast<std::uint16_t>((returnAddress & 0xF800) | (code[1] >> 5) << 8 | code[2]);
  return std::nullopt;
}

void Debugger::Where(std::ostream& out) {
  const CpuState s = session_.State();
  out << "#0  " << Location(s.pc) << "\n";
  // The callers, as far as the stack tells: below SP, the return address
  // (low byte, then high) of a call to the function of the frame above.
  auto sp = s.registers.find("sp");
  // Holds internal RAM from address 0 up to and including SP, so an index into it is the address
  // itself.
  std::vector<std::uint8_t> stack;
  if (s.state != "halted" || sp == s.registers.end() ||
      !session_.Read('I', 0, static_cast<std::uint16_t>((sp->second & 0xFF) + 1), stack))
    return;
  const Function* f = info_.FunctionAt(s.pc);
  int frame = 1;
  // Walks down from the top of the stack. Saved registers and locals are passed over, because a
  // pair of bytes counts only if it follows a call to the start of `f`. The walk ends at main or
  // where the caller is in no known function.
  for (int k = static_cast<int>(sp->second & 0xFF); f && f->start && f->name != "main" && k >= 1; --k) {
    const auto ret = static_cast<std::uint16_t>(stack[static_cast<std::size_t>(k)] << 8 | stack[static_cast<std::size_t>(k - 1)]);
    if (CallTarget(ret) != f->start) continue;
    const Function* caller = info_.FunctionAt(ret);
    out << "#" << frame++ << "  " << Location(ret, static_cast<std::uint16_t>(ret - 1)) << "\n";
    f = caller;
    // Together with the loop's own step this skips both bytes of the return address just used.
    --k;
  }
}

void Debugger::InfoRegisters(std::ostream& out) {
  const auto regs = session_.State().registers;
  // The fixed list sets the order; a register the state does not hold is left out.
  for (const char* r : {"pc", "a", "b", "psw", "sp", "dptr", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"}) {
    const auto it = regs.find(r);
    if (it != regs.end()) out << r << "\t" << Hex(it->second, std::string(r) == "pc" || std::string(r) == "dptr" ? 4 : 2) << "\n";
  }
}

// The line is looked up from the same state that is returned, so the two cannot disagree.
Debugger::Position Debugger::Now() {
  Position p;
  p.cpu = session_.State();
  p.line = info_.LineAt(p.cpu.pc);
  return p;
}

std::map<int, SourceLine> Debugger::BreakpointLines() const {
  // A breakpoint at an address without a line has no entry, so this map can be smaller than the
  // list of breakpoints.
  std::map<int, SourceLine> lines;
  for (const auto& [n, address] : breakpoints_)
    if (const auto line = info_.LineAt(address)) lines[n] = *line;
  return lines;
}

fs::path Debugger::SourceFile(const std::string& file) const {
  // Only the file's name is kept; its directory is replaced by that of the program.
  return program_.parent_path() / fs::path(file).filename();
}

std::string Debugger::FirstFile() const {
  // Prefers the file that holds main; without it, the file with the lowest code address is taken.
  const Function* main = info_.FindFunction("main");
  if (main && main->start)
    if (const auto line = info_.LineAt(*main->start)) return line->file;
  return info_.Lines().empty() ? "" : info_.Lines().front().file;
}

// Runs one command. False means the session is over and comes only from detach and quit; a command
// that fails or is unknown prints a message and returns true.
bool Debugger::Execute(const std::string& lineIn, std::ostream& out) {
  const std::string line = Trim(lineIn);
  if (line.empty() || line[0] == '#') return true;
  const auto space = line.find(' ');
  const std::string command = line.substr(0, space), args = space == std::string::npos ? "" : Trim(line.substr(space + 1));
  if (command == "break" || command == "b") {
    Break(args, out);
  } else if (command == "delete" || command == "d") {
    Delete(args, out);
  } else if (command == "run" || command == "r") {
    std::string why;
    // Loaded under the host's hold and released: from 0, whatever an earlier run left halted.
    if (!session_.LoadAndStart(program_.string() + ".ihx", why))
      out << "Cannot run: " << why << "\n";
    else
      Stopped(session_.AwaitStop(), out);
  } else if (command == "continue" || command == "c") {
    session_.StepInstructions(1);  // off the breakpoint it stands on
    const CpuState s = session_.State();
    bool atBreak = false;
    // The single step may itself land on another breakpoint, as with two on neighbouring
    // instructions. Running on would pass over it, so it is reported as the stop.
    for (const auto& [n, a] : breakpoints_) atBreak = atBreak || a == s.pc;
    if (!atBreak) {
      session_.Run();
      Stopped(session_.AwaitStop(), out);
    } else {
      Stopped(s, out);
    }
  } else if (command == "halt") {  // where gdb has Ctrl-C
    session_.Halt();
    Stopped(session_.State(), out);
  } else if (command == "stepi" || command == "si") {
    // A count of 0 means that no instruction was executed.
    if (session_.StepInstructions(1) == 0) out << "The program is not being run.\n";
    else out << Location(session_.State().pc) << "\n";
  } else if (command == "step" || command == "s") {
    Step(false, out);
  } else if (command == "next" || command == "n") {
    Step(true, out);
  } else if (command == "finish") {
    Finish(out);
  } else if (command == "print" || command == "p") {
    Print(args, out);
  } else if (command == "set" && args.rfind("var ", 0) == 0) {
    SetVar(args.substr(4), out);
  } else if (command == "info" && args == "registers") {
    InfoRegisters(out);
  } else if (command == "info" && args == "breakpoints") {
    for (const auto& [n, a] : breakpoints_) {
      out << n << "\t" << Hex(a, 4);
      if (const auto l = info_.LineAt(a)) out << "\t" << l->file << ":" << l->line;
      out << "\n";
    }
  } else if (command.rfind("x/", 0) == 0 || command == "x") {
    // "x/16d" hands on "16d"; a bare "x" hands on nothing, which shows one byte in hexadecimal.
    Examine(command.size() > 2 ? command.substr(2) : "", args, out);
  } else if (command == "list" || command == "l") {
    List(args, out);
  } else if (command == "where" || command == "bt" || command == "backtrace") {
    Where(out);
  } else if (command == "detach") {
    // Cleared before the program is released; otherwise it would halt at the next breakpoint with
    // no one there to continue it.
    session_.ClearBreakpoints();
    session_.Run();
    out << "Detached: the program runs on.\n";
    return false;
  } else if (command == "quit" || command == "q") {
    return false;
  } else {
    out << "Undefined command: \"" << command << "\".\n";
  }
  return true;
}

}  // namespace debug
