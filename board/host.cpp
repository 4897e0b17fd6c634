/*
 * Serves connected programs' requests on one simulated EZ-USB board and two simulated devices. A
 * connection must greet first, which fixes its device; Serve then sends debug requests to the
 * debugger, USB requests through the hold to the port, and the rest to a device backend. An error
 * in the reply means the request failed, while nullopt marks one that is out of place on that
 * connection. USB transfers are logged, and successful firmware writes among them are followed to
 * record whose image was loaded last.
 */
#include "board/host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "board/debugger.h"
#include "contract/ezusb_regs.h"
#include "platform/clock.h"
#include "platform/ezusb_wire.h"
#include "platform/trace.h"
#include "sim/chip/usb_control.h"

namespace board {
namespace {

// The RAM a firmware's code runs from.
constexpr std::uint32_t kProgramRamEnd = EZUSB_RAM_END;

std::uint64_t WallMicros() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// CRC-32 (IEEE 802.3, as zip and Ethernet), a byte at a time.
std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte) {
  // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial goes
  // in only for a set bit.
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  return crc;
}

using usblab::board_wire::Kind;

// Collects the trace lines one request causes, for the connection that asked.
void Collect(void* context, const char* op, const std::string& fields) {
  static_cast<Reply*>(context)->trace.push_back({op, fields});
}

bool TakesKind(Device device, Kind kind) {
  switch (device) {
    case Device::EzUsb:
      return kind == Kind::Control || kind == Kind::Bulk || kind == Kind::AlternateSetting ||
             kind == Kind::BusReset || kind == Kind::Release;
    case Device::IoBoard:
    case Device::Thermometer:
      return kind == Kind::Open || kind == Kind::Ioctl || kind == Kind::Close || kind == Kind::Cancel;
    case Device::Debugger:
      return usblab::board_wire::IsDebugKind(kind);
    case Device::Control:
      return false;
  }
  return false;
}

}  // namespace

Host::Host()
    : board_(std::make_shared<sim::EzUsbBoard>()),
      port_(std::make_unique<sim::BusPort>(board_)),
      ioBoard_(sim::IoBoardSetup::FromUser()),
      thermometer_(sim::ThermometerDevice::FromUser()) {
  NoteBootImage();
}

Host::~Host() = default;

std::optional<Reply> Host::Serve(Client& client, const Request& request) {
  Reply reply;
  reply.kind = request.kind;
  if (!client.greeted) {
    if (request.kind != Kind::Hello) return std::nullopt;
    // Set before the comparison, so a refused program learns the version too. Neither refusal
    // below marks the client greeted, so its next request must again be a Hello.
    reply.value = usblab::board_wire::kVersion;
    if (request.version != usblab::board_wire::kVersion) {
      const std::string why = "it speaks version " + std::to_string(usblab::board_wire::kVersion) +
                              " of the board protocol, this program " +
                              std::to_string(request.version) +
                              " (./usblab board stop ends it; the next tool starts the new one)";
      reply.error = ERROR_NOT_SUPPORTED;
      reply.data.assign(why.begin(), why.end());
      return reply;
    }
    if (request.device == Device::Debugger) {
      if (debugger_) {
        const std::string why = "another debugging session holds the board (one at a time)";
        reply.error = ERROR_BUSY;
        reply.data.assign(why.begin(), why.end());
        return reply;
      }
      debugger_ = &client;
    }
    client.greeted = true;
    client.device = request.device;
    client.tracing = request.tracing;
    return reply;
  }
  // Debug requests skip the hold, the trace and the transfer log, so a debugger can look at or
  // change memory while another program's job holds the 8051.
  if (client.device == Device::Debugger)
    return TakesKind(client.device, request.kind) ? std::optional<Reply>(ServeDebugger(*board_, request))
                                                  : std::nullopt;
  if (!TakesKind(client.device, request.kind)) return std::nullopt;
  if (client.device == Device::EzUsb) {
    reply.alternate = port_->AlternateSetting();  // every EZ-USB reply tells it
    if (request.kind == Kind::Release) {
      reply.value = hold_.Release(client.holding) ? 1 : 0;
      return reply;
    }
    if (!hold_.Admit(client.holding, request, usblab::NowMicros())) {
      reply.error = ERROR_BUSY;  // another program's job holds the 8051
      return reply;
    }
  }
  // The sink points at `reply`: it is taken away however this scope ends.
  struct SinkGuard {
    ~SinkGuard() { usblab::SetTraceSink(nullptr, nullptr); }
  } guard;
  if (client.tracing) usblab::SetTraceSink(Collect, &reply);
  std::optional<Reply> served =
      client.device == Device::EzUsb ? ServeEzUsb(client, request) : ServeDevice(client, request);
  usblab::SetTraceSink(nullptr, nullptr);
  // The trace lines were gathered in this function's own reply, while the served one is a separate
  // object, so they are moved across. With nullopt they are dropped.
  if (served) served->trace = std::move(reply.trace);
  return served;
}

