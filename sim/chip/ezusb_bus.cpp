/*
 * Plays the USB host against the simulated board and reports results as Win32 error codes. A
 * control request goes through ControlTransfer, which serves RAM access and SET_ADDRESS itself,
 * then leaves the rest to the firmware once it has renumerated, or else to the chip core's fixed
 * answers. Bulk data goes through MovePackets, cut into packets of up to 64 bytes. Where an
 * endpoint is not ready, WaitFor runs the board in small steps, so the firmware can get ready
 * while the host waits. The selected alternate setting and the remote wake-up flag are kept on the
 * board between requests.
 */
#include "sim/chip/ezusb_bus.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/ezusb_wire.h"
#include "sim/chip/bulk_endpoints.h"
#include "sim/chip/usb_control.h"

namespace sim {
namespace {

using namespace usblab::ch9;

using EndpointEntry = usblab::ch9::Endpoint;
constexpr std::uint8_t kIso = kIsochronous;

// TRM 5.11, Tables 5-11 to 5-19: the endpoints of alternate setting 1; setting 2
// differs in the packet sizes of the interrupt endpoint and of endpoint 8.
std::vector<EndpointEntry> EndpointsOf(int alternate) {
  // Anything but 2 gets the sizes of setting 1, so callers keep 0 and numbers above 2 away. Each
  // row is address (bit 7 for IN), attributes, packet size and interval.
  const std::uint16_t interruptSize = alternate == 2 ? 64 : 16;
  const std::uint16_t iso8Size = alternate == 2 ? 256 : 16;
  return {{0x81, kInterrupt, interruptSize, 10},
          {0x82, kBulk, 64, 0}, {0x02, kBulk, 64, 0},
          {0x84, kBulk, 64, 0}, {0x04, kBulk, 64, 0},
          {0x86, kBulk, 64, 0}, {0x06, kBulk, 64, 0},
          {0x88, kIso, iso8Size, 1}, {0x08, kIso, iso8Size, 1},
          {0x89, kIso, 16, 1}, {0x09, kIso, 16, 1},
          {0x8A, kIso, 16, 1}, {0x0A, kIso, 16, 1}};
}

// The test comes before the time check, so a timeout of 0 still gives one try and the last step is
// followed by a final one. The time counted is the board's, not the wall clock's. `ready` may move
// a packet as it succeeds, so it is not called again once true.
template <class Ready>
bool WaitFor(EzUsbBoard& board, Ready ready, std::uint64_t timeoutMicros = BulkTimeoutMicros) {
  for (std::uint64_t waited = 0;; waited += BulkRetryMicros) {
    if (ready()) return true;
    if (waited >= timeoutMicros) return false;
    board.RunFor(BulkRetryMicros * kCyclesPerMicro);
  }
}

// The length of the descriptor at `at` in the chip's memory, as the core
// reads it for SUDPTR: wTotalLength for a configuration (or other-speed
// configuration), bLength for any other.
std::size_t DescriptorLength(EzUsbBoard& board, std::uint16_t at) {
  const std::uint8_t type = board.Read(static_cast<std::uint16_t>(at + 1));
  if (type == kConfigDescriptor || type == 7)
    return board.Read(static_cast<std::uint16_t>(at + 2)) |
           board.Read(static_cast<std::uint16_t>(at + 3)) << 8;
  return board.Read(at);
}

// A request the firmware answers (RENUM = 1), stage by stage.
Transfer FirmwareControl(EzUsbBoard& board, const SetupPacket& s, std::uint8_t* data) {
  UsbControl& usb = board.Usb();
  usb.HostSetup(s.Bytes().data());
  const auto wait = [&](auto ready) -> std::optional<Outcome> {
    // Unplugging and a stall end the wait too, so neither has to run into the timeout; an unplug
    // is reported ahead of a stall.
    if (!WaitFor(board, [&] { return !usb.Plugged() || usb.Stalled() || ready(); }, ControlTimeoutMicros))
      return Outcome::TimedOut;
    if (!usb.Plugged()) return Outcome::Gone;
    if (usb.Stalled()) return Outcome::Stalled;
    return std::nullopt;
  };
  std::size_t moved = 0;
  if (s.requestType & 0x80) {
    // The data stage: packets the firmware arms, or the descriptor SUDPTR points at.
    while (moved < s.length) {
      if (const auto failed = wait([&] { return usb.InArmed() || usb.Descriptor(); }))
        return {*failed, moved};
      if (const auto at = usb.Descriptor()) {
        // No more than the host asked for: a request for 9 bytes of a 218-byte configuration gets
        // 9.
        const std::size_t n = std::min<std::size_t>(DescriptorLength(board, *at), s.length - moved);
        for (std::size_t i = 0; i < n; ++i) data[moved + i] = board.Read(static_cast<std::uint16_t>(*at + i));
        moved += n;
        usb.DescriptorSent();
        break;
      }
      const std::size_t room = s.length - moved;
      const std::size_t packet = usb.HostIn(data + moved, room);
      if (packet > room) return {Outcome::Overrun, s.length};
      // Asked for 255 with 100 to send, the firmware's 64 and then 36 end the stage; with exactly
      // 64 to send it takes a zero-length packet to end it.
      moved += packet;
      if (packet < 64) break;  // a short packet ends the data stage
    }
  } else {
    while (moved < s.length) {
      if (const auto failed = wait([&] { return usb.OutArmed(); })) return {*failed, moved};
      const std::size_t n = std::min<std::size_t>(64, s.length - moved);
      usb.HostOut(data + moved, n);
      moved += n;
    }
  }
  // The status stage: until the firmware clears HSNAK.
  if (const auto failed = wait([&] { return !usb.StatusHeld(); })) return {*failed, moved};
  return {Outcome::Done, moved};
}

Transfer Stall() { return {Outcome::Stalled, 0}; }

// The chip's endpoints 0..7 each way answer the core's status and feature
// requests; the isochronous ones, and anything else, do not.
bool CoreEndpoint(std::uint16_t index) { return (index & 0xFF78) == 0; }

// GET_STATUS as the chip's core answers it (TRM 5.6, chapter 9.4.5): the
// device bus-powered with its remote wake-up, interface 0, an endpoint's halt.
Transfer CoreStatus(EzUsbBoard& board, const SetupPacket& s, std::uint8_t* data) {
  if (!s.In() || s.value != 0 || s.length != 2) return Stall();
  std::uint8_t status = 0;
  switch (s.Recipient()) {
    case kToDevice:
      if (s.index != 0) return Stall();
      status = board.remoteWakeup ? 0x02 : 0x00;
      break;
    case kToInterface:
      if (s.index != 0) return Stall();
      break;
    case kToEndpoint:
      // CoreEndpoint's mask passes 0x82 and refuses 0x88, whose bit 3 is set.
      if (!CoreEndpoint(s.index)) return Stall();
      // Endpoint 0 keeps the 0 set above, and its halt is not looked up.
      if ((s.index & 7) != 0) status = board.Endpoints().Halted(static_cast<std::uint8_t>(s.index));
      break;
    default:
      return Stall();
  }
  data[0] = status;
  data[1] = 0;
  return {Outcome::Done, 2};
}

// SET_FEATURE / CLEAR_FEATURE as the core answers them (chapter 9.4.1, 9.4.9):
// the device's remote wake-up and an endpoint's halt (its STL bit).
Transfer CoreFeature(EzUsbBoard& board, const SetupPacket& s) {
  const bool set = s.request == kSetFeature;
  if (s.In() || s.length != 0) return Stall();
  if (s.Recipient() == kToDevice && s.value == kDeviceRemoteWakeup && s.index == 0) {
    board.remoteWakeup = set;
    return {};
  }
  if (s.Recipient() == kToEndpoint && s.value == kEndpointHalt && CoreEndpoint(s.index)) {
    if ((s.index & 7) != 0) board.Endpoints().SetHalted(static_cast<std::uint8_t>(s.index), set);
    return {};
  }
  return Stall();
}

}  // namespace

std::array<std::uint8_t, 18> DeviceDescriptor(const DeviceIds& ids) {
  const auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v); };
  const auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {18,   0x01,                               // bLength, DEVICE
          0x00, 0x01,                               // USB 1.00
          0xFF, 0xFF, 0xFF,                         // vendor-specific class, subclass, protocol
          64,                                       // endpoint 0 packet size
          low(ids.vendor), high(ids.vendor),        // 0x0547 unless a B0 EEPROM says otherwise
          low(ids.product), high(ids.product),      // 0x2131
          low(ids.release), high(ids.release),      // device release
          0,    0,    0,                            // no strings
          1};                                       // one configuration
}

