#include "sim/ezusb_board.h"

#include <algorithm>

#include "devaccess/codes.h"
#include "devaccess/records.h"
#include "platform/clock.h"

namespace sim {

namespace mcs51 = usblab::mcs51;

EzUsbBoard::EzUsbBoard() {
  core.bus.ram = ram.data();
  core.bus.ramSize = RamSize;
  core.bus.ctx = this;
  core.bus.readX = [](void* ctx, std::uint16_t a) {
    return BoardRead(*static_cast<EzUsbBoard*>(ctx), a);
  };
  core.bus.writeX = [](void* ctx, std::uint16_t a, std::uint8_t v) {
    BoardWrite(*static_cast<EzUsbBoard*>(ctx), a, v);
  };
  mcs51::PowerOn(core);
}

void AdvanceBoard(EzUsbBoard& board, std::uint64_t hostMicros) {
  if (!board.clockStarted) {
    board.clockStarted = true;
    board.hostSeen = hostMicros;
  }
  const std::uint64_t elapsed = hostMicros > board.hostSeen ? hostMicros - board.hostSeen : 0;
  board.hostSeen = hostMicros;
  const std::uint64_t step = std::clamp(elapsed, FrameMicros, MaxCatchUpMicros);
  board.boardMicros += step;
  if (board.held || board.core.stopped) return;
  const std::uint64_t cycles = step * mcs51::kCyclesPerSecond / 1'000'000;
  if (board.cycleCredit >= cycles) {
    board.cycleCredit -= cycles;
    return;
  }
  const std::uint64_t budget = cycles - board.cycleCredit;
  const std::uint64_t used = mcs51::Run(board.core, budget);
  board.cycleCredit = used > budget ? used - budget : 0;
}

std::uint8_t PortPins(const EzUsbBoard& board, int port) {
  const std::uint8_t oe = board.oe[port];
  return static_cast<std::uint8_t>((board.out[port] & oe) | (board.external[port] & ~oe));
}

std::uint8_t BoardRead(const EzUsbBoard& board, std::uint16_t address) {
  if (address < RamSize) return board.ram[address];
  if (address == RegCpuControl) return board.held ? 1 : 0;
  if (address >= RegPortACfg && address < RegPortACfg + 3) return board.portCfg[address - RegPortACfg];
  if (address >= RegOutA && address < RegOutA + 3) return board.out[address - RegOutA];
  if (address >= RegPinsA && address < RegPinsA + 3) return PortPins(board, address - RegPinsA);
  if (address >= RegOeA && address < RegOeA + 3) return board.oe[address - RegOeA];
  return 0xFF;
}

void BoardWrite(EzUsbBoard& board, std::uint16_t address, std::uint8_t value) {
  if (address < RamSize) {
    board.ram[address] = value;
  } else if (address == RegCpuControl) {
    const bool hold = (value & 1) != 0;
    if (board.held && !hold) {
      // Leaving reset: the program starts again from address 0.
      mcs51::Reset(board.core);
      board.cycleCredit = 0;
    }
    board.held = hold;
  } else if (address >= RegPortACfg && address < RegPortACfg + 3) {
    board.portCfg[address - RegPortACfg] = value;
  } else if (address >= RegOutA && address < RegOutA + 3) {
    board.out[address - RegOutA] = value;
  } else if (address >= RegOeA && address < RegOeA + 3) {
    board.oe[address - RegOeA] = value;
  }
}

std::vector<Pipe> PipesOf(std::uint8_t alternateSetting) {
  if (alternateSetting == 0) return {};
  // Alternate settings 1 and 2 list the interrupt endpoint 1 first, then the
  // bulk pairs 2, 4 and 6, IN before OUT: pipe 1 is EP2 IN, pipe 2 is EP2 OUT.
  return {{0x81, false}, {0x82, true}, {0x02, true}, {0x84, true},
          {0x04, true},  {0x86, true}, {0x06, true}};
}

std::array<std::uint8_t, 18> DeviceDescriptor() {
  return {18,   0x01,        // bLength, DEVICE
          0x00, 0x01,        // USB 1.00
          0xFF, 0xFF, 0xFF,  // vendor-specific class, subclass, protocol
          64,                // endpoint 0 packet size
          0x47, 0x05,        // vendor 0x0547
          0x31, 0x21,        // product 0x2131
          0x01, 0x00,        // device release
          0,    0,    0,     // no strings
          1};                // one configuration
}

namespace {

constexpr DWORD InvalidParameter = ERROR_INVALID_PARAMETER;

DWORD VendorRequest(EzUsbBoard& board, const usblab::DeviceRequest& r, DWORD& returned) {
  if (r.inLen < 10) return InvalidParameter;
  const auto v = devaccess::ParseVendorRequest(r.in);
  if (v.request != devaccess::VendorRequestRamAccess) return ERROR_GEN_FAILURE;  // the chip stalls
  if (v.direction == devaccess::DirectionWrite) {
    if (v.length != 1) return InvalidParameter;
    BoardWrite(board, v.value, v.data);
    returned = 0;
    return ERROR_SUCCESS;
  }
  if (v.length > r.outCap) return ERROR_INSUFFICIENT_BUFFER;
  if (std::size_t{v.value} + v.length <= RamSize) {
    std::copy_n(board.ram.begin() + v.value, v.length, r.out);
  } else {
    for (std::uint16_t i = 0; i < v.length; ++i)
      r.out[i] = BoardRead(board, static_cast<std::uint16_t>(v.value + i));
  }
  returned = v.length;
  return ERROR_SUCCESS;
}

DWORD Download(EzUsbBoard& board, const usblab::DeviceRequest& r, DWORD& returned) {
  if (r.inLen < 2) return InvalidParameter;
  const auto offset = static_cast<std::uint16_t>(r.in[0] | r.in[1] << 8);
  if (std::size_t{offset} + r.outCap <= RamSize) {
    std::copy_n(r.out, r.outCap, board.ram.begin() + offset);
  } else {
    for (DWORD i = 0; i < r.outCap; ++i)
      BoardWrite(board, static_cast<std::uint16_t>(offset + i), r.out[i]);
  }
  returned = 0;
  return ERROR_SUCCESS;
}

// The pipe of the current alternate setting, or null.
const Pipe* FindPipe(const std::vector<Pipe>& pipes, const usblab::DeviceRequest& r) {
  if (r.inLen < 4) return nullptr;
  const DWORD number = r.in[0] | r.in[1] << 8 | r.in[2] << 16 | DWORD{r.in[3]} << 24;
  return number < pipes.size() ? &pipes[number] : nullptr;
}

DWORD BulkRead(EzUsbBoard& board, const usblab::DeviceRequest& r, DWORD& returned) {
  const auto pipes = PipesOf(board.alternateSetting);
  const Pipe* pipe = FindPipe(pipes, r);
  if (!pipe || !pipe->bulk || !(pipe->endpoint & 0x80)) return InvalidParameter;
  auto& queue = board.bulkIn[pipe->endpoint & 7];
  // No data to answer: fail at once rather than wait for a packet that no
  // program on the board will send.
  if (queue.empty()) return ERROR_GEN_FAILURE;
  const auto n = std::min<std::size_t>(queue.size(), r.outCap);
  std::copy_n(queue.begin(), n, r.out);
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  returned = static_cast<DWORD>(n);
  return ERROR_SUCCESS;
}

DWORD BulkWrite(EzUsbBoard& board, const usblab::DeviceRequest& r, DWORD& returned) {
  const auto pipes = PipesOf(board.alternateSetting);
  const Pipe* pipe = FindPipe(pipes, r);
  if (!pipe || !pipe->bulk || (pipe->endpoint & 0x80)) return InvalidParameter;
  auto& queue = board.bulkOut[pipe->endpoint & 7];
  queue.insert(queue.end(), r.out, r.out + r.outCap);
  returned = 0;
  return ERROR_SUCCESS;
}

DWORD SetInterface(EzUsbBoard& board, const usblab::DeviceRequest& r) {
  if (r.inLen < 2 || r.in[0] != 0 || r.in[1] > 2) return InvalidParameter;
  board.alternateSetting = r.in[1];
  return ERROR_SUCCESS;
}

}  // namespace

DWORD EzUsbDevice::Ioctl(const usblab::DeviceRequest& r, DWORD& returned) {
  EzUsbBoard& board = *board_;
  // The board lives on between requests: the 8051 runs up to now, then the request lands.
  AdvanceBoard(board, usblab::NowMicros());
  switch (r.code) {
    case devaccess::CodeGetDeviceDescriptor: {
      const auto descriptor = DeviceDescriptor();
      const auto n = std::min<std::size_t>(descriptor.size(), r.outCap);
      std::copy_n(descriptor.begin(), n, r.out);
      returned = static_cast<DWORD>(n);
      return ERROR_SUCCESS;
    }
    case devaccess::CodeVendorRequest:
      return VendorRequest(board, r, returned);
    case devaccess::CodeDownload:
      return Download(board, r, returned);
    case devaccess::CodeSetInterface:
      return SetInterface(board, r);
    case devaccess::CodeBulkRead:
      return BulkRead(board, r, returned);
    case devaccess::CodeBulkWrite:
      return BulkWrite(board, r, returned);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace sim