std::optional<Reply> Host::ServeEzUsb(const Client& client, const Request& r) {
  Reply reply;
  reply.kind = r.kind;
  const std::uint64_t submitted = WallMicros();
  switch (r.kind) {
    case Kind::Control: {
      if (r.begins) port_->RequestBegins();
      std::vector<std::uint8_t> data = r.data;
      // Fits the buffer to the stated length: an OUT block is cut or padded with zeros, and an IN
      // request without data and a length of 64 gets 64 bytes of room.
      data.resize(r.length);
      DWORD moved = 0;
      reply.error = port_->Control({r.requestType, r.request, r.value, r.index, r.length}, data.data(), moved);
      reply.value = moved;
      if (reply.error == ERROR_SUCCESS && (r.requestType & 0x80)) {
        data.resize(moved);
        reply.data = std::move(data);
      }
      if (reply.error == ERROR_SUCCESS) NoteIdentity(r, reply);
      break;
    }
    case Kind::Bulk: {
      if (r.begins) port_->RequestBegins();
      std::vector<std::uint8_t> data = r.data;
      data.resize(r.bulkLength);
      DWORD moved = 0;
      reply.error = r.poll ? port_->BulkPoll(r.endpoint, data.data(), r.bulkLength, moved)
                           : port_->Bulk(r.endpoint, data.data(), r.bulkLength, moved);
      reply.value = moved;
      // Unlike a control transfer, a bulk IN returns the bytes that moved even when it ends in an
      // error, so a partial read is not lost.
      if (r.endpoint & 0x80) {
        data.resize(moved);
        reply.data = std::move(data);
      }
      break;
    }
    case Kind::AlternateSetting:
      reply.value = port_->AlternateSetting();
      break;
    case Kind::BusReset:
      reply.error = port_->BusReset();
      break;
    default:
      return std::nullopt;
  }
  reply.alternate = port_->AlternateSetting();
  Log(client, r, reply, submitted);
  return reply;
}

void Host::Log(const Client& client, const Request& r, const Reply& reply, std::uint64_t submitted) {
  using Type = usblab::UsbTransfer::Type;
  if (r.kind == Kind::AlternateSetting) return;
  // A poll the endpoint answered with NAK is a transfer still waiting, not
  // one on the bus yet.
  if (r.kind == Kind::Bulk && r.poll && reply.error == ERROR_SEM_TIMEOUT && reply.value == 0) return;
  usblab::UsbTransfer t;
  t.seq = ++transfersServed_;
  t.submitted = submitted;
  t.done = WallMicros();
  t.program = client.program;
  t.pid = client.pid;
  t.type = r.kind == Kind::Control ? Type::Control : r.kind == Kind::Bulk ? Type::Bulk : Type::BusReset;
  t.setup = {r.requestType, r.request, r.value, r.index, r.length};
  t.endpoint = r.endpoint;
  t.length = r.kind == Kind::Bulk ? r.bulkLength : r.length;
  t.moved = reply.value;
  t.error = reply.error;
  const bool in = r.kind == Kind::Control ? (r.requestType & 0x80) != 0 : (r.endpoint & 0x80) != 0;
  const auto& bytes = in ? reply.data : r.data;
  t.data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(bytes.size(), usblab::UsbTransfer::kKeptBytes)));
  if (transfers_.size() == kKeptTransfers) transfers_.pop_front();
  transfers_.push_back(std::move(t));
  if (r.kind == Kind::Control && reply.error == ERROR_SUCCESS) FollowDownload(client, r);
}