std::vector<Pipe> PipesOf(std::uint8_t alternateSetting) {
  std::vector<Pipe> pipes;
  // Setting 0 has no endpoints and those above 2 do not exist, so both give an empty list.
  if (alternateSetting == 0 || alternateSetting > 2) return pipes;
  for (const auto& e : EndpointsOf(alternateSetting)) pipes.push_back({e.address, e.attributes == kBulk});
  return pipes;
}

std::vector<std::uint8_t> ConfigurationDescriptor() {
  std::vector<std::uint8_t> d = {9, kConfigDescriptor, 0, 0,  // total length, filled in below
                                 1, 1, 0,                     // 1 interface, value 1, no string
                                 0x80, 50};                   // bus-powered, 100 mA
  // One interface in three alternate settings, each an interface descriptor followed by its
  // endpoints; setting 0 has none.
  for (std::uint8_t alternate = 0; alternate <= 2; ++alternate) {
    const auto endpoints = alternate == 0 ? std::vector<EndpointEntry>{} : EndpointsOf(alternate);
    d.insert(d.end(), {9, 4, 0, alternate, static_cast<std::uint8_t>(endpoints.size()), 0xFF,
                       0xFF, 0xFF, 0});
    for (const auto& e : endpoints)
      d.insert(d.end(), {7, 5, e.address, e.attributes, static_cast<std::uint8_t>(e.maxPacket),
                         static_cast<std::uint8_t>(e.maxPacket >> 8), e.interval});
  }
  // Filled in last, when the size is known: 9 + 3 * 9 + 2 * 13 * 7 = 218, so 0xDA and 0x00.
  d[2] = static_cast<std::uint8_t>(d.size());
  d[3] = static_cast<std::uint8_t>(d.size() >> 8);
  return d;
}

