// The chip's I2C bus master (TRM 4.6-4.9, 12.10): I2CS (control and status)
// and I2DAT (data).
//
// - Writing I2DAT sends a byte; with START set, a START condition and then the
//   byte (the address). DONE and ACK are set when the byte's ACK slot has
//   passed in board time.
// - In a read transfer, reading I2DAT returns the byte received last and starts
//   receiving the next one (the first read after the address is a dummy read).
//   With LASTRD set, the byte started next is not acknowledged (the master
//   NAKs it) and LASTRD clears at that ACK slot.
// - STOP set during a byte sends a STOP after that byte's ACK slot, and DONE is
//   set after the STOP; STOP set while idle sends it at once. The controller
//   clears STOP when the STOP condition is done. Reading I2DAT while STOP is
//   set starts no new byte.
// - Any I2DAT access clears DONE and BERR.
// - The bus clock is fixed at about 90.9 kHz (TRM 4.5): 11 us a bit, 99 us a
//   byte with its ACK slot.
//
// The manual gives no case of bus contention on a one-master bus. This model
// sets BERR where firmware misuses the controller in a way that would garble
// the bus: an I2DAT access while a byte or a STOP is still on the wire, a
// data byte written with no transfer started, or a byte written in a read
// transfer. The access is then ignored.
#pragma once

#include <functional>
#include <string>

#include "sim/board/i2c_bus.h"
#include "contract/ezusb_regs.h"
#include "sim/board/peripheral.h"

namespace sim {

inline constexpr Cycles kI2cBitCycles = 11 * kCyclesPerMicro;
inline constexpr Cycles kI2cByteCycles = 9 * kI2cBitCycles;

class I2cController : public Peripheral {
 public:
  static constexpr AddressRange kRegisters[] = {{ezusb::I2CS, ezusb::I2DAT}};
  // The 8051 interrupt it requests: INT3, the I2C interrupt (TRM 9.1).
  static constexpr int kInterrupt = 3;
  // `done` is called each time DONE is set (the chip's INT3 request).
  I2cController(I2cBus& bus, std::function<void()> done, std::function<double(Cycles)> micros)
      : bus_(bus), done_(std::move(done)), micros_(std::move(micros)) {}
  std::uint8_t Read(std::uint16_t address, Cycles now) override;
  void Write(std::uint16_t address, std::uint8_t value, Cycles now) override;
  void Advance(Cycles now) override;
  // I2CS changes only when a byte or STOP is done; reading I2DAT starts the next read.
  bool SteadyRead(std::uint16_t address) const override;
  Cycles NextEvent() const override { return pending_ == Pending::None ? kNever : dueAt_; }
  void Reset() override;
  // I2CS.ID1/ID0: which EEPROM the boot load found (sim/chip/boot_loader.h).
  void SetBootId(std::uint8_t idBits) { bootId_ = idBits & (I2CS_ID1 | I2CS_ID0); }

 private:
  enum class Mode { Idle, Write, Read };
  enum class Pending { None, SendAddress, SendData, Receive, Stop };

  std::uint8_t Status() const;
  void Begin(Pending what, Cycles at);
  void Complete(Cycles at);
  void FinishByte(Cycles at);
  void FlushTrace(bool stopped, Cycles at);

  I2cBus& bus_;
  std::function<void()> done_;
  std::function<double(Cycles)> micros_;

  bool start_ = false, stop_ = false, lastrd_ = false;
  std::uint8_t bootId_ = 0;
  bool berr_ = false, ack_ = false, doneBit_ = false;
  std::uint8_t data_ = 0xFF;     // I2DAT: the byte sent or received last
  std::uint8_t outgoing_ = 0;    // the byte being sent
  bool nakThis_ = false;         // the byte being received gets no ACK from us
  Mode mode_ = Mode::Idle;
  I2cDevice* selected_ = nullptr;
  Pending pending_ = Pending::None;
  Cycles dueAt_ = 0;
  bool stopAfterByte_ = false;

  // The transfer under way, for the request trace.
  bool tracing_ = false;
  std::uint8_t traceAddress_ = 0;
  std::string traceBytes_, traceAcks_;
};

}  // namespace sim
