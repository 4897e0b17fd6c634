#include "debug/session.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "platform/board_link.h"
#include "platform/board_wire.h"
#include "sim/mcs51/ihex.h"

namespace debug {
namespace {

namespace wire = usblab::board_wire;
constexpr std::uint8_t kVendorOut = 0x40, kRamAccess = 0xA0;
constexpr std::uint16_t kCpucs = 0x7F92;

}  // namespace

bool Session::Open(const std::filesystem::path& boardProgram, std::string& why) {
  boardProgram_ = boardProgram;
  const auto folder = wire::SocketFolder();
  fd_ = usblab::ConnectToBoard(folder, why);
  if (fd_ < 0) {
    if (!usblab::StartBoard(boardProgram, folder, why)) return false;
    fd_ = usblab::ConnectToBoard(folder, why);
    if (fd_ < 0) return false;
  }
  if (!usblab::GreetBoard(fd_, wire::Device::Debugger, false, why)) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

Session::~Session() {
  if (fd_ >= 0) ::close(fd_);
}

bool Session::Ask(int kind, std::uint16_t value, char space, std::uint16_t length, std::uint32_t flags,
                  const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>* out,
                  std::uint32_t* valueOut) {
  wire::Request r;
  r.kind = static_cast<wire::Kind>(kind);
  r.value = value;
  r.index = static_cast<std::uint16_t>(static_cast<unsigned char>(space));
  r.length = length;
  r.flags = flags;
  r.data = data;
  std::vector<std::uint8_t> body;
  if (fd_ < 0 || !wire::SendFrame(fd_, wire::Encode(r)) || !wire::ReceiveFrame(fd_, body, 30'000)) return false;
  const auto reply = wire::ParseReply(body.data(), body.size());
  if (!reply || reply->kind != r.kind) return false;
  if (out) *out = reply->data;
  if (valueOut) *valueOut = reply->value;
  return reply->error == 0;
}

bool Session::Halt() { return Ask(static_cast<int>(wire::Kind::DebugHalt), 0, 0, 0, 0, {}); }
bool Session::Run() { return Ask(static_cast<int>(wire::Kind::DebugRun), 0, 0, 0, 0, {}); }

std::uint32_t Session::StepInstructions(std::uint32_t count) {
  std::uint32_t done = 0;
  Ask(static_cast<int>(wire::Kind::DebugStep), 0, 0, 0, count, {}, nullptr, &done);
  return done;
}

bool Session::SetBreakpoint(std::uint16_t a) { return Ask(static_cast<int>(wire::Kind::DebugBreak), a, 0, 0, 1, {}); }
bool Session::ClearBreakpoint(std::uint16_t a) { return Ask(static_cast<int>(wire::Kind::DebugBreak), a, 0, 0, 0, {}); }
bool Session::ClearBreakpoints() { return Ask(static_cast<int>(wire::Kind::DebugBreak), 0, 0, 0, 2, {}); }

bool Session::Read(char space, std::uint16_t address, std::uint16_t count, std::vector<std::uint8_t>& out) {
  return Ask(static_cast<int>(wire::Kind::DebugRead), address, space, count, 0, {}, &out) && out.size() == count;
}

bool Session::Write(char space, std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  return Ask(static_cast<int>(wire::Kind::DebugWrite), address, space, 0, 0, bytes);
}

CpuState Session::State() {
  CpuState s;
  std::vector<std::uint8_t> text;
  if (!Ask(static_cast<int>(wire::Kind::DebugState), 0, 0, 0, 0, {}, &text)) return s;
  std::istringstream in(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    if (key == "state") {
      s.state = value;
    } else {
      const auto number = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
      if (key == "pc") s.pc = static_cast<std::uint16_t>(number);
      s.registers[key] = number;
    }
  }
  return s;
}

namespace {
volatile std::sig_atomic_t interrupted = 0;
}  // namespace

void Session::Interrupt() { interrupted = 1; }

void Session::ClearInterrupt() { interrupted = 0; }

CpuState Session::AwaitStop() {
  interruptedLast_ = false;
  for (;;) {
    if (interrupted) {
      interrupted = 0;
      interruptedLast_ = Halt();
    }
    const CpuState s = State();
    if (s.state != "running") return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool Session::LoadAndStart(const std::filesystem::path& ihx, std::string& why) {
  usblab::mcs51::HexImage image;
  if (!usblab::mcs51::LoadHexFile(ihx.string(), image, why)) return false;
  usblab::BoardProcessPort port(boardProgram_);
  if (port.Connect() != 0) {
    why = "cannot reach the simulated board";
    return false;
  }
  DWORD moved = 0;
  std::uint8_t hold = 1, release = 0;
  bool ok = port.Control({kVendorOut, kRamAccess, kCpucs, 0, 1}, &hold, moved) == 0;
  for (std::uint32_t at = 0; ok && at < image.end; at += 64) {
    const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(64, image.end - at));
    ok = port.Control({kVendorOut, kRamAccess, static_cast<std::uint16_t>(at), 0, length},
                      image.bytes.data() + at, moved) == 0;
  }
  ok = ok && port.Control({kVendorOut, kRamAccess, kCpucs, 0, 1}, &release, moved) == 0;
  usblab::EndBoardJob();
  if (!ok) why = "the board refused the load (another program's job holds it?)";
  return ok;
}

}  // namespace debug