Transfer ControlTransfer(EzUsbBoard& board, const SetupPacket& s, std::uint8_t* data) {
  if (!board.Usb().Plugged()) return {Outcome::Gone, 0};
  const bool in = s.requestType & 0x80;
  auto answer = [&](const std::uint8_t* bytes, std::size_t n) {
    n = std::min<std::size_t>(n, s.length);
    std::copy_n(bytes, n, data);
    return Transfer{Outcome::Done, n};
  };
  // Tested ahead of Renumerated, so the host can load and read memory whoever answers other
  // requests.
  if (s.Type() == kTypeVendor && s.request == ezusb_wire::VendorRequestRamAccess) {
    if (std::size_t{s.value} + s.length <= RamSize) {  // RAM alone: one copy
      if (in)
        std::copy_n(board.Ram().begin() + s.value, s.length, data);
      else
        std::copy_n(data, s.length, board.Ram().begin() + s.value);
      return {Outcome::Done, s.length};
    }
    // A range reaching past RAM goes byte by byte through the board, as it may touch registers;
    // the address wraps from 0xFFFF to 0.
    for (std::uint16_t i = 0; i < s.length; ++i) {
      const auto address = static_cast<std::uint16_t>(s.value + i);
      if (in)
        data[i] = board.Read(address);
      else
        board.LoadWrite(address, data[i]);
    }
    return {Outcome::Done, s.length};
  }
  const bool standard = s.Type() == kTypeStandard;
  if (standard && s.request == kSetAddress && !in) {  // the core's, whoever answers the rest
    board.Usb().SetAddress(static_cast<std::uint8_t>(s.value));
    return {Outcome::Done, 0};
  }
  if (board.Usb().Renumerated()) {
    // The setting is noted only after the firmware has finished the request, so a stalled or
    // timed-out SET_INTERFACE leaves the old one in force.
    const Transfer t = FirmwareControl(board, s, data);
    // The host keeps the alternate setting it selected.
    if (t.outcome == Outcome::Done && standard && s.request == kSetInterface &&
        (s.requestType & 0x1F) == 1 && s.index == 0)
      board.alternateSetting = static_cast<std::uint8_t>(s.value);
    return t;
  }
  if (!standard) return Stall();
  switch (s.request) {
    case kGetDescriptor:
      if (!in) return Stall();
      if (s.value >> 8 == kDeviceDescriptor) {
        const auto d = DeviceDescriptor(board.defaultIds);
        return answer(d.data(), d.size());
      }
      // The low byte, the descriptor's index, must be 0 here; the device branch above ignores it.
      // Strings end in the stall below, matching the zero string numbers in the descriptors.
      if (s.value == kConfigDescriptor << 8) {
        const auto d = ConfigurationDescriptor();
        return answer(d.data(), d.size());
      }
      return Stall();
    // The core keeps no configuration state: the answer is 1 whether or not SET_CONFIGURATION came
    // first.
    case kGetConfiguration: {
      const std::uint8_t one = 1;
      return answer(&one, 1);
    }
    case kSetConfiguration:
      return s.value == 1 ? Transfer{} : Stall();
    case kGetInterface:
      if (s.index != 0) return Stall();
      return answer(&board.alternateSetting, 1);
    case kSetInterface:
      if (s.index != 0 || s.value > 2) return Stall();
      board.alternateSetting = static_cast<std::uint8_t>(s.value);
      return {};
    case kGetStatus:
      return CoreStatus(board, s, data);
    case kSetFeature:
    case kClearFeature:
      return CoreFeature(board, s);
    default:
      return Stall();
  }
}

