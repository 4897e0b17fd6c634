#include "sim/board/ezusb_board.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <limits>
#include <span>

#include "contract/board.h"
#include "contract/ezusb_regs.h"
#include "platform/clock.h"
#include "sim/chip/cpu_control.h"
#include "sim/parts/eeprom24.h"
#include "sim/board/board_config.h"
#include "sim/chip/boot_loader.h"
#include "sim/chip/bulk_endpoints.h"
#include "sim/chip/i2c_controller.h"
#include "sim/chip/iso_control.h"
#include "sim/parts/logic_counter.h"
#include "sim/parts/max186.h"
#include "sim/parts/pcf8574.h"
#include "sim/parts/push_button.h"
#include "sim/chip/ports.h"
#include "sim/chip/serial_port.h"
#include "sim/chip/usb_control.h"
#include "sim/board/state_file.h"

namespace sim {

namespace mcs51 = usblab::mcs51;

namespace {

// Port B's alternate inputs and the levels they rest at unselected: T2, T2EX
// and INT5# high (they act on falling edges), INT4 and INT6 low.
constexpr std::uint8_t kPortBInputs = PORTB_T2 | PORTB_T2EX | PORTB_INT4 | PORTB_INT5 | PORTB_INT6;
constexpr std::uint8_t kPortBInputIdle = PORTB_T2 | PORTB_T2EX | PORTB_INT5;

// The endpoint buffers' second window (TRM 3.2): the same bytes as at EZUSB_BUFFERS.
std::uint16_t Unmirrored(std::uint16_t address) {
  if (address >= EZUSB_BUFFER_MIRROR && address < EZUSB_BUFFER_MIRROR + EZUSB_BUFFERS_SIZE)
    return static_cast<std::uint16_t>(address - EZUSB_BUFFER_MIRROR + EZUSB_BUFFERS);
  return address;
}

}  // namespace

// What the board is made of: the chip's register blocks, each at the
// addresses it declares, the parts on the port pins, and the parts on the I2C
// bus at their bus addresses (contract/board.h). Each part reads its own
// settings from board.conf. A new part is one line here and files of its own.
namespace {
// A block of the chip: its registers, its SFRs, and how it is made.
struct ChipBlock {
  std::span<const AddressRange> registers;
  std::unique_ptr<Peripheral> (*make)(EzUsbBoard& board);
  std::span<const std::uint8_t> sfrs = {};
  // An access by the 8051 may start work that ends on its own (a byte on a
  // bus): the board then checks whether it ends within the core's slice.
  bool startsTimedWork = false;
};
}  // namespace

struct BoardTable {
  using Block = ChipBlock;
  struct PinPart {
    // The ports (bit 0 = A) whose pin changes the part is told of (PinsChanged).
    std::uint8_t watches;
    std::unique_ptr<Peripheral> (*make)(EzUsbBoard& board);
  };
  struct BusPart {
    std::uint8_t address8;
    std::unique_ptr<I2cDevice> (*make)();
  };

  static std::unique_ptr<Peripheral> MakeSerial(EzUsbBoard& b, int n) {
    auto port = std::make_unique<SerialPort>(n, b.core_, *b.ports_);
    b.serial_[static_cast<std::size_t>(n)] = port.get();
    return port;
  }

