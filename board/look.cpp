// The board window's side of the board process: what it draws (Look) and
// what the user changes on the running boards (Touch).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/debugger.h"
#include "board/host.h"
#include "platform/usb_ch9.h"
#include "sim/board/board_config.h"
#include "sim/chip/ports.h"
#include "sim/chip/serial_port.h"
#include "sim/chip/usb_control.h"
#include "sim/parts/eeprom24.h"
#include "sim/parts/logic_counter.h"
#include "sim/parts/max186.h"
#include "sim/parts/pcf8574.h"
#include "contract/board.h"
#include "contract/ezusb_regs.h"
#include "sim/mcs51/mcs51.h"

namespace board {
namespace {

namespace ch9 = usblab::ch9;

// The digit count is a least width: Hex(0x2A, 4) gives "0x002A", while a larger value keeps its
// further digits. The longest result for a 32-bit value, "0x" and eight digits, fits the buffer.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Bytes as hex digits, two a byte.
template <typename Bytes>
std::string HexOf(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // High half first, so 0x3F becomes "3F"; unlike Hex there is no "0x" and nothing between bytes.
  for (const std::uint8_t b : bytes) hex += kDigits[b >> 4], hex += kDigits[b & 15];
  return hex;
}

// The first space ends the key, so keys here hold no spaces while values may. An empty value still
// gives its line, and a line break inside a value would split it in two.
void Line(std::string& text, const std::string& key, const std::string& value) {
  text += key + " " + value + "\n";
}

// The settings a touch may change, each read by the part's own reading of
// board.conf (the same ranges and defaults), and whether it acts at once.
bool IsScopeInput(const std::string& key, int& channel) {
  // "scope.ch" is eight characters, so the ninth is the channel digit: "scope.ch3" sets channel to
  // 3. On false, channel is left as it was.
  if (key.size() != 9 || key.rfind("scope.ch", 0) != 0 || key[8] < '0' || key[8] > '7') return false;
  channel = key[8] - '0';
  return true;
}

}  // namespace

// An empty text means that no EEPROM answers at this address; an EEPROM without recent writes
// still gives all three lines, the last with an empty value.
std::string Host::LookAtEeprom(std::uint8_t at) {
  auto* eeprom = board_->I2cPart<sim::Eeprom24>(at);
  if (!eeprom) return {};
  std::string text;
  const auto& bytes = eeprom->Contents();
  Line(text, "size", std::to_string(bytes.size()));
  Line(text, "bytes", HexOf(bytes));
  // The bytes written lately, as ranges of addresses.
  const sim::Cycles now = board_->Now(), recent = kRecentMicros * sim::kCyclesPerMicro;
  // Indexed by address like the contents, with the board time of the last write in cycles. kNever
  // marks a byte not written and is tested before the subtraction, since it is no time to reckon
  // with.
  const auto& written = eeprom->WrittenAt();
  std::string ranges;
  for (std::size_t a = 0; a < written.size();) {
    const auto fresh = [&](std::size_t i) { return written[i] != sim::kNever && now - written[i] <= recent; };
    if (!fresh(a)) {
      ++a;
      continue;
    }
    // Grows the range while the next byte is recent too; end is inclusive. Recent writes at 0x10
    // to 0x12 and at 0x20 give "0x0010-0x0012 0x0020-0x0020".
    std::size_t end = a;
    while (end + 1 < written.size() && fresh(end + 1)) ++end;
    ranges += (ranges.empty() ? "" : " ") + Hex(static_cast<unsigned>(a), 4) + "-" + Hex(static_cast<unsigned>(end), 4);
    a = end + 1;
  }
  Line(text, "written", ranges);
  return text;
}

std::string Host::Look(const std::string& what) {
  if (what.rfind("eeprom ", 0) == 0) {
    // Base 0 lets strtoul read the "0x" prefix. Since the number is compared with the two known
    // addresses before the cast, a larger one can't be cut down to a valid address.
    const unsigned long at = std::strtoul(what.c_str() + 7, nullptr, 0);
    return at == BOARD_I2C_EEPROM_LARGE || at == BOARD_I2C_EEPROM_SMALL ? LookAtEeprom(static_cast<std::uint8_t>(at)) : "";
  }
  if (what == "cpu") {
    // The debugger's text has "name: value" lines; dropping the colon and keeping its space turns
    // them into the "key value" form of the other looks.
    std::string text = DebugStateText(*board_);
    for (auto colon = text.find(": "); colon != std::string::npos; colon = text.find(": ", colon))
      text.erase(colon, 1);
    return text;
  }
  if (what == "sfr") return LookAtSfrs();
  if (what.rfind("usb ", 0) == 0) {
    char* end = nullptr;
    const unsigned long long after = std::strtoull(what.c_str() + 4, &end, 10);
    // The rest must be one whole number: "usb 12" lists transfers from 13 on, while "usb " and
    // "usb 12x" give an empty text.
    return end != what.c_str() + 4 && *end == '\0' ? LookAtTransfers(after) : "";
  }
  if (!what.empty()) return {};
  std::string text;
  auto& board = *board_;
  auto& cpu = board.Cpu();
  const auto now = board.Now();
  // The order decides when several states hold at once: a CPU held in reset is shown as held even
  // if it is also halted or stopped.
  Line(text, "cpu", board.Held() ? "held" : board.DebugHalted() ? "halted" : cpu.stopped ? "stopped" : "running");
  // A stopped CPU shows the address recorded for the stop, except in power-down, where the program
  // counter itself is shown.
  Line(text, "pc", Hex(cpu.stopped && !cpu.powerDown ? cpu.stopPc : cpu.pc, 4));
  Line(text, "board.micros", std::to_string(board.Micros()));
  auto& ports = board.IoPorts();
  for (int p = 0; p < 3; ++p) {
    const std::string port = std::string("port.") + static_cast<char>('a' + p);
    Line(text, port + ".pins", Hex(ports.Pins(p), 2));
    Line(text, port + ".oe", Hex(ports.OutputEnable(p), 2));
    Line(text, port + ".out", Hex(ports.Out(p), 2));
    Line(text, port + ".cfg", Hex(ports.Config(p), 2));
  }
  // Optional parts are looked up at each look, and their lines are left out when the part isn't
  // fitted, so a reader must not count on these keys.
  if (auto* expander = board.I2cPart<sim::Pcf8574>(BOARD_I2C_EXPANDER)) {
    Line(text, "expander.lines", Hex(expander->Lines(), 2));
    Line(text, "expander.switches", Hex(expander->Grounded(), 2));
  }
  for (int b = 0; b < 2; ++b)
    Line(text, "button.int" + std::to_string(b),
         !board.ButtonFitted(b) ? "none" : board.ButtonDown(b) ? "down" : "up");
  if (auto* adc = board.Part<sim::Max186>()) {
    for (int ch = 0; ch < 8; ++ch) {
      const std::string key = "scope.ch" + std::to_string(ch);
      Line(text, key, adc->InputSignal(ch).Text());
      // Worked out for the board time taken at the start of the look, the same time the logic
      // counter's level uses, so both belong to one moment.
      Line(text, key + ".volts", Fixed(adc->Input(ch, now), 3));
    }
  }
  if (auto* counter = board.Part<sim::LogicCounter>()) {
    Line(text, "logic.step_us", Fixed(counter->StepMicros(), 3));
    Line(text, "logic.count", Hex(counter->Level(now), 2));
  }
  for (const std::uint8_t at : {std::uint8_t{BOARD_I2C_EEPROM_LARGE}, std::uint8_t{BOARD_I2C_EEPROM_SMALL}})
    if (auto* eeprom = board.I2cPart<sim::Eeprom24>(at))
      Line(text, "eeprom." + Hex(at, 2), std::string(eeprom->Kind().name) + " " + std::to_string(eeprom->Contents().size()));
  const auto& usb = board.Usb();
  Line(text, "usb.attached", usb.Plugged() ? "yes" : "no");
  Line(text, "usb.renumerated", usb.Renumerated() ? "yes" : "no");
  Line(text, "usb.address", std::to_string(usb.Address()));
  // The identity the host saw since the device last came on the bus; the
  // chip's default one until then, and none for a firmware's device no host
  // has asked yet.
  const bool current = seen_.plugging == usb.Pluggings();
  // Three cases: the number the host read in this plugging-in; otherwise nothing if the firmware
  // has renumerated; otherwise the chip's default. The product below follows the same rule on its
  // own.
  const auto vendor = current && seen_.vendor ? seen_.vendor : usb.Renumerated() ? std::nullopt : std::optional(board.defaultIds.vendor);
  const auto product = current && seen_.product ? seen_.product : usb.Renumerated() ? std::nullopt : std::optional(board.defaultIds.product);
  if (vendor) Line(text, "usb.vid", Hex(*vendor, 4));
  if (product) Line(text, "usb.pid", Hex(*product, 4));
  Line(text, "usb.configuration", std::to_string(current ? seen_.configuration : 0));
  for (int n = 0; n < 2; ++n) {
    Line(text, "serial" + std::to_string(n) + ".sent", HexOf(board.Serial(n).RecentSent()));
    Line(text, "serial" + std::to_string(n) + ".received", HexOf(board.Serial(n).RecentReceived()));
  }
  // The number to give back in a later "usb N" to get just the transfers served after this look.
  Line(text, "usb.last", std::to_string(transfersServed_));
  if (loaded_)
    Line(text, "image", std::to_string(loaded_->bytes) + " " + Hex(loaded_->low, 4) + " " + Hex(loaded_->high, 4) +
                            " " + Hex(loaded_->crc, 8) + " " + std::to_string(loaded_->at) + " " +
                            loaded_->program + " " + std::to_string(loaded_->pid));
  Line(text, "thermometer.celsius", thermometer_.Celsius().Text());
  Line(text, "ioboard.outputs", Hex(ioBoard_.Outputs(), 2));
  const auto& io = ioBoard_.Setup();
  Line(text, "ioboard.inputs", io.fixedInputs ? Hex(*io.fixedInputs, 2) : "outputs");
  Line(text, "ioboard.a", io.analogA.Text());
  Line(text, "ioboard.b", io.analogB.Text());
  return text;
}

std::string Host::LookAtTransfers(std::uint64_t after) const {
  // At most what one reply holds; the window asks again from the last it got.
  constexpr std::size_t kMostText = 96 * 1024;
  std::string text;
  // The binary search relies on the list being in ascending order of seq. With 5 to 9 kept, after
  // = 6 starts at 7, and after = 2 starts at 5, the oldest still kept.
  auto t = std::lower_bound(transfers_.begin(), transfers_.end(), after + 1,
                            [](const usblab::UsbTransfer& x, std::uint64_t seq) { return x.seq < seq; });
  // The size is tested before a line is added, so the text ends with a whole line and may pass the
  // limit by part of that line.
  for (; t != transfers_.end() && text.size() < kMostText; ++t) text += t->Line() + "\n";
  return text;
}

std::string Host::LookAtSfrs() {
  // Only while the 8051 stands still: a look at a running one would be stale
  // at once, and the serial ports' buffers (a read empties them) are left out.
  auto& board = *board_;
  auto& cpu = board.Cpu();
  if (!board.Held() && !board.DebugHalted() && !cpu.stopped) return "running\n";
  std::string text;
// Expanded once for each entry of the register list: the name becomes the key and the address is
// read from the CPU. The reset and writable columns aren't needed here.
#define USBLAB_LOOK_SFR(name, address, reset, writable) \
  Line(text, #name, Hex(usblab::mcs51::ReadDirect(cpu, address), 2));
  EZUSB_SFRS(USBLAB_LOOK_SFR)
#undef USBLAB_LOOK_SFR
  return text;
}

void Host::NoteIdentity(const Request& r, const Reply& reply) {
  const ch9::Setup setup{r.requestType, r.request, r.value, r.index, r.length};
  // A new plugging-in drops the old identity before this request is looked at, so numbers and
  // configuration from an earlier device don't mix with the new one's.
  if (seen_.plugging != board_->Usb().Pluggings()) seen_ = {{}, {}, 0, board_->Usb().Pluggings()};
  // The vendor and product numbers lie at bytes 8 to 11 of a device descriptor, so a shorter
  // reply, such as a host's first read of 8 bytes, teaches nothing and leaves the identity as it
  // is.
  if (setup.In() && setup.Standard(ch9::kGetDescriptor) && (r.value >> 8) == ch9::kDeviceDescriptor &&
      reply.data.size() >= 12) {
    // USB sends the low byte first: bytes 34 12 make 0x1234.
    seen_.vendor = static_cast<std::uint16_t>(reply.data[8] | reply.data[9] << 8);
    seen_.product = static_cast<std::uint16_t>(reply.data[10] | reply.data[11] << 8);
  } else if (!setup.In() && setup.Standard(ch9::kSetConfiguration)) {
    seen_.configuration = r.value & 0xFF;
  }
}

// The branches share one pattern: the part's reader takes the value from the one-line
// configuration and notes problems in it, the part is changed only if there are none, and the
// check at the end turns the first problem into the refusal. A bad value thus leaves the part as
// it was.
bool Host::ApplySetting(const std::string& key, const std::string& value, std::string& why) {
  // Read as a line of board.conf would be, by the part's own reading.
  sim::BoardConfig one = sim::BoardConfig::Parse(key + " = " + value, "the board window");
  one.SetQuiet(true);
  auto& board = *board_;
  int channel = 0;
  if (key == "eeprom.0xA0" || key == "eeprom.0xA2") return StoreInEeprom(key, value, why);
  // Here the value is the button's position, while the same key in board.conf says whether a
  // button is fitted; so it is handled before the readers of board.conf.
  if (key == "button.int0" || key == "button.int1") {
    const int n = key.back() - '0';
    if (value != "down" && value != "up") {
      why = key + " takes down or up";
      return false;
    }
    if (!board.HoldButton(n, value == "down")) {
      why = "no push-button on INT" + std::to_string(n) + "#: board.conf fits one with " + key + " = yes";
      return false;
    }
    return true;
  }
  if (IsScopeInput(key, channel)) {
    // The reader returns the signals of all channels, those not named in the one line at their
    // defaults, so just the named channel is taken over. With no such chip fitted nothing is set,
    // yet the setting counts as done.
    const auto signal = sim::Max186::InputsFrom(one)[static_cast<std::size_t>(channel)];
    if (one.Problems().empty())
      if (auto* adc = board.Part<sim::Max186>()) adc->SetInput(channel, signal);
  } else if (key == "expander.switches") {
    const auto switches = sim::Pcf8574::SwitchesFrom(one);
    if (one.Problems().empty())
      if (auto* expander = board.I2cPart<sim::Pcf8574>(BOARD_I2C_EXPANDER)) expander->SetGrounded(switches);
  } else if (key == "logic.step_us") {
    const double step = sim::LogicCounter::StepFrom(one);
    if (one.Problems().empty())
      if (auto* counter = board.Part<sim::LogicCounter>()) counter->SetStep(step, board.Now());
  } else if (key == "thermometer.celsius") {
    const auto celsius = sim::ThermometerDevice::From(one);
    if (one.Problems().empty()) thermometer_.SetCelsius(celsius);
  } else if (key == "ioboard.a" || key == "ioboard.b" || key == "ioboard.inputs") {
    // Starts from the setup in force and replaces the named field alone. Taking the parsed setup
    // whole would put the other two back to their defaults.
    auto setup = ioBoard_.Setup();
    const auto read = sim::IoBoardSetup::From(one);
    if (key == "ioboard.a") setup.analogA = read.analogA;
    if (key == "ioboard.b") setup.analogB = read.analogB;
    if (key == "ioboard.inputs") setup.fixedInputs = read.fixedInputs;
    if (one.Problems().empty()) ioBoard_.SetSetup(setup);
  } else {
    why = "\"" + key + "\" is no setting the running board takes";
    return false;
  }
  if (!one.Problems().empty()) {
    why = one.Problems().front();
    return false;
  }
  return true;
}

bool Host::StoreInEeprom(const std::string& key, const std::string& value, std::string& why) {
  // "ADDRESS HEXBYTES": bytes put into the chip as a programmer would, kept as its writes are.
  auto* eeprom = board_->I2cPart<sim::Eeprom24>(static_cast<std::uint8_t>(std::strtoul(key.c_str() + 7, nullptr, 0)));
  const auto space = value.find(' ');
  char* end = nullptr;
  const unsigned long at = std::strtoul(value.c_str(), &end, 0);
  const std::string hex = space == std::string::npos ? "" : value.substr(space + 1);
  // The cast is needed because isxdigit is undefined for negative values, which a plain char may
  // hold.
  const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // The tests run left to right, so the missing chip is caught before its size is asked for. The
  // number must end right at the space, and "0x10 AABB" needs room for two bytes, at 0x10 and
  // 0x11. As this comes before the first Store, a refused value changes no byte.
  if (!eeprom || end != value.c_str() + space || hex.empty() || hex.size() % 2 ||
      !std::all_of(hex.begin(), hex.end(), digit) || at + hex.size() / 2 > eeprom->Contents().size()) {
    why = key + " takes an address and whole bytes in hex that fit the chip";
    return false;
  }
  for (std::size_t i = 0; i < hex.size() / 2; ++i)
    eeprom->Store(at + i, static_cast<std::uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16)));
  return true;
}

