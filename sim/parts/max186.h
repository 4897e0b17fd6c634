// A MAX186 12-bit analog-to-digital converter (MAX186/MAX188 data sheet,
// "Digital Interface" and "External Clock" / "Internal Clock" sections,
// Table 1-3), on port A of the board (the pins: contract/board.h):
//
//   SCLK, DIN, /CS (8051 outputs); DOUT, SSTRB (converter outputs)
//
// - /CS falling starts a frame. DIN is sampled on each rising SCLK edge; the
//   first 1 is the START bit, the next seven bits complete the control byte:
//   SEL2 SEL1 SEL0, UNI/BIP (1 unipolar), SGL/DIF (1 single-ended), PD1 PD0.
// - The input is sampled at the falling edge of the control byte's last clock.
// - PD1 PD0 = 11, external clock: DOUT then shows a leading 0, and each later
//   falling edge shifts out B11..B0 and zeros after them; SSTRB is high for the
//   one clock before B11. A 24-clock frame reads (word16 >> 3) & 0xFFF.
// - 10, internal clock: SSTRB goes low for the 10 us conversion, then high;
//   the next falling edges shift out B11..B0.
// - 01 or 00 (power-down): no conversion; DOUT stays low.
// - Single-ended channels: SEL 000..111 pick CH0, CH2, CH4, CH6, CH1, CH3,
//   CH5, CH7. Differential pairs: 000 CH0+/CH1-, 001 CH2+/CH3-, 010 CH4+/CH5-,
//   011 CH6+/CH7-, 1xx the same pairs swapped.
// - Internal 4.096 V reference: unipolar 0..4.095 V in 1 mV steps, straight
//   binary; bipolar -2.048..+2.047 V, two's complement. Inputs beyond clip.
// - /CS high ends the frame at any clock and floats DOUT (the board's
//   pull-down then reads 0). The overlapped 15- and 16-clock modes are not
//   modelled: a new START counts only after a frame's 24 clocks.
#pragma once

#include <array>

#include "contract/board.h"
#include "sim/board/peripheral.h"
#include "sim/board/signal.h"

namespace sim {

class Ports;
class BoardConfig;

// The pins as the board wires them (contract/board.h).
inline constexpr std::uint8_t kAdcSclk = BOARD_ADC_SCLK, kAdcDin = BOARD_ADC_DIN, kAdcCs = BOARD_ADC_CS;
inline constexpr std::uint8_t kAdcDout = BOARD_ADC_DOUT, kAdcSstrb = BOARD_ADC_SSTRB;
inline constexpr Cycles kAdcInternalConversion = 10 * kCyclesPerMicro;

class Max186 : public Peripheral, public PinDriver {
 public:
  // The signals on the eight inputs unless board.conf says otherwise
  // ("scope.ch0" ... "scope.ch7", sim/board/signal.h).
  static constexpr const char* kDefaultInputs[8] = {
      "sine 100 0.5 3.5", "triangle 50 0.5 3.5", "square 200 1 3", "dc 2.5",
      "dc 0", "dc 0", "dc 0", "dc 0"};
  static std::array<Signal, 8> InputsFromUser();
  static std::array<Signal, 8> InputsFrom(const BoardConfig& config);
  static constexpr int kPort = 0;  // its pins are on port A

  // Connects itself to port A's DOUT and SSTRB.
  Max186(Ports& ports, std::array<Signal, 8> inputs);
  std::uint8_t PinLevels(Cycles) const override { return levels_; }
  void PinsChanged(Cycles now) override;
  void Advance(Cycles now) override;
  Cycles NextEvent() const override { return converting_ ? convertedAt_ : kNever; }
  void Reset() override;

  // The 12-bit code for a control byte at board time `now`.
  int Convert(std::uint8_t control, Cycles now) const;
  double Input(int channel, Cycles now) const;
  const Signal& InputSignal(int channel) const { return inputs_[static_cast<std::size_t>(channel)]; }
  // A new signal on an input, from now on (the board window's touch).
  void SetInput(int channel, const Signal& signal) { inputs_[static_cast<std::size_t>(channel)] = signal; }

 private:
  enum class Phase { Waiting, Control, Output, PoweredDown };
  void EndOfControlByte(Cycles now);
  void Drive(bool dout, bool sstrb, Cycles now);

  Ports& ports_;
  std::array<Signal, 8> inputs_;
  std::uint8_t levels_ = 0;  // DOUT and SSTRB as driven
  bool cs_ = true, sclk_ = false;
  Phase phase_ = Phase::Waiting;
  int clocks_ = 0;  // rising edges since START
  std::uint8_t control_ = 0;
  int result_ = 0;
  int shifted_ = 0;  // result bits shifted out so far
  bool internal_ = false, converting_ = false;
  Cycles convertedAt_ = 0;
};

}  // namespace sim
