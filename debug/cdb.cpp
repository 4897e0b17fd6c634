/*
 * Turns the text of an SDCC .cdb debug file into tables of functions, symbols, struct layouts and
 * source lines, and answers lookups by name, address or source line. Load reads the file and hands
 * its text to Parse, which takes one record per line, choosing by the first letter. Addresses come
 * in records of their own, so they wait in side lists and are joined to functions and symbols once
 * the text is read. A record that cannot be understood is counted in skipped_ and parsing goes on.
 * The lookups only read the finished tables, and LineAt relies on Parse having sorted the lines by
 * address.
 */
#include "debug/cdb.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace debug {
namespace {

// The text between `from` and the next `stop` (or the end); `from` moves past the stop.
std::string Until(const std::string& s, std::size_t& from, char stop) {
  // At the end of the text each further call gives an empty field, so callers may ask for fields a
  // record does not have.
  if (from >= s.size()) {
    from = s.size();
    return {};
  }
  // With no stop left, find gives npos and min turns it into the text's size. "a,b" from 0 gives
  // "a" and leaves `from` at 2; the next call gives "b" and leaves it at 3, the end.
  const std::size_t at = std::min(s.find(stop, from), s.size());
  std::string part = s.substr(from, at - from);
  from = at < s.size() ? at + 1 : at;
  return part;
}

// The whole text must be the number: empty text, trailing characters and values too big for a long
// give nullopt. "-4" is accepted, but a "0x" prefix is not, even in base 16.
std::optional<long> Number(const std::string& text, int base = 10) {
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The index of the ')' that closes the '(' at `open`, or npos.
std::size_t Closing(const std::string& s, std::size_t open) {
  // Counting depth lets a struct record's member, which holds its own parenthesised type, be taken
  // as one piece.
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
  }
  return std::string::npos;
}

// A symbol's key, "G$name$1_0$2", "Ft$name$…", "Lt.main$name$…": its scope
// letter, the scope's own name (file or function, empty for G), its name,
// and its level and block.
struct Key {
  char scope = 0;
  std::string scopeName, name;
  int level = 0, block = 0;
  bool levelBlock = false;  // "1_0": a symbol's; a function's L record has a bare "0"
};

// "Lt.main$i$1_0$2" gives scope L, scope name "t.main", name "i", level 1 and block 0; what
// follows the third '$' is not read. For "G$name$…" the first Until meets '$' at once, which
// leaves the scope name empty. A level or block that is no number counts as 0, but an empty name
// rejects the key.
std::optional<Key> ParseKey(const std::string& s) {
  if (s.empty() || (s[0] != 'G' && s[0] != 'F' && s[0] != 'L' && s[0] != 'S')) return std::nullopt;
  Key k;
  k.scope = s[0];
  std::size_t at = 1;
  k.scopeName = Until(s, at, '$');
  k.name = Until(s, at, '$');
  const std::string lb = Until(s, at, '$');
  if (k.name.empty()) return std::nullopt;
  if (const auto u = lb.find('_'); u != std::string::npos) {
    k.levelBlock = true;
    k.level = static_cast<int>(Number(lb.substr(0, u)).value_or(0));
    k.block = static_cast<int>(Number(lb.substr(u + 1)).value_or(0));
  } else {
    k.level = static_cast<int>(Number(lb).value_or(0));
  }
  return k;
}

// "t.add" (module.function) or "add": the function's name.
std::string FunctionName(const std::string& scopeName) {
  const auto dot = scopeName.rfind('.');
  return dot == std::string::npos ? scopeName : scopeName.substr(dot + 1);
}

// The fields after a symbol's type: ",B,1,-4" or ",R,0,0,[r6,r7]"; a
// function's: ",C,0,0,0,0,0".
bool ParseStorage(const std::string& rest, Symbol& symbol) {
  // On ",B,1,-4" this sets space 'B', onStack true and offset -4. An offset that is no number
  // fails the record, while a bad stack flag reads as 0. The symbol may be partly filled on
  // failure, so ParseSymbol then drops it.
  std::size_t at = 0;
  if (rest.empty() || rest[0] != ',') return false;
  at = 1;
  const std::string space = Until(rest, at, ',');
  if (space.size() != 1) return false;
  symbol.space = static_cast<Space>(space[0]);
  symbol.onStack = Number(Until(rest, at, ',')).value_or(0) != 0;
  const std::string offset = Until(rest, at, ',');
  const auto value = Number(offset);
  if (!value) return false;
  symbol.stackOffset = static_cast<int>(*value);
  // A function's record goes on with its interrupt and register bank,
  // a symbol's with its registers: "[r6,r7]", or "[]" when optimised away.
  if (at < rest.size() && rest[at] == '[') {
    if (rest.back() != ']') return false;
    // The length leaves out both brackets: in ",R,0,0,[r6,r7]" `at` is 7 and the size 14, so 5
    // characters from index 8 are taken, "r6,r7".
    const std::string list = rest.substr(at + 1, rest.size() - at - 2);
    for (std::size_t r = 0; r < list.size();) {
      const std::string reg = Until(list, r, ',');
      if (!reg.empty()) symbol.registers.push_back(reg);
    }
  }
  return true;
}

// "S:"'s or "F:"'s body: key, type in parentheses, storage.
std::optional<Symbol> ParseSymbol(const std::string& body) {
  // The first '(' ends the key, its matching ')' ends the type, and the rest is storage.
  const auto open = body.find('(');
  const auto close = open == std::string::npos ? open : Closing(body, open);
  if (close == std::string::npos) return std::nullopt;
  const auto key = ParseKey(body.substr(0, open));
  const auto type = ParseType(body.substr(open, close - open + 1));
  if (!key || !type) return std::nullopt;
  Symbol s;
  s.name = key->name;
  s.level = key->level;
  s.block = key->block;
  // Only scopes L and F fill these fields. FindSymbol takes a symbol with both empty for a global.
  if (key->scope == 'L') s.function = FunctionName(key->scopeName);
  if (key->scope == 'F') s.file = key->scopeName;
  s.type = *type;
  if (!ParseStorage(body.substr(close + 1), s)) return std::nullopt;
  return s;
}

}  // namespace