std::string Host::Touch(const std::string& setting) {
  // The text becomes a line of configuration, both when parsed and when saved, so a line break in
  // it could bring in a second setting.
  for (const char c : setting)
    if (static_cast<unsigned char>(c) < 0x20 || c == '#') return "a setting is one line, without #";
  if (setting == "save") {
    std::string why;
    const std::string file = sim::BoardConfig::UserFile();
    if (file.empty()) return "no board.conf: neither XDG_CONFIG_HOME nor HOME is set";
    // Writes the settings gathered in touched_, which is kept afterwards, so a later save writes
    // them again along with newer ones.
    if (!sim::BoardConfig::SaveSettings(file, touched_, why)) return file + ": " + why;
    return {};
  }
  // The first "=" divides key from value; further ones belong to the value.
  const auto eq = setting.find('=');
  const auto trim = [](const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
  };
  if (eq == std::string::npos) return "not \"key = value\"";
  const std::string key = trim(setting.substr(0, eq)), value = trim(setting.substr(eq + 1));
  std::string why;
  // Applied before it is remembered, so a refused setting reaches neither the live settings nor a
  // later save.
  if (!ApplySetting(key, value, why)) return why;
  // A button's position and an EEPROM's bytes are not settings to keep. Saving "button.int0 =
  // down" would also overwrite the key that says whether the button is fitted.
  if (key.rfind("button.", 0) != 0 && key.rfind("eeprom.", 0) != 0) {
    touched_[key] = value;
    sim::BoardConfig::Live().Set(key, value);  // a fresh board (a reset) has it too
  }
  return {};
}

}  // namespace board