  static constexpr Block kChip[] = {
      {CpuControl::kRegisters,
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         return std::make_unique<CpuControl>([&b] { return b.held_; },
                                             [&b](bool held) { b.SetHeld(held); });
       }},
      {Ports::kRegisters,
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         auto ports = std::make_unique<Ports>(
             [&b](int port, Cycles now) {
               for (const auto& [watches, part] : b.pinParts_)
                 if (watches >> port & 1) part->PinsChanged(now);
               if (port != 0) b.AlternateInputs();  // port A carries no alternate inputs
             },
             [&b] { return b.Now(); });
         b.ports_ = ports.get();
         return ports;
       }},
      {I2cController::kRegisters,
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         auto controller = std::make_unique<I2cController>(
             b.i2c_, [&b] { mcs51::RaiseExternal(b.core_, I2cController::kInterrupt); },
             [](Cycles at) { return static_cast<double>(at) / kCyclesPerMicro; });
         b.i2cController_ = controller.get();
         return controller;
       },
       {},
       true},
      {IsoControl::kRegisters,
       [](EzUsbBoard&) -> std::unique_ptr<Peripheral> { return std::make_unique<IsoControl>(); }},
      {BulkEndpoints::kRegisters,
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         auto endpoints = std::make_unique<BulkEndpoints>(
             [&b] { mcs51::RaiseExternal(b.core_, BulkEndpoints::kInterrupt); });
         b.endpoints_ = endpoints.get();
         return endpoints;
       }},
      {UsbControl::kRegisters,
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         auto usb = std::make_unique<UsbControl>(UsbControl::Interrupts{
             [&b](std::uint8_t bit) { b.endpoints_->RaiseUsb(bit); },
             [&b](bool in) { b.endpoints_->RaiseEndpoint0(in); },
             [&b](bool plugged, Cycles firstFrame) {
               b.endpoints_->Bus(plugged, firstFrame);
               b.alternateSetting = 0;  // a new device to the host
               b.remoteWakeup = false;
             }});
         b.usb_ = usb.get();
         return usb;
       }},
      {{},
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> { return MakeSerial(b, 0); },
       SerialPort::kSfrs0,
       true},
      {{},
       [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> { return MakeSerial(b, 1); },
       SerialPort::kSfrs1,
       true},
  };

  // A push-button board.conf fits (sim/parts/push_button.h) on port C's pin `pin`.
  static std::unique_ptr<Peripheral> FitButton(EzUsbBoard& b, int n, const char* name, std::uint8_t pin) {
    if (!PushButton::FittedByUser(name)) return nullptr;
    auto button = std::make_unique<PushButton>(*b.ports_, 2, pin);
    b.ports_->Connect(2, button->Mask(), button.get());
    b.buttons_[static_cast<std::size_t>(n)] = button.get();
    return button;
  }

  // Parts on the port pins (see each part's header for its pins).
  static constexpr PinPart kPins[] = {
      // Push-buttons to ground on INT0# (PC2) and INT1# (PC3), where board.conf fits them.
      {0, [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         return FitButton(b, 0, "int0", PORTC_INT0);
       }},
      {0, [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         return FitButton(b, 1, "int1", PORTC_INT1);
       }},
      {1u << Max186::kPort, [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         return std::make_unique<Max186>(*b.ports_, Max186::InputsFromUser());
       }},
      {0, [](EzUsbBoard& b) -> std::unique_ptr<Peripheral> {
         auto counter = std::make_unique<LogicCounter>(LogicCounter::StepFromUser());
         b.ports_->Connect(1, 0xFF, counter.get());
         b.counter_ = counter.get();
         return counter;
       }},
  };

  static constexpr BusPart kI2c[] = {
      {BOARD_I2C_EEPROM_LARGE, [] () -> std::unique_ptr<I2cDevice> {
         return std::make_unique<Eeprom24>(k24C256, StateFile("eeprom-24c256-a0.bin"));
       }},
      // A 24C02 that honours its address pins (A0 tied high), as the AT24C02
      // does; a 24LC02B ignores them, answers at 0xA0 too, and would collide
      // with the 24C256 on this board.
      {BOARD_I2C_EEPROM_SMALL, [] () -> std::unique_ptr<I2cDevice> {
         return std::make_unique<Eeprom24>(k24C02, StateFile("eeprom-24c02-a2.bin"));
       }},
      {BOARD_I2C_EXPANDER, [] () -> std::unique_ptr<I2cDevice> {
         return std::make_unique<Pcf8574>(Pcf8574::SwitchesFromUser());
       }},
  };

  static void Build(EzUsbBoard& board) {
    for (const Block& block : kChip) {
      board.parts_.push_back(block.make(board));
      board.timed_.push_back(block.startsTimedWork);
      for (const AddressRange& range : block.registers) {
        for (std::uint32_t a = range.first; a <= range.last; ++a)
          board.owner_[a] = static_cast<std::uint8_t>(board.parts_.size());
      }
      for (std::uint8_t sfr : block.sfrs)
        board.sfrOwner_[sfr - 0x80] = static_cast<std::uint8_t>(board.parts_.size());
    }
    for (const PinPart& part : kPins) {
      auto made = part.make(board);
      if (!made) continue;  // not fitted
      board.parts_.push_back(std::move(made));
      board.timed_.push_back(false);
      if (part.watches) board.pinParts_.push_back({part.watches, board.parts_.back().get()});
    }
    for (const BusPart& part : kI2c) board.i2c_.Bind(part.address8, part.make());
  }
};

