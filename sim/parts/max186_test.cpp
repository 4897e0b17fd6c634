// The converter driven on its pins, as the data sheet's timing diagrams draw
// them: /CS, then the control byte on DIN with a rising SCLK edge per bit, then
// the result read from DOUT after each falling edge.
#include <gtest/gtest.h>

#include <vector>

#include "sim/parts/max186.h"
#include "sim/chip/ports.h"
#include "contract/ezusb_regs.h"

using namespace sim;

namespace {

struct Pins {
  Max186* adc = nullptr;
  Ports ports{[this](int port, Cycles now) {
    if (adc && port == Max186::kPort) adc->PinsChanged(now);
  }};
  Max186 part;
  Cycles t = 0;

  explicit Pins(std::array<Signal, 8> inputs) : part(ports, inputs) {
    adc = &part;
    ports.Write(ezusb::OEA, kAdcSclk | kAdcDin | kAdcCs, t);
    Set(kAdcCs);
  }
  void Set(std::uint8_t levels) {
    t += kCyclesPerMicro;
    part.Advance(t);
    ports.Write(ezusb::OUTA, levels, t);
  }
  bool Dout() const { return ports.Pins(0) & kAdcDout; }
  bool Sstrb() const { return ports.Pins(0) & kAdcSstrb; }

  // A whole frame: the control byte after `leadingZeros` zero bits, then
  // `reads` clocks, DOUT taken after each falling edge. Gives the bits read.
  std::vector<int> Frame(std::uint8_t control, int reads, int leadingZeros = 0) {
    Set(0);
    for (int i = 0; i < leadingZeros; ++i) Set(0), Set(kAdcSclk);
    for (int bit = 7; bit >= 0; --bit) {
      const std::uint8_t din = (control >> bit) & 1 ? kAdcDin : 0;
      Set(din);
      Set(din | kAdcSclk);
    }
    Set(0);
    std::vector<int> bits{Dout()};
    for (int i = 1; i < reads; ++i) {
      Set(kAdcSclk);
      Set(0);
      bits.push_back(Dout());
    }
    Set(kAdcCs);
    return bits;
  }
};

int Word(const std::vector<int>& bits, int from, int count) {
  int w = 0;
  for (int i = from; i < from + count; ++i) w = w << 1 | bits[i];
  return w;
}

std::array<Signal, 8> Inputs() {
  std::array<Signal, 8> in;
  const double volts[8] = {1.234, 0.5, 3.0, 2.5, 4.5, -0.3, 0.0, 1.0};
  for (int ch = 0; ch < 8; ++ch) in[ch].low = volts[ch];
  return in;
}

}  // namespace

TEST(Max186, ControlBytesSelectChannelModeAndCoding) {
  const struct {
    const char* what;
    std::uint8_t control;
    int code;
  } cases[] = {
      {"CH0 unipolar single-ended", 0x8F, 1234},
      {"SEL 100 is CH1", 0xCF, 500},
      {"SEL 001 is CH2", 0x9F, 3000},
      {"SEL 010 is CH4, 4.5 V clips at full scale", 0xAF, 4095},
      {"SEL 110 is CH5, below 0 V clips at 0", 0xEF, 0},
      {"bipolar CH0: two's complement", 0x87, 1234},
      {"bipolar CH5: -0.3 V", 0xE7, 4096 - 300},
      {"bipolar CH2 clips at +2.047 V", 0x97, 2047},
      {"differential CH0+ CH1-", 0x8B, 734},
      {"differential CH1+ CH0-, unipolar clips at 0", 0xCB, 0},
      {"differential bipolar CH1+ CH0-", 0xC3, 4096 - 734},
      {"differential CH2+ CH3-", 0x9B, 500},
  };
  for (const auto& c : cases) {
    Pins pins(Inputs());
    const auto bits = pins.Frame(c.control, 16);
    EXPECT_EQ(bits[0], 0) << c.what << ": the leading zero";
    EXPECT_EQ(Word(bits, 0, 16) >> 3, c.code) << c.what;
    EXPECT_EQ(Word(bits, 13, 3), 0) << c.what << ": three trailing zeros";
  }
}