// Adds a block byte by byte in arrival order, on which the CRC depends. Bytes at or past
// kProgramRamEnd are left out: a 5-byte block starting 2 below it adds 2. low and high are
// inclusive ends, and an address written twice counts twice in bytes.
void Host::Image::Take(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count && address + i < kProgramRamEnd; ++i) {
    ++bytes;
    low = std::min<std::uint32_t>(low, static_cast<std::uint32_t>(address + i));
    high = std::max<std::uint32_t>(high, static_cast<std::uint32_t>(address + i));
    crc = Crc32Step(crc, data[i]);
  }
}

// Follows a download in three steps: a CPUCS write with 8051RES opens an image, writes by the same
// pid fill it, and a CPUCS write without the bit closes it into loaded_. With 16 bytes written at
// 0x0000 and 16 at 0x0010 in between, bytes is 32, low 0 and high 0x1F.
void Host::FollowDownload(const Client& client, const Request& r) {
  // The chip's own loader request: vendor 0xA0 OUT, value the address.
  if (r.requestType != 0x40 || r.request != ezusb_wire::VendorRequestRamAccess || r.data.empty()) return;
  if (r.value == ezusb::CPUCS) {
    if (r.data[0] & CPUCS_8051RES) {
      loading_ = Image{client.program, client.pid};
    } else if (loading_ && loading_->pid == client.pid && loading_->bytes) {
      // Only an image that received program bytes replaces loaded_: holding and releasing the 8051
      // without a write leaves the earlier image on record.
      loaded_ = loading_;
      loaded_->at = WallMicros();
      loaded_->crc = ~loaded_->crc;
      loading_.reset();
    }
    return;
  }
  if (loading_ && loading_->pid == client.pid) loading_->Take(r.value, r.data.data(), r.data.size());
}

usblab::DeviceBackend& Host::BackendOf(Device device) {
  if (device == Device::IoBoard) return ioBoard_;
  return thermometer_;
}

// Runs one request on a device backend. The program's handle is only a key into client.handles;
// the backend sees a number from nextHandle_, so two programs that both use handle 5 stay apart.
std::optional<Reply> Host::ServeDevice(Client& client, const Request& r) {
  Reply reply;
  reply.kind = r.kind;
  usblab::DeviceBackend& backend = BackendOf(client.device);
  const auto known = client.handles.find(r.handle);
  if (r.kind == Kind::Open) {
    if (known != client.handles.end()) return std::nullopt;  // that handle is open already
    const HANDLE handle = nextHandle_;
    reply.error = backend.Open(handle, r.access, r.flags);
    if (reply.error == ERROR_SUCCESS) {
      ++nextHandle_;
      client.handles[r.handle] = handle;
    }
    return reply;
  }
  if (known == client.handles.end()) {
    reply.error = ERROR_INVALID_HANDLE;
    return reply;
  }
  const HANDLE handle = known->second;
  switch (r.kind) {
    case Kind::Ioctl: {
      // The output buffer lives here, where the device may still write it
      // when it leaves the request pending.
      auto out = std::make_unique<std::vector<std::uint8_t>>(r.outCap);
      OVERLAPPED overlapped{};
      const usblab::DeviceRequest request{handle, r.code, r.data.data(),
                                          static_cast<DWORD>(r.data.size()), out->data(),
                                          r.outCap, r.overlapped ? &overlapped : nullptr};
      DWORD returned = 0;
      reply.error = backend.Ioctl(request, returned);
      // A request the handle left pending completes with the next one on it.
      if (auto before = client.pending.find(handle); before != client.pending.end()) {
        // Taken out before this request's own buffer is stored: both share the key, and storing
        // first would free the finished output. One reply can thus carry the earlier request's
        // completion beside its own result.
        reply.completed = true;
        reply.completion = std::move(*before->second);
        client.pending.erase(before);
      }
      if (reply.error == ERROR_IO_PENDING) {
        // Moving the unique_ptr leaves the bytes where they are, so the address given to the
        // device stays valid while the request waits.
        client.pending[handle] = std::move(out);
      } else if (reply.error == ERROR_SUCCESS) {
        // Caps the device's count by the buffer: 12 returned with room for 8 gives 8, so the
        // resize cannot grow the output.
        reply.value = std::min<DWORD>(returned, r.outCap);
        out->resize(reply.value);
        reply.data = std::move(*out);
      }
      return reply;
    }
    case Kind::Cancel:
      backend.Cancel(handle);
      client.pending.erase(handle);
      return reply;
    case Kind::Close:
      backend.Close(handle);
      client.pending.erase(handle);
      client.handles.erase(known);
      return reply;
    default:
      return std::nullopt;
  }
}