EzUsbBoard::EzUsbBoard() : owner_(0x10000, 0) {
  core_.bus.ram = ram_.data();
  core_.bus.ramSize = RamSize;
  core_.bus.ctx = this;
  core_.bus.readX = [](void* ctx, std::uint16_t a) { return static_cast<EzUsbBoard*>(ctx)->Read(a); };
  core_.bus.writeX = [](void* ctx, std::uint16_t a, std::uint8_t v) {
    static_cast<EzUsbBoard*>(ctx)->Write(a, v);
  };
  // A steady register holds still until its part's next event.
  core_.bus.steadyX = [](void* ctx, std::uint16_t a) -> std::uint64_t {
    const auto& board = *static_cast<EzUsbBoard*>(ctx);
    const std::uint8_t owner = board.owner_[Unmirrored(a)];
    if (!owner) return ~std::uint64_t{0};
    const Peripheral& part = *board.parts_[owner - 1];
    if (!part.SteadyRead(a)) return 0;
    const Cycles next = part.NextEvent(), now = board.Now();
    if (next == kNever) return ~std::uint64_t{0};
    return next > now ? board.core_.cycles + (next - now) : 0;
  };
  // SFRs a block of the chip declares go to it; the rest keep their latch.
  core_.bus.readSfr = [](void* ctx, std::uint8_t a, std::uint8_t latch) -> std::uint8_t {
    auto& board = *static_cast<EzUsbBoard*>(ctx);
    const std::uint8_t owner = board.sfrOwner_[a - 0x80];
    return owner ? board.parts_[owner - 1]->ReadSfr(a, board.Now()) : latch;
  };
  core_.bus.writeSfr = [](void* ctx, std::uint8_t a, std::uint8_t v) {
    auto& board = *static_cast<EzUsbBoard*>(ctx);
    if (const std::uint8_t owner = board.sfrOwner_[a - 0x80]) {
      board.parts_[owner - 1]->WriteSfr(a, v, board.Now());
      board.EndSliceIfSooner(owner - 1);
    }
  };
  core_.bus.autoVector = [](void* ctx) {
    auto& board = *static_cast<EzUsbBoard*>(ctx);
    return board.endpoints_ ? board.endpoints_->AutoVector() : -1;
  };
  alternatePinsB_ = kPortBInputIdle;
  mcs51::PowerOn(core_);
  BoardTable::Build(*this);
  for (auto& part : parts_) part->Reset();
  i2c_.Reset();
  BootLoad();
}

void EzUsbBoard::BootLoad() {
  boot_ = ReadBootEeprom(i2c_);
  const BootImage& image = boot_;
  i2cController_->SetBootId(image.idBits);
  switch (image.kind) {
    case BootImage::Kind::Default: break;
    case BootImage::Kind::Ids: defaultIds = {image.vendor, image.product, image.release}; break;
    case BootImage::Kind::Damaged:
      std::fprintf(stderr, "usblab: the boot EEPROM is damaged (%s); the board is the default device\n",
                   image.why.c_str());
      break;
    case BootImage::Kind::Load:
      usb_->SetRenumerated();  // before the last record releases the 8051
      for (const auto& [address, bytes] : image.records)
        for (std::size_t i = 0; i < bytes.size(); ++i)
          LoadWrite(static_cast<std::uint16_t>(address + i), bytes[i]);
      break;
  }
}

EzUsbBoard::~EzUsbBoard() = default;

Cycles EzUsbBoard::Now() const {
  return running_ ? runBase_ + (core_.cycles - coreBase_) : now_;
}

std::uint8_t EzUsbBoard::Read(std::uint16_t address) {
  if (address < RamSize) return ram_[address];
  address = Unmirrored(address);
  const std::uint8_t owner = owner_[address];
  return owner ? parts_[owner - 1]->Read(address, Now()) : 0xFF;
}

void EzUsbBoard::Write(std::uint16_t address, std::uint8_t value) {
  if (address < RamSize) {
    ram_[address] = value;
    return;
  }
  address = Unmirrored(address);
  const std::uint8_t owner = owner_[address];
  if (owner) {
    parts_[owner - 1]->Write(address, value, Now());
    EndSliceIfSooner(owner - 1);
  }
}