TEST(Max186, LeadingZerosBeforeStartAreIgnoredAndPowerDownConvertsNothing) {
  Pins pins(Inputs());
  EXPECT_EQ(Word(pins.Frame(0x8F, 16, 5), 0, 16) >> 3, 1234);
  EXPECT_EQ(Word(pins.Frame(0x8C, 16), 0, 16), 0) << "PD1 PD0 = 00";
  EXPECT_EQ(Word(pins.Frame(0x8D, 16), 0, 16), 0) << "PD1 PD0 = 01";
  EXPECT_EQ(Word(pins.Frame(0x8F, 16), 0, 16) >> 3, 1234) << "awake again";
}

TEST(Max186, SstrbMarksTheResultInBothClockModes) {
  Pins pins(Inputs());
  // External clock: SSTRB high for the clock before B11.
  pins.Set(0);
  for (int bit = 7; bit >= 0; --bit) {
    const std::uint8_t din = (0x8F >> bit) & 1 ? kAdcDin : 0;
    pins.Set(din), pins.Set(din | kAdcSclk);
  }
  EXPECT_FALSE(pins.Sstrb());
  pins.Set(0);
  EXPECT_TRUE(pins.Sstrb());
  pins.Set(kAdcSclk), pins.Set(0);
  EXPECT_FALSE(pins.Sstrb());
  EXPECT_EQ(pins.Dout(), (1234 >> 11) & 1);
  pins.Set(kAdcCs);
  EXPECT_FALSE(pins.Dout()) << "DOUT floats with /CS high";

  // Internal clock: SSTRB low through the 10 us conversion, then B11 first.
  pins.Set(0);
  for (int bit = 7; bit >= 0; --bit) {
    const std::uint8_t din = (0x8E >> bit) & 1 ? kAdcDin : 0;
    pins.Set(din), pins.Set(din | kAdcSclk);
  }
  pins.Set(0);
  EXPECT_FALSE(pins.Sstrb()) << "converting";
  EXPECT_EQ(pins.part.NextEvent(), pins.t + kAdcInternalConversion);
  pins.t += kAdcInternalConversion;
  pins.part.Advance(pins.t);
  EXPECT_TRUE(pins.Sstrb()) << "done";
  std::vector<int> bits;
  for (int i = 0; i < 12; ++i) {
    pins.Set(kAdcSclk), pins.Set(0);
    bits.push_back(pins.Dout());
  }
  EXPECT_EQ(Word(bits, 0, 12), 1234);
}

TEST(Max186, TheInputIsHeldAtTheLastControlClock) {
  std::array<Signal, 8> in;
  ASSERT_TRUE(Signal::Parse("sawtooth 1000 0 4", in[0]));  // 4 mV a microsecond
  Pins pins(in);
  const auto bits = pins.Frame(0x8F, 16);
  // One microsecond a pin change: /CS high at 1 us, low at 2, the control
  // byte's sixteen changes, then the falling edge of clock 8 at 19 us (the
  // rising edge before it, at 18 us, would give 72).
  EXPECT_EQ(Word(bits, 0, 16) >> 3, 19 * 4);
}

TEST(Signal, ShapesAndTheirText) {
  const struct {
    const char* text;
    double at, volts;
  } cases[] = {
      {"sine 100 0.5 3.5", 0.0, 2.0},      {"sine 100 0.5 3.5", 0.0025, 3.5},
      {"sine 100 0.5 3.5", 0.0075, 0.5},   {"square 200 1 3", 0.001, 3.0},
      {"square 200 1 3", 0.004, 1.0},      {"triangle 50 0 4", 0.005, 2.0},
      {"triangle 50 0 4", 0.015, 2.0},     {"triangle 50 0 4", 0.01, 4.0},
      {"sawtooth 10 0 1", 0.05, 0.5},      {"dc 2.5", 123.0, 2.5},
  };
  for (const auto& c : cases) {
    Signal s;
    ASSERT_TRUE(Signal::Parse(c.text, s)) << c.text;
    EXPECT_NEAR(s.Volts(c.at), c.volts, 1e-9) << c.text << " at " << c.at;
  }
  Signal s;
  for (const char* bad : {"", "sine", "sine 100 0.5", "noise 1 2 3", "dc 1 2", "sine -5 0 1", "dc x"})
    EXPECT_FALSE(Signal::Parse(bad, s)) << bad;
}