BulkEndpoints::Packet BulkPacketIn(EzUsbBoard& board, int n, std::uint8_t* out, std::size_t capacity,
                                   std::uint64_t waitMicros) {
  BulkEndpoints::Packet packet;
  // An endpoint not marked valid gives no answer, so there is nothing to wait for.
  if (!board.Usb().Valid(static_cast<std::uint8_t>(0x80 | n))) return {BulkEndpoints::Handshake::Silent, 0};
  WaitFor(
      board,
      [&] {
        // The test is itself the transfer. A Nak changes nothing and is tried again; any other
        // answer ends the wait, and if time runs out the Nak stays as the result.
        packet = board.Endpoints().HostIn(n, out, capacity);
        return packet.handshake != BulkEndpoints::Handshake::Nak;
      },
      waitMicros);
  return packet;
}

BulkEndpoints::Handshake BulkPacketOut(EzUsbBoard& board, int n, const std::uint8_t* data,
                                       std::size_t count, std::uint64_t waitMicros) {
  auto handshake = BulkEndpoints::Handshake::Nak;
  if (!board.Usb().Valid(static_cast<std::uint8_t>(n))) return BulkEndpoints::Handshake::Silent;
  WaitFor(
      board,
      [&] {
        // Same scheme as BulkPacketIn: a refused packet is offered again whole until it is taken,
        // stalled or out of time.
        handshake = board.Endpoints().HostOut(n, data, count);
        return handshake != BulkEndpoints::Handshake::Nak;
      },
      waitMicros);
  return handshake;
}

// Passes the platform clock's time to the board; the waits inside a request step the board
// themselves through RunFor.
void BusPort::RequestBegins() { board_->Advance(usblab::NowMicros()); }