// Drops the host's pointers to the client, in the hold and as the debugger, so that it can be
// destroyed afterwards. Backend handles are closed before the pending buffers are freed, since a
// device may still write to those until then.
void Host::Disconnected(Client& client) {
  hold_.Left(client.holding);
  if (debugger_ == &client) {  // a session that ends or dies lets the 8051 run on
    EndDebugSession(*board_);
    debugger_ = nullptr;
  }
  if (client.device == Device::IoBoard || client.device == Device::Thermometer) {
    usblab::DeviceBackend& backend = BackendOf(client.device);
    for (const auto& [ignored, handle] : client.handles) backend.Close(handle);
  }
  client.handles.clear();
  client.pending.clear();
}

void Host::PowerCycle() {
  // Both go before the new board is made. Assigning over board_ alone would build the new board
  // while the old one still stood, before its EEPROMs had saved.
  port_.reset();
  board_.reset();  // the EEPROMs save their contents as the board goes
  board_ = std::make_shared<sim::EzUsbBoard>();
  port_ = std::make_unique<sim::BusPort>(board_);
  loading_.reset();
  NoteBootImage();
  // Called for its side effect: it records the new board's plug state, so the next call compares
  // against this board.
  Replugged();
}

void Host::NoteBootImage() {
  // A fresh board's 8051 runs what the boot EEPROM loaded, or nothing yet.
  const sim::BootImage& boot = board_->Booted();
  // Cleared first, so a board that loaded nothing at boot, or no program bytes, shows no image
  // from before.
  loaded_.reset();
  if (boot.kind != sim::BootImage::Kind::Load) return;
  Image image{boot.idBits == 1 ? "eeprom.0xA0" : "eeprom.0xA2", 0};
  for (const auto& [address, bytes] : boot.records) image.Take(address, bytes.data(), bytes.size());
  if (!image.bytes) return;
  image.crc = ~image.crc;
  image.at = WallMicros();
  loaded_ = image;
}

// The plugging count catches an unplug and replug between two calls, when Plugged() reads the same
// both times. Each call stores what it saw, so a change is reported once.
bool Host::Replugged() {
  const auto& usb = board_->Usb();
  const bool changed = usb.Plugged() != pluggedSeen_ || usb.Pluggings() != pluggingsSeen_;
  pluggedSeen_ = usb.Plugged();
  pluggingsSeen_ = usb.Pluggings();
  return changed;
}

bool Host::Unplugged() { return !board_->Usb().Plugged(); }

void Host::Save() { board_->SaveState(); }

// The tests run in order of precedence: a held 8051 is reported as held whatever else is true, and
// a debugger halt comes before a stop, the reverse of DebugStateText. A power-down shows pc, an
// undefined opcode the address kept in stopPc.
std::string Host::Describe() {
  auto& cpu = board_->Cpu();
  char line[160];
  std::string text;
  if (board_->Held())
    std::snprintf(line, sizeof line, "8051: held (reset), PC 0x%04X\n", cpu.pc);
  else if (board_->DebugHalted())
    std::snprintf(line, sizeof line, "8051: halted at 0x%04X (debugger)\n", cpu.pc);
  else if (cpu.stopped)
    std::snprintf(line, sizeof line, "8051: released, stopped at 0x%04X (%s)\n",
                  cpu.powerDown ? cpu.pc : cpu.stopPc,
                  cpu.powerDown ? "power-down" : "undefined opcode");
  else
    std::snprintf(line, sizeof line, "8051: running, PC 0x%04X\n", cpu.pc);
  text += line;
  std::snprintf(line, sizeof line, "board time: %.6f s\n", static_cast<double>(board_->Micros()) / 1e6);
  text += line;
  std::snprintf(line, sizeof line, "alternate setting: %u\n", board_->alternateSetting);
  text += line;
  return text;
}

}  // namespace board