// Reads the size in braces, then comma-separated declarators up to the base. "({2}DG,SC:U)" gives
// size 2, one pointer declarator 'G', base 'C' and unsigned. Declarators keep the order of the
// text, and the outer parentheses may be absent.
std::optional<Type> ParseType(const std::string& textIn) {
  std::string text = textIn;
  if (!text.empty() && text.front() == '(') {
    if (text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty() || text[0] != '{') return std::nullopt;
  const auto brace = text.find('}');
  if (brace == std::string::npos) return std::nullopt;
  Type type;
  const auto size = Number(text.substr(1, brace - 1));
  if (!size || *size < 0) return std::nullopt;
  type.size = static_cast<int>(*size);
  std::size_t at = brace + 1;
  while (at < text.size()) {
    const std::string item = Until(text, at, ',');
    if (item.size() >= 2 && item[0] == 'D') {
      Type::Declarator d{Type::Kind::Pointer};
      if (item[1] == 'A') {
        // "DA16d": an array of 16
        d.kind = Type::Kind::Array;
        // Drops "DA" and the final 'd': "DA16d" has 5 characters, so 2 are taken, "16". For a bare
        // "DA" the length wraps round, substr gives an empty string and Number rejects it.
        const auto count = Number(item.substr(2, item.size() - 3));
        if (item.back() != 'd' || !count || *count < 0) return std::nullopt;
        d.count = static_cast<int>(*count);
      } else if (item[1] == 'F') {
        d.kind = Type::Kind::Function;
      } else {
        d.pointer = item[1];
      }
      type.declarators.push_back(d);
    } else if (item.size() >= 2 && item[0] == 'S') {
      const auto colon = item.rfind(':');
      if (colon == std::string::npos || colon + 1 >= item.size()) return std::nullopt;
      type.base = item[1];
      // "STpoint:S" gives "point", the form of name FindStruct looks up.
      if (type.base == 'T') type.structName = item.substr(2, colon - 2);
      type.isUnsigned = item[colon + 1] == 'U';
      return at >= text.size() ? std::optional<Type>(type) : std::nullopt;  // the base comes last
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no base
}

// Adds ".cdb" to the whole path and does not replace an extension. Only a file that cannot be
// opened gives nullopt and sets `why`; malformed records still give a DebugInfo.
std::optional<DebugInfo> DebugInfo::Load(const std::filesystem::path& program, std::string& why) {
  const std::string name = program.string() + ".cdb";
  std::ifstream cdb(name);
  if (!cdb) {
    why = "cannot read " + name + " (compile with sdcc --debug)";
    return std::nullopt;
  }
  std::ostringstream text;
  text << cdb.rdbuf();
  return Parse(text.str());
}

DebugInfo DebugInfo::Parse(const std::string& text) {
  DebugInfo info;
  std::istringstream in(text);
  std::string module;
  // Addresses the linker gave, applied once every record is read: a
  // function's or a symbol's record may come after its address.
  std::vector<std::pair<Key, std::uint32_t>> starts, ends, addresses;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every record starts with a letter and a colon. Other lines count as skipped, but blank ones
    // do not.
    if (line.size() < 2 || line[1] != ':') {
      if (!line.empty()) ++info.skipped_;
      continue;
    }
    const std::string body = line.substr(2);
    bool understood = true;
    switch (line[0]) {
      case 'M':
        // Holds for the function records that follow, until the next M record.
        module = body;
        break;
      case 'F': {
        const auto s = ParseSymbol(body);
        if (!s) {
          understood = false;
          break;
        }
        Function f;
        f.name = s->name;
        f.module = module;
        f.type = s->type;
        info.functions_.push_back(f);
        break;
      }
      case 'S':
        if (auto s = ParseSymbol(body))
          info.symbols_.push_back(std::move(*s));
        else
          understood = false;
        break;
      case 'T': {
        // "F<file>$<name>[(<member>)(<member>)]", each member "{offset}S:S$name$…(type),Z,0,0"
        std::size_t at = 1;
        // Steps over the file part; the struct is kept under its name alone.
        Until(body, at, '$');
        const std::string name = Until(body, at, '[');
        std::vector<Member> members;
        while (understood && at < body.size() && body[at] == '(') {
          const auto close = Closing(body, at);
          if (close == std::string::npos) {
            understood = false;
            break;
          }
          const std::string m = body.substr(at + 1, close - at - 1);
          at = close + 1;
          const auto brace = m.find('}');
          const auto offset = brace == std::string::npos ? std::nullopt : Number(m.substr(1, brace - 1));
          // After the '}' must come "S:", and brace + 3 steps over all three characters to the
          // member's key.
          const auto symbol = offset && m.compare(brace + 1, 2, "S:") == 0
                                  ? ParseSymbol(m.substr(brace + 3))
                                  : std::nullopt;
          if (!symbol) understood = false;
          else members.push_back({symbol->name, static_cast<int>(*offset), symbol->type});
        }
        // One bad member drops the whole struct, so FindStruct never gives a layout with a member
        // missing.
        if (understood && !name.empty()) info.structs_[name] = std::move(members);
        break;
      }
      case 'L': {
        const auto colon = body.rfind(':');
        // The address is the hexadecimal number after the last colon: "G$main$0$0:62" gives 0x62,
        // which is 98.
        const auto address = colon == std::string::npos ? std::nullopt : Number(body.substr(colon + 1), 16);
        if (!address || *address < 0) {
          understood = false;
          break;
        }
        const std::string key = body.substr(0, colon);
        const auto at = static_cast<std::uint32_t>(*address);
        if (key.rfind("A$", 0) == 0) break;  // an assembler line
        if (key.rfind("C$", 0) == 0) {
          // "C$<file>$<line>$<level>_<block>$<x>"
          std::size_t p = 2;
          SourceLine l;
          l.file = Until(key, p, '$');
          const auto number = Number(Until(key, p, '$'));
          if (l.file.empty() || !number) {
            understood = false;
            break;
          }
          l.line = static_cast<int>(*number);
          l.address = at;
          info.lines_.push_back(l);
          break;
        }
        // A leading X marks an end address. It is cut off first because ParseKey accepts only G,
        // F, L or S. Without it, a third field such as "1_0" makes the address a symbol's, and a
        // bare "0" a function's start.
        const bool end = !key.empty() && key[0] == 'X';
        const auto k = ParseKey(end ? key.substr(1) : key);
        if (!k) {
          understood = false;
          break;
        }
        (end ? ends : k->levelBlock ? addresses : starts).push_back({*k, at});
        break;
      }
      default:
        understood = false;
    }
    if (!understood) ++info.skipped_;
  }
  // A function with no matching record keeps its start or end unset, and FunctionAt then passes
  // over it.
  for (auto& f : info.functions_) {
    for (const auto& [k, at] : starts)
      if (k.name == f.name) f.start = at;
    for (const auto& [k, at] : ends)
      if (k.name == f.name) f.end = at;
  }
  for (auto& s : info.symbols_) {
    // Locals pair only with L keys, and the function, level and block must agree too, so two
    // variables of one name in different blocks keep their own addresses.
    for (const auto& [k, at] : addresses)
      if (k.name == s.name && (k.scope == 'L') == !s.function.empty() &&
          (k.scope != 'L' || FunctionName(k.scopeName) == s.function) && k.level == s.level &&
          k.block == s.block)
        s.address = at;
    // One local on the internal stack is enough to mark its function reentrant.
    if (s.space == Space::InternalStack && !s.function.empty())
      for (auto& f : info.functions_)
        if (f.name == s.function) f.reentrant = true;
  }
  // By address; lines at one address keep the file's order (the inner last).
  std::stable_sort(info.lines_.begin(), info.lines_.end(),
                   [](const SourceLine& a, const SourceLine& b) { return a.address < b.address; });
  return info;
}

namespace {

// A recorded bare name matches a path that ends in it: asking for "src/blink.c" finds "blink.c",
// but not the other way round.
bool SameFile(const std::string& recorded, const std::string& asked) {
  if (recorded == asked) return true;
  const auto slash = asked.rfind('/');
  return slash != std::string::npos && recorded == asked.substr(slash + 1);
}

}  // namespace

std::optional<SourceLine> DebugInfo::LineAddress(const std::string& file, int line) const {
  std::optional<SourceLine> best;
  for (const auto& l : lines_) {
    if (!SameFile(l.file, file) || l.line < line) continue;
    if (!best || l.line < best->line || (l.line == best->line && l.address < best->address)) best = l;
  }
  return best;
}

// The end address belongs to the function: with start 0x62 and end 0x7A, 0x7A is inside and 0x7B
// is not.
const Function* DebugInfo::FunctionAt(std::uint32_t address) const {
  for (const auto& f : functions_)
    if (f.start && f.end && *f.start <= address && address <= *f.end) return &f;
  return nullptr;
}

// Gives the last line record at or before the address. Inside a known function only that
// function's own lines count, so an address ahead of its first line gives nothing rather than a
// neighbour's line.
std::optional<SourceLine> DebugInfo::LineAt(std::uint32_t address) const {
  const Function* f = FunctionAt(address);
  std::optional<SourceLine> found;
  for (const auto& l : lines_) {
    // Stopping here is right only because lines_ is sorted by address.
    if (l.address > address) break;
    if (!f || FunctionAt(l.address) == f) found = l;
  }
  if (found && f && FunctionAt(found->address) != f) return std::nullopt;
  return found;
}

// The pointer leads into this object's own table, so the DebugInfo must outlive it; the same goes
// for the other lookups that return pointers.
const Function* DebugInfo::FindFunction(const std::string& name) const {
  for (const auto& f : functions_)
    if (f.name == name) return &f;
  return nullptr;
}

// A local hides a file static, which hides a global. Locals count only when a function is given,
// and the deepest level wins: of levels 1 and 2, the one at 2.
const Symbol* DebugInfo::FindSymbol(const std::string& name, const Function* function) const {
  const Symbol* fileStatic = nullptr;
  const Symbol* global = nullptr;
  const Symbol* local = nullptr;
  for (const auto& s : symbols_) {
    if (s.name != name) continue;
    if (!s.function.empty()) {
      // The innermost of its function's locals of that name.
      if (function && s.function == function->name && (!local || s.level > local->level)) local = &s;
    } else if (!s.file.empty()) {
      if (!fileStatic) fileStatic = &s;
    } else if (!global) {
      global = &s;
    }
  }
  return local ? local : fileStatic ? fileStatic : global;
}

const std::vector<Member>* DebugInfo::FindStruct(const std::string& name) const {
  const auto it = structs_.find(name);
  return it == structs_.end() ? nullptr : &it->second;
}

}  // namespace debug