void EzUsbBoard::LoadWrite(std::uint16_t address, std::uint8_t value) {
  const std::uint16_t at = Unmirrored(address);
  if (at < RamSize || (at >= EZUSB_BUFFERS && at < EZUSB_BUFFERS + EZUSB_BUFFERS_SIZE) ||
      at == ezusb::CPUCS)
    Write(at, value);
}

// A write of the running 8051 that starts something in a part (a byte on the
// I2C bus, a byte out of a serial port) which ends before the core's slice
// does: the slice ends after this instruction, so the part's event (its
// interrupt, its flag) comes at its own cycle. Only the parts whose accesses
// start such work are asked: the others' registers are written on hot paths.
void EzUsbBoard::EndSliceIfSooner(std::size_t part) {
  if (running_ && timed_[part] && parts_[part]->NextEvent() < sliceEnd_) mcs51::EndRun(core_);
}

void EzUsbBoard::SetHeld(bool held) {
  if (running_) return;  // 8051RES is the host's: the 8051 cannot reset itself
  if (held_ && !held) {
    // Leaving reset: the program starts again from address 0, and a
    // debugger's halt of the program before ends with it.
    mcs51::Reset(core_);
    debugHalted_ = leavingBreakpoint_ = false;
    alternatePins_ = 0xFF;
    alternatePinsB_ = kPortBInputIdle;
    AlternateInputs();
    coreAt_ = now_;
    for (auto& part : parts_) part->CpuReleased(now_);
  }
  held_ = held;
}

// The alternate functions' inputs (TRM Table 4-1), each seeing its pin while
// PORTxCFG selects it: on port C INT0# (PC2), INT1# (PC3), T0 (PC4) and T1
// (PC5); on port B T2 (PB0) and T2EX (PB1), whose falling edges count and
// trigger timer 2, INT4 (PB4) and INT6 (PB6), raised by a rising edge, and
// INT5# (PB5), raised by a falling one. (The serial ports read their RxD pins
// themselves.) Unselected, an input stays at its idle level and sees no
// edges (the manual's one other statement, that input alternates see the
// pin whatever PORTxCFG says, would leave INT0# low on this board's
// pull-downs).
void EzUsbBoard::AlternateInputs() {
  if (!ports_) return;
  const std::uint8_t selected = ports_->Config(2);
  const std::uint8_t seen = static_cast<std::uint8_t>(ports_->Pins(2) | ~selected);
  mcs51::SetIntPin(core_, 0, seen & PORTC_INT0);
  mcs51::SetIntPin(core_, 1, seen & PORTC_INT1);
  const std::uint8_t falling = alternatePins_ & ~seen;
  if (falling & PORTC_T0) mcs51::CountPulse(core_, 0);
  if (falling & PORTC_T1) mcs51::CountPulse(core_, 1);
  alternatePins_ = seen;

  const std::uint8_t selectedB = ports_->Config(1) & kPortBInputs;
  // The logic counter drives port B by itself: while an input there is
  // selected, each of its steps is an event of the board, so no edge is missed.
  if (counter_) {
    // The counter's steps become events: a slice under way ends, so that none
    // of them passes unseen.
    if (selectedB && !counter_->Watched() && running_) mcs51::EndRun(core_);
    counter_->SetWatched(selectedB != 0);
  }
  if (!selectedB && alternatePinsB_ == kPortBInputIdle) return;
  const std::uint8_t seenB =
      static_cast<std::uint8_t>((ports_->Pins(1) & selectedB) | (kPortBInputIdle & ~selectedB));
  const std::uint8_t fallingB = alternatePinsB_ & ~seenB, risingB = seenB & ~alternatePinsB_;
  alternatePinsB_ = seenB;
  if (fallingB & PORTB_T2) mcs51::CountPulse(core_, 2);
  if (fallingB & PORTB_T2EX) mcs51::Timer2ExEdge(core_);
  if (risingB & PORTB_INT4) mcs51::RaiseExternal(core_, 4);
  if (fallingB & PORTB_INT5) mcs51::RaiseExternal(core_, 5);
  if (risingB & PORTB_INT6) mcs51::RaiseExternal(core_, 6);
}

bool EzUsbBoard::PressButton(int n) {
  if (n < 0 || n > 1 || !buttons_[static_cast<std::size_t>(n)]) return false;
  buttons_[static_cast<std::size_t>(n)]->Press(Now());
  return true;
}

bool EzUsbBoard::HoldButton(int n, bool down) {
  if (!ButtonFitted(n)) return false;
  auto* button = buttons_[static_cast<std::size_t>(n)];
  if (down) button->Hold(Now());
  else button->Let(Now());
  return true;
}

