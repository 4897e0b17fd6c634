#include "sim/chip/i2c_controller.h"

#include <cstdio>

#include "contract/ezusb_regs.h"
#include "platform/trace.h"

namespace sim {

std::uint8_t I2cController::Status() const {
  return static_cast<std::uint8_t>((start_ ? I2CS_START : 0) | (stop_ ? I2CS_STOP : 0) |
                                   (lastrd_ ? I2CS_LASTRD : 0) | (berr_ ? I2CS_BERR : 0) |
                                   (ack_ ? I2CS_ACK : 0) | (doneBit_ ? I2CS_DONE : 0) | bootId_);
}

bool I2cController::SteadyRead(std::uint16_t address) const { return address == ezusb::I2CS; }

std::uint8_t I2cController::Read(std::uint16_t address, Cycles now) {
  Advance(now);
  if (address == ezusb::I2CS) return Status();
  // I2DAT
  const std::uint8_t value = data_;
  doneBit_ = berr_ = false;
  if (stop_) {
    // The read that follows the STOP request starts no new clocks.
  } else if (pending_ != Pending::None) {
    berr_ = true;
  } else if (mode_ == Mode::Read) {
    nakThis_ = lastrd_;
    Begin(Pending::Receive, now + kI2cByteCycles);
  }
  return value;
}

void I2cController::Write(std::uint16_t address, std::uint8_t value, Cycles now) {
  Advance(now);
  if (address == ezusb::I2CS) {
    start_ = (value & I2CS_START) != 0;
    lastrd_ = (value & I2CS_LASTRD) != 0;
    const bool stop = (value & I2CS_STOP) != 0;
    if (stop && !stop_) {
      stop_ = true;
      // Idle: the STOP goes out at once. During a byte it follows the ACK slot.
      if (pending_ == Pending::None) {
        stopAfterByte_ = false;
        Begin(Pending::Stop, now + kI2cBitCycles);
      }
    }
    return;
  }
  // I2DAT
  doneBit_ = berr_ = false;
  if (pending_ != Pending::None || (!start_ && mode_ != Mode::Write)) {
    berr_ = true;
    return;
  }
  outgoing_ = value;
  if (start_) {
    if (mode_ != Mode::Idle) FlushTrace(false, now);  // a repeated START
    bus_.Start(now);
    Begin(Pending::SendAddress, now + kI2cBitCycles + kI2cByteCycles);
  } else {
    Begin(Pending::SendData, now + kI2cByteCycles);
  }
}

void I2cController::Begin(Pending what, Cycles at) {
  pending_ = what;
  dueAt_ = at;
}

void I2cController::Advance(Cycles now) {
  while (pending_ != Pending::None && now >= dueAt_) Complete(dueAt_);
}

void I2cController::Complete(Cycles at) {
  const Pending what = pending_;
  pending_ = Pending::None;
  switch (what) {
    case Pending::SendAddress: {
      selected_ = bus_.At(outgoing_);
      const bool read = (outgoing_ & 1) != 0;
      ack_ = selected_ && selected_->Select(read, at);
      if (!ack_) selected_ = nullptr;
      mode_ = read ? Mode::Read : Mode::Write;
      data_ = outgoing_;
      tracing_ = true;
      traceAddress_ = outgoing_;
      traceBytes_.clear();
      traceAcks_.assign(1, ack_ ? 'A' : 'N');
      start_ = false;  // cleared in the ACK slot
      FinishByte(at);
      break;
    }
    case Pending::SendData: {
      ack_ = selected_ && selected_->Write(outgoing_, at);
      data_ = outgoing_;
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", outgoing_);
      traceBytes_ += hex;
      traceAcks_ += ack_ ? 'A' : 'N';
      FinishByte(at);
      break;
    }
    case Pending::Receive: {
      // With nobody driving SDA the pull-up makes every bit a 1.
      data_ = selected_ ? selected_->Read(!nakThis_, at) : 0xFF;
      ack_ = false;
      if (nakThis_) lastrd_ = false;  // LASTRD clears at the ACK slot it acted on
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", data_);
      traceBytes_ += hex;
      traceAcks_ += nakThis_ ? 'N' : 'A';
      FinishByte(at);
      break;
    }
    case Pending::Stop:
      bus_.Stop(at);
      FlushTrace(true, at);
      mode_ = Mode::Idle;
      selected_ = nullptr;
      stop_ = false;
      if (stopAfterByte_) {
        doneBit_ = true;
        done_();
      }
      break;
    case Pending::None:
      break;
  }
}

// The ACK slot of a byte has passed: DONE now, or after the STOP asked for meanwhile.
void I2cController::FinishByte(Cycles at) {
  if (stop_) {
    stopAfterByte_ = true;
    Begin(Pending::Stop, at + kI2cBitCycles);
    return;
  }
  doneBit_ = true;
  done_();
}

void I2cController::FlushTrace(bool stopped, Cycles at) {
  if (!tracing_) return;
  tracing_ = false;
  if (!usblab::Tracing()) return;
  char head[96];
  std::snprintf(head, sizeof head, ",\"board_us\":%.0f,\"addr\":%u,\"dir\":\"%s\"", micros_(at),
                traceAddress_ & 0xFEu, (traceAddress_ & 1) ? "read" : "write");
  usblab::TraceEvent("i2c", std::string(head) + ",\"bytes\":\"" + traceBytes_ + "\",\"acks\":\"" +
                                traceAcks_ + "\",\"stop\":" + (stopped ? "true" : "false"));
}

void I2cController::Reset() {
  start_ = stop_ = lastrd_ = berr_ = ack_ = doneBit_ = false;
  data_ = 0xFF;
  mode_ = Mode::Idle;
  selected_ = nullptr;
  pending_ = Pending::None;
  tracing_ = false;
}

}  // namespace sim
