// The I2C controller driven register by register, and the EEPROMs driven as
// I2C parts, without firmware: the sequences of the chip's manual (TRM 4.8,
// 4.9) and the parts' data sheets, with board time stepped by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "contract/ezusb_regs.h"
#include "sim/parts/eeprom24.h"
#include "sim/chip/i2c_controller.h"
#include "platform/trace.h"
#include "sim/testing/sim_board.h"

using namespace sim;

namespace {

// The chip's controller with an I2C bus of its own, and a firmware's view of it.
struct Master {
  I2cBus bus;
  int doneRaised = 0;
  I2cController i2c{bus, [this] { ++doneRaised; },
                    [](Cycles c) { return static_cast<double>(c) / kCyclesPerMicro; }};
  Cycles t = 0;

  std::uint8_t Status() { return i2c.Read(ezusb::I2CS, t); }
  void SetBits(std::uint8_t bits) { i2c.Write(ezusb::I2CS, Status() | bits, t); }
  // Polls every microsecond, as a firmware loop would; gives the time it waited.
  Cycles Await(std::uint8_t bit, bool set) {
    const Cycles from = t;
    for (int i = 0; i < 100'000 && ((Status() & bit) != 0) != set; ++i) t += kCyclesPerMicro;
    return t - from;
  }
  bool Acked() { return (Status() & (I2CS_ACK | I2CS_BERR)) == I2CS_ACK; }

  bool Start(std::uint8_t address8) {
    SetBits(I2CS_START);
    i2c.Write(ezusb::I2DAT, address8, t);
    Await(I2CS_DONE, true);
    return Acked();
  }
  bool Send(std::uint8_t byte) {
    i2c.Write(ezusb::I2DAT, byte, t);
    Await(I2CS_DONE, true);
    return Acked();
  }
  void Stop() {
    SetBits(I2CS_STOP);
    Await(I2CS_STOP, false);
  }
  // The read sequence of TRM 4.9 after an acknowledged read address.
  std::vector<std::uint8_t> Receive(int n) {
    std::vector<std::uint8_t> bytes;
    if (n == 1) SetBits(I2CS_LASTRD);
    i2c.Read(ezusb::I2DAT, t);  // dummy read: starts the first byte
    for (int k = 0; k < n; ++k) {
      Await(I2CS_DONE, true);
      if (k == n - 1) {
        SetBits(I2CS_STOP);
        bytes.push_back(i2c.Read(ezusb::I2DAT, t));  // starts no new byte
        Await(I2CS_STOP, false);
      } else {
        if (k == n - 2) SetBits(I2CS_LASTRD);
        bytes.push_back(i2c.Read(ezusb::I2DAT, t));
      }
    }
    return bytes;
  }
  // A write of `data` at `address` (address bytes as the part takes them).
  bool WriteAt(std::uint8_t device, std::vector<std::uint8_t> addressAndData) {
    bool ok = Start(device);
    for (auto b : addressAndData) ok = ok && Send(b);
    Stop();
    return ok;
  }
  std::vector<std::uint8_t> ReadAt(std::uint8_t device, std::vector<std::uint8_t> address, int n) {
    Start(device);
    for (auto b : address) Send(b);
    if (!Start(device | 1)) {
      Stop();
      return {};
    }
    return Receive(n);
  }
};

}  // namespace

TEST(I2cController, AByteTakesNineBitTimesAtTheFixedClockThenDoneAndAck) {
  Master m;
  m.bus.Bind(0xA2, std::make_unique<Eeprom24>(k24C02, ""));
  m.SetBits(I2CS_START);
  EXPECT_EQ(m.Status() & I2CS_START, I2CS_START);
  m.i2c.Write(ezusb::I2DAT, 0xA2, m.t);
  m.t += kI2cBitCycles + kI2cByteCycles - 1;
  EXPECT_EQ(m.Status() & I2CS_DONE, 0) << "one cycle early";
  m.t += 1;
  EXPECT_EQ(m.Status(), I2CS_DONE | I2CS_ACK) << "START cleared in the ACK slot";
  EXPECT_EQ(m.doneRaised, 1) << "DONE requests INT3";
  EXPECT_EQ(m.i2c.NextEvent(), kNever);

  m.i2c.Write(ezusb::I2DAT, 0x10, m.t);
  EXPECT_EQ(m.Status() & I2CS_DONE, 0) << "an I2DAT write clears DONE";
  EXPECT_EQ(m.i2c.NextEvent(), m.t + kI2cByteCycles) << "the board runs the core up to it";
  EXPECT_EQ(m.Await(I2CS_DONE, true), kI2cByteCycles);

  // STOP set during a byte follows its ACK slot, and DONE comes after the STOP.
  m.i2c.Write(ezusb::I2DAT, 0x55, m.t);
  m.SetBits(I2CS_STOP);
  EXPECT_EQ(m.Await(I2CS_DONE, true), kI2cByteCycles + kI2cBitCycles);
  EXPECT_EQ(m.Status() & I2CS_STOP, 0);
}

TEST(I2cController, NobodyAtAnAddressMeansNoAckAndAnEmptyBusReadsOnes) {
  Master m;
  EXPECT_FALSE(m.Start(0x90 | 1));
  EXPECT_EQ(m.Receive(2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

TEST(I2cController, MisuseSetsBerrAndAnyDataAccessClearsIt) {
  Master m;
  m.bus.Bind(0xA2, std::make_unique<Eeprom24>(k24C02, ""));
  m.i2c.Write(ezusb::I2DAT, 0x12, m.t);
  EXPECT_EQ(m.Status(), I2CS_BERR) << "a data byte with no transfer started";
  m.SetBits(I2CS_START);
  m.i2c.Write(ezusb::I2DAT, 0xA2, m.t);
  EXPECT_EQ(m.Status() & I2CS_BERR, 0) << "cleared by the I2DAT write";
  m.i2c.Write(ezusb::I2DAT, 0x34, m.t);
  EXPECT_EQ(m.Status() & I2CS_BERR, I2CS_BERR) << "a byte written over a byte on the wire";
  m.Await(I2CS_DONE, true);
  EXPECT_EQ(m.Status() & I2CS_ACK, I2CS_ACK) << "the address byte went out unharmed";
}

TEST(I2cController, EachTransferIsOneTraceLine) {
  const std::string file = ::testing::TempDir() + "i2c-trace.jsonl";
  std::remove(file.c_str());
  setenv("USBLAB_TRACE", file.c_str(), 1);
  usblab::ResetTrace();
  {
    Master m;
    m.bus.Bind(0xA2, std::make_unique<Eeprom24>(k24C02, ""));
    m.WriteAt(0xA2, {0x05, 0xAB});
    m.t += kEepromWriteCycle;
    EXPECT_EQ(m.ReadAt(0xA2, {0x05}, 2), (std::vector<std::uint8_t>{0xAB, 0xFF}));
  }
  unsetenv("USBLAB_TRACE");
  usblab::ResetTrace();
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(",\"op\"")));
  EXPECT_EQ(lines, (std::vector<std::string>{
      R"(,"op":"i2c","board_us":319,"addr":162,"dir":"write","bytes":"05ab","acks":"AAA","stop":true})",
      R"(,"op":"i2c","board_us":5528,"addr":162,"dir":"write","bytes":"05","acks":"AA","stop":false})",
      R"(,"op":"i2c","board_us":5847,"addr":162,"dir":"read","bytes":"abff","acks":"AAN","stop":true})",
  }));
}

// The parts as their data sheets describe them, each case from a fresh part.
TEST(Eeprom24, PagesCountersAndWriteCycles) {
  struct Case {
    const char* what;
    const EepromKind& kind;
    std::vector<std::vector<std::uint8_t>> writes;  // address bytes then data, one STOP each
    std::vector<std::uint8_t> readFrom;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"24C02: a page write wraps inside its 8-byte page", k24C02,
       {{0x06, 1, 2, 3, 4}}, {0x00}, {3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0xFF}},
      {"24C02: sequential read wraps from 0xFF to 0x00", k24C02,
       {{0xFF, 0x11}, {0x00, 0x22}}, {0xFF}, {0x11, 0x22, 0xFF}},
      {"24C256: two address bytes, high first; a 64-byte page", k24C256,
       {{0x12, 0x3E, 1, 2, 3}}, {0x12, 0x00}, {}},
      {"24C256: read wraps from 0x7FFF to 0x0000; A15 is ignored", k24C256,
       {{0xFF, 0xFF, 0x5A}, {0x00, 0x00, 0xA5}}, {0x7F, 0xFF}, {0x5A, 0xA5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Master m;
    m.bus.Bind(0xA0, std::make_unique<Eeprom24>(c.kind, ""));
    for (const auto& w : c.writes) {
      EXPECT_TRUE(m.WriteAt(0xA0, w));
      EXPECT_FALSE(m.Start(0xA0)) << "busy with its write cycle: no acknowledge";
      m.Stop();
      m.t += kEepromWriteCycle;
    }
    const auto* part = dynamic_cast<Eeprom24*>(m.bus.At(0xA0));
    if (c.expected.empty()) {
      // The 24C256 case checks the memory itself: 0x123E, 0x123F, then 0x1200.
      EXPECT_EQ(part->Contents()[0x123E], 1);
      EXPECT_EQ(part->Contents()[0x123F], 2);
      EXPECT_EQ(part->Contents()[0x1200], 3);
      EXPECT_EQ(part->Contents()[0x1240], 0xFF);
    } else {
      EXPECT_EQ(m.ReadAt(0xA0, c.readFrom, static_cast<int>(c.expected.size())), c.expected);
    }
  }
}

TEST(Eeprom24, AcknowledgePollingEndsWhenTheWriteCycleDoes) {
  Master m;
  m.bus.Bind(0xA0, std::make_unique<Eeprom24>(k24C256, ""));
  m.WriteAt(0xA0, {0, 0, 7});
  const Cycles stop = m.t;
  int polls = 0;
  while (!m.Start(0xA0)) m.Stop(), ++polls;
  EXPECT_GT(polls, 0);
  EXPECT_GE(m.t - stop, kEepromWriteCycle);
  EXPECT_LT(m.t - stop, kEepromWriteCycle + 2 * (kI2cByteCycles + 2 * kI2cBitCycles));
}

TEST(Eeprom24, AWriteNotEndedByAStopIsAbandoned) {
  Master m;
  m.bus.Bind(0xA0, std::make_unique<Eeprom24>(k24C02, ""));
  m.Start(0xA0);
  m.Send(0x10);
  m.Send(0x99);
  EXPECT_EQ(m.ReadAt(0xA0, {0x10}, 1), std::vector<std::uint8_t>{0xFF});
}

TEST(Eeprom24, ContentsLiveOnInTheStateFileAndADamagedFileStartsErased) {
  sim::testing::StateHome home;
  const auto file = home.File("part.bin");
  {
    Eeprom24 part(k24C02, file);
    EXPECT_EQ(part.Contents(), std::vector<std::uint8_t>(256, 0xFF)) << "missing file: erased";
    part.Start(0), part.Select(false, 0), part.Write(0x42, 0), part.Write(0x99, 0), part.Stop(0);
    part.Advance(60'000'000 * kCyclesPerMicro);
    EXPECT_FALSE(std::filesystem::exists(file)) << "not on every byte, nor as board time passes";
    part.Save();
    EXPECT_TRUE(std::filesystem::exists(file)) << "when the board is asked to save";
    const Cycles t = 60'000'000 * kCyclesPerMicro;
    part.Start(t), part.Select(false, t), part.Write(0x43, t), part.Write(0x98, t), part.Stop(t);
  }  // destroyed: saves the second change
  {
    Eeprom24 again(k24C02, file);
    EXPECT_EQ(again.Contents()[0x42], 0x99);
    EXPECT_EQ(again.Contents()[0x43], 0x98);
  }
  EXPECT_EQ(std::filesystem::file_size(file), 256u);
  std::filesystem::resize_file(file, 100);
  ::testing::internal::CaptureStderr();
  {
    Eeprom24 damaged(k24C02, file);
    EXPECT_EQ(damaged.Contents(), std::vector<std::uint8_t>(256, 0xFF));
  }
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("holds 100 bytes, not 256"), std::string::npos) << warning;
  EXPECT_EQ(std::filesystem::file_size(file), 100u) << "left as it was until the part changes";
}
