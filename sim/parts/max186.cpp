#include "sim/parts/max186.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "sim/board/board_config.h"
#include "sim/chip/ports.h"

namespace sim {

std::array<Signal, 8> Max186::InputsFromUser() { return InputsFrom(BoardConfig::User()); }

std::array<Signal, 8> Max186::InputsFrom(const BoardConfig& config) {
  std::array<Signal, 8> inputs;
  for (int ch = 0; ch < 8; ++ch) {
    const std::string key = "scope.ch" + std::to_string(ch);
    inputs[ch] = config.SignalSetting(key, kDefaultInputs[ch], -5.0, 5.0);
  }
  return inputs;
}

namespace {
// SEL2..0 to the single-ended channel, which is also the + input of the
// differential pair; and to the pair's - input.
constexpr int kSingleEnded[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr int kMinusInput[8] = {1, 3, 5, 7, 0, 2, 4, 6};
}  // namespace

double Max186::Input(int channel, Cycles now) const {
  return inputs_[channel].Volts(static_cast<double>(now) / (kCyclesPerMicro * 1e6));
}

int Max186::Convert(std::uint8_t control, Cycles now) const {
  const int sel = (control >> 4) & 7;
  const bool unipolar = control & 0x08, singleEnded = control & 0x04;
  const double volts = singleEnded ? Input(kSingleEnded[sel], now)
                                   : Input(kSingleEnded[sel], now) - Input(kMinusInput[sel], now);
  const long millivolts = std::lround(volts * 1000.0);  // 1 mV a step
  if (unipolar) return static_cast<int>(std::clamp(millivolts, 0L, 4095L));
  return static_cast<int>(std::clamp(millivolts, -2048L, 2047L)) & 0xFFF;
}

Max186::Max186(Ports& ports, std::array<Signal, 8> inputs) : ports_(ports), inputs_(inputs) {
  ports_.Connect(kPort, kAdcDout | kAdcSstrb, this);
}

void Max186::Drive(bool dout, bool sstrb, Cycles now) {
  levels_ = static_cast<std::uint8_t>((dout ? kAdcDout : 0) | (sstrb ? kAdcSstrb : 0));
  ports_.Redrive(kPort, now);
}

void Max186::EndOfControlByte(Cycles now) {
  if (!(control_ & 0x02)) {  // PD1 = 0: power-down, nothing converted
    phase_ = Phase::PoweredDown;
    Drive(false, false, now);
    return;
  }
  result_ = Convert(control_, now);  // the input is held here
  shifted_ = 0;
  phase_ = Phase::Output;
  internal_ = !(control_ & 0x01);
  if (internal_) {
    converting_ = true;
    convertedAt_ = now + kAdcInternalConversion;
    Drive(false, false, now);
  } else {
    Drive(false, true, now);  // the leading zero; SSTRB high for one clock
  }
}

void Max186::PinsChanged(Cycles now) {
  const std::uint8_t pins = ports_.Pins(kPort);
  const bool cs = pins & kAdcCs, sclk = pins & kAdcSclk, din = pins & kAdcDin;
  const bool csFell = cs_ && !cs, rising = !sclk_ && sclk, falling = sclk_ && !sclk;
  cs_ = cs;
  sclk_ = sclk;
  if (cs) {
    phase_ = Phase::Waiting;
    converting_ = false;
    Drive(false, false, now);  // DOUT floats
    return;
  }
  if (csFell) {
    phase_ = Phase::Waiting;
    converting_ = false;
    Drive(false, false, now);
    return;  // a clock edge in the same write as /CS falling is not counted
  }
  if (rising) {
    if (phase_ == Phase::Waiting && din) {
      phase_ = Phase::Control;
      control_ = 1;
      clocks_ = 1;
    } else if (phase_ == Phase::Control) {
      control_ = static_cast<std::uint8_t>(control_ << 1 | (din ? 1 : 0));
      ++clocks_;
    } else if (phase_ == Phase::Output) {
      ++clocks_;
    }
  } else if (falling) {
    if (phase_ == Phase::Control && clocks_ == 8) {
      EndOfControlByte(now);
    } else if (phase_ == Phase::Output) {
      if (internal_ && converting_) return;  // nothing to shift before the conversion ends
      const bool bit = shifted_ < 12 && ((result_ >> (11 - shifted_)) & 1);
      ++shifted_;
      Drive(bit, false, now);
      if (clocks_ >= 24) phase_ = Phase::Waiting;  // the frame's last clock
    }
  }
}

void Max186::Advance(Cycles now) {
  if (converting_ && now >= convertedAt_) {
    converting_ = false;
    Drive(false, true, convertedAt_);
  }
}

void Max186::Reset() {
  phase_ = Phase::Waiting;
  cs_ = true;
  sclk_ = false;
  converting_ = false;
}

}  // namespace sim