namespace {

DWORD ErrorOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return ERROR_SUCCESS;
    case Outcome::Stalled: return ERROR_GEN_FAILURE;
    case Outcome::TimedOut: return ERROR_SEM_TIMEOUT;
    case Outcome::Overrun: return ERROR_MORE_DATA;
    case Outcome::Silent: return ERROR_IO_DEVICE;
    case Outcome::Gone: return ERROR_DEV_NOT_EXIST;
  }
  return ERROR_GEN_FAILURE;
}

DWORD ErrorOf(BulkEndpoints::Handshake handshake) {
  using H = BulkEndpoints::Handshake;
  switch (handshake) {
    case H::Ack: return ERROR_SUCCESS;
    // A Nak left after the waiting means no packet went through in time, hence the code TimedOut
    // gets.
    case H::Nak: return ERROR_SEM_TIMEOUT;
    case H::Stall: return ERROR_GEN_FAILURE;
    case H::Overrun: return ERROR_MORE_DATA;
    case H::Silent: return ERROR_IO_DEVICE;
  }
  return ERROR_GEN_FAILURE;
}

}  // namespace

unsigned BusPort::Connection() const { return board_->Usb().Pluggings(); }

DWORD BusPort::Ping() { return board_->Usb().Plugged() ? ERROR_SUCCESS : ERROR_DEV_NOT_EXIST; }

DWORD BusPort::Control(const usblab::UsbSetup& setup, std::uint8_t* data, DWORD& moved) {
  const Transfer t = ControlTransfer(*board_, setup, data);
  moved = static_cast<DWORD>(t.length);
  return ErrorOf(t.outcome);
}

DWORD BusPort::Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  return MovePackets(endpoint, data, length, moved, BulkTimeoutMicros);
}

DWORD BusPort::BulkPoll(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  // No waiting: each packet gets one try, so an unarmed endpoint returns ERROR_SEM_TIMEOUT at
  // once.
  return MovePackets(endpoint, data, length, moved, 0);
}

DWORD BusPort::BusReset() {
  if (!board_->Usb().Plugged()) return ERROR_DEV_NOT_EXIST;
  // The firmware learns of the reset by URES; address, alternate setting and remote wake-up go
  // back to their starting values.
  board_->Endpoints().RaiseUsb(USBIRQ_URES);
  board_->Usb().SetAddress(0);
  board_->alternateSetting = 0;
  board_->remoteWakeup = false;
  return ERROR_SUCCESS;
}

DWORD BusPort::MovePackets(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved,
                           std::uint64_t waitMicros) {
  const int n = endpoint & 7;
  moved = 0;
  if (!board_->Usb().Plugged()) return ERROR_DEV_NOT_EXIST;
  using H = BulkEndpoints::Handshake;
  if (endpoint & 0x80) {
    // The body runs once even for length 0. The wait is per packet, so a long transfer may take
    // many times waitMicros.
    do {
      const auto packet = BulkPacketIn(*board_, n, data + moved, length - moved, waitMicros);
      moved += static_cast<DWORD>(packet.count);
      // Tested after the count is added, so an overrun reports the bytes that fit.
      if (packet.handshake != H::Ack) return ErrorOf(packet.handshake);
      // A short packet ends the transfer with success: 64, 64 and 10 into 200 bytes gives 138. A
      // full buffer ends it without asking for another packet.
      if (packet.count < 64) break;
    } while (moved < length);
    return ERROR_SUCCESS;
  }
  // A transfer of no bytes is one zero-length packet.
  DWORD sent = 0;
  do {
    // 130 bytes go as 64, 64 and 2; 128 go as two packets, with no empty one after.
    const std::size_t packet = std::min<std::size_t>(64, length - sent);
    // data may be null when length is 0, so no offset is added to it then.
    const auto handshake = BulkPacketOut(*board_, n, data ? data + sent : nullptr, packet, waitMicros);
    if (handshake != H::Ack) return ErrorOf(handshake);
    sent += static_cast<DWORD>(packet);
    moved = sent;
  } while (sent < length);
  return ERROR_SUCCESS;
}

}  // namespace sim