bool EzUsbBoard::ButtonDown(int n) { return ButtonFitted(n) && buttons_[static_cast<std::size_t>(n)]->Down(Now()); }

Cycles EzUsbBoard::NextEvent() const {
  Cycles next = std::numeric_limits<Cycles>::max();
  for (const auto& part : parts_) next = std::min(next, part->NextEvent());
  return next;
}

void EzUsbBoard::AdvanceParts(Cycles now) {
  for (auto& part : parts_) part->Advance(now);
  i2c_.Advance(now);
  if (ports_ && (ports_->Config(1) & kPortBInputs)) AlternateInputs();  // the counter's edges
}

void EzUsbBoard::DebugRun() {
  if (!debugHalted_) return;
  debugHalted_ = false;
  leavingBreakpoint_ = true;
  coreAt_ = std::max(coreAt_, now_);  // no catching up on the time it stood
}

int EzUsbBoard::DebugStep() {
  if (!debugHalted_ || held_ || core_.stopped) return 0;
  now_ = std::max(now_, coreAt_);
  AdvanceParts(coreAt_);
  running_ = true;
  runBase_ = sliceEnd_ = coreAt_;
  coreBase_ = core_.cycles;
  const int cycles = mcs51::Step(core_);
  running_ = false;
  coreAt_ += static_cast<Cycles>(cycles);
  now_ = std::max(now_, coreAt_);
  AdvanceParts(now_);
  return cycles;
}

// Instructions one at a time until `budget` cycles have passed or the core
// comes to a breakpoint, where it halts.
void EzUsbBoard::RunToBreakpoint(Cycles budget) {
  const Cycles start = core_.cycles;
  while (core_.cycles - start < budget && !core_.stopped) {
    if (!leavingBreakpoint_ && breakpoints_.count(static_cast<std::uint16_t>(core_.pc))) {
      debugHalted_ = true;
      return;
    }
    leavingBreakpoint_ = false;
    if (mcs51::Step(core_) == 0) return;
  }
}

void EzUsbBoard::RunTo(Cycles target) {
  if (held_ || core_.stopped || debugHalted_) {
    coreAt_ = std::max(coreAt_, target);
  } else {
    // The core runs in slices that end where a part has something due (a byte
    // on the I2C bus done, say), so that what the part raises then (an
    // interrupt) reaches the core at that time.
    while (coreAt_ < target && !core_.stopped && !debugHalted_) {
      now_ = std::max(now_, coreAt_);  // what the parts see between slices
      AdvanceParts(coreAt_);
      const Cycles budget = std::max<Cycles>(std::min(target, NextEvent()), coreAt_ + 1) - coreAt_;
      running_ = true;
      runBase_ = coreAt_;
      sliceEnd_ = coreAt_ + budget;
      coreBase_ = core_.cycles;
      if (breakpoints_.empty())
        mcs51::Run(core_, budget);
      else
        RunToBreakpoint(budget);
      coreAt_ += core_.cycles - coreBase_;
      running_ = false;
      if (core_.stopped || debugHalted_) coreAt_ = std::max(coreAt_, target);
    }
  }
  now_ = target;
  AdvanceParts(now_);
}

std::uint64_t EzUsbBoard::Elapsed(std::uint64_t hostMicros) {
  if (!clockStarted_) {
    clockStarted_ = true;
    hostSeen_ = hostMicros;
  }
  const std::uint64_t elapsed = hostMicros > hostSeen_ ? hostMicros - hostSeen_ : 0;
  hostSeen_ = hostMicros;
  return elapsed;
}

void EzUsbBoard::Advance(std::uint64_t hostMicros) {
  const std::uint64_t step = std::clamp(Elapsed(hostMicros), requestMicros, MaxCatchUpMicros);
  RunTo(now_ + step * kCyclesPerMicro);
  endpoints_->HostActive(now_);  // a request: the bus is busy
}

void EzUsbBoard::FollowClock(std::uint64_t hostMicros) {
  const std::uint64_t step = std::min(Elapsed(hostMicros), MaxCatchUpMicros);
  if (step) RunTo(now_ + step * kCyclesPerMicro);
}
std::shared_ptr<EzUsbBoard> TheEzUsbBoard() {
  static auto board = std::make_shared<EzUsbBoard>();
  return board;
}

}  // namespace sim
