// Each image on the simulated board, without the tool: the mailbox cells
// written, the 8051 released for the time the tool gives it, then the
// EEPROM's contents or the PageBuffer checked. A fault found here lies in the
// image or the board, not in a tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devaccess/ezusb.h"
#include "contract/ezusb_regs.h"
#include "platform/clock.h"
#include "platform/win32.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/parts/eeprom24.h"
#include "sim/parts/pcf8574.h"
#include "sim/testing/sim_board.h"
#include "contract/cells.h"

namespace {

std::string Image(const char* name) { return std::string(USBLAB_FIRMWARE_DIR) + "/" + name; }

struct Family {
  const char* write;
  const char* read;
  std::uint8_t bus;  // where the board has a part of this family
  std::uint16_t size;
};
const Family kSmall{"I2EEwr_1.obj", "I2EErd_1.obj", 0xA2, 256};
const Family kLarge{"I2EEwr_2.obj", "I2EErd_2.obj", 0xA0, 32768};

void Cells(std::uint8_t bus, std::uint16_t address) {
  EZUSB::WriteRamByte(cells::I2cAddressCell, bus);
  EZUSB::WriteRamByte(cells::MemAddressHighCell, static_cast<std::uint8_t>(address >> 8));
  EZUSB::WriteRamByte(cells::MemAddressLowCell, static_cast<std::uint8_t>(address));
}

// The 8051 has finished: it sits on a jump to itself.
bool Parked(sim::EzUsbBoard& board) {
  const auto& ram = board.Ram();
  const auto pc = board.Cpu().pc;
  return ram[pc] == 0x80 && ram[pc + 1] == 0xFE;
}

}  // namespace

TEST(EepromImages, EndBelowTheAddressCellAndStartAtAddressZero) {
  for (const char* name : {"I2EEwr_1.obj", "I2EEwr_2.obj", "I2EErd_1.obj", "I2EErd_2.obj"}) {
    sim::testing::SimBoard sim;
    EZUSB::DownloadBuffer.fill(0);
    EZUSB::WriteRamByte(cells::I2cAddressCell, 0x77);
    EZUSB::LoadFirmwareFile(Image(name).c_str());
    EXPECT_EQ(sim.board->Ram()[cells::I2cAddressCell], 0x77) << name << " left the address cell alone";
    EXPECT_EQ(sim.board->Ram()[0], 0x02) << name << " starts with a jump at the reset vector";
  }
}

TEST(EepromImages, TheWriteImagesProgramAByteWithinTwoMillisecondsAndPollAPartStillWriting) {
  for (const Family& f : {kSmall, kLarge}) {
    SCOPED_TRACE(f.write);
    sim::testing::SimBoard sim;
    sim::EzUsbBoard& board = *sim.board;
    EZUSB::HoldCpu();
    EZUSB::LoadFirmwareFile(Image(f.write).c_str());
    // The tool's step: the last cell of the part.
    const std::uint16_t last = static_cast<std::uint16_t>(f.size - 1);
    Cells(f.bus, last);
    EZUSB::WriteRamByte(cells::DataCell, 0x5A);
    EZUSB::RunCpu();
    Sleep(2);
    EZUSB::HoldCpu();
    EXPECT_TRUE(Parked(board)) << "done within 2 ms";
    const auto* part = board.I2cPart<sim::Eeprom24>(f.bus);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Contents()[last], 0x5A);
    EXPECT_TRUE(part->Busy(board.Now())) << "still in its write cycle";

    // Released again at once (faster than any host can): the part does not
    // acknowledge until its write cycle ends, and the image polls until it does.
    board.Ram()[cells::MemAddressHighCell] = 0, board.Ram()[cells::MemAddressLowCell] = 0,
    board.Ram()[cells::DataCell] = 0xC3;
    board.Write(ezusb::CPUCS, 1);
    board.Write(ezusb::CPUCS, 0);
    usblab::AdvanceTime(6000);
    board.Advance(usblab::NowMicros());
    EXPECT_TRUE(Parked(board));
    EXPECT_EQ(part->Contents()[0], 0xC3);
    EXPECT_EQ(part->Contents()[1], 0xFF) << "nothing else written";
  }
}

// Byte after byte at the programmer's own pace (three cells, release, 2 ms,
// hold): each byte finds the part done with the one before and is written
// within the 2 ms, also when every request takes the fastest host's 1 ms
// (the suite runs this at 3 ms and at 1 ms), so a hold never cuts a poll short.
TEST(EepromImages, ByteAfterByteAtTheProgrammersPaceNoneIsLost) {
  for (const Family& f : {kSmall, kLarge}) {
    SCOPED_TRACE(f.write);
    sim::testing::SimBoard sim;
    EZUSB::HoldCpu();
    EZUSB::LoadFirmwareFile(Image(f.write).c_str());
    EZUSB::WriteRamByte(cells::I2cAddressCell, f.bus);
    for (std::uint16_t a = 0; a < 24; ++a) {
      EZUSB::WriteRamByte(cells::MemAddressHighCell, 0);
      EZUSB::WriteRamByte(cells::MemAddressLowCell, static_cast<std::uint8_t>(a));
      EZUSB::WriteRamByte(cells::DataCell, static_cast<std::uint8_t>(0x40 + a));
      EZUSB::RunCpu();
      Sleep(2);
      EZUSB::HoldCpu();
      ASSERT_TRUE(Parked(*sim.board)) << "byte " << a << " was held mid-way";
    }
    const auto* part = sim.board->I2cPart<sim::Eeprom24>(f.bus);
    for (std::uint16_t a = 0; a < 24; ++a) EXPECT_EQ(part->Contents()[a], 0x40 + a) << "byte " << a;
  }
}

TEST(EepromImages, TheReadImagesFillThePageBufferWithin100Milliseconds) {
  for (const Family& f : {kSmall, kLarge}) {
    SCOPED_TRACE(f.read);
    sim::testing::SimBoard sim;
    auto* part = sim.board->I2cPart<sim::Eeprom24>(f.bus);
    ASSERT_NE(part, nullptr);
    for (std::size_t a = 0; a < f.size; ++a) part->Store(a, static_cast<std::uint8_t>(a * 7 + (a >> 8)));
    // 16 bytes before the end: the read wraps to address 0 after them.
    const std::uint16_t start = static_cast<std::uint16_t>(f.size - 16);
    EZUSB::HoldCpu();
    EZUSB::LoadFirmwareFile(Image(f.read).c_str());
    Cells(f.bus, start);
    EZUSB::RunCpu();
    Sleep(100);
    EZUSB::HoldCpu();
    EXPECT_TRUE(Parked(*sim.board));
    for (std::size_t k = 0; k < 256; ++k) {
      const std::size_t a = (start + k) % f.size;
      ASSERT_EQ(sim.board->Ram()[cells::PageBuffer + k], part->Contents()[a]) << "PageBuffer[" << k << "]";
    }
  }
}

TEST(EepromImages, AReadFromAnAddressWithNoPartGivesAPageOfFF) {
  sim::testing::SimBoard sim;
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(Image("I2EErd_2.obj").c_str());
  for (int k = 0; k < 256; ++k) EZUSB::WriteRamByte(static_cast<std::uint16_t>(cells::PageBuffer + k), 0);
  Cells(0xAE, 0);
  EZUSB::RunCpu();
  Sleep(100);
  EZUSB::HoldCpu();
  EXPECT_TRUE(Parked(*sim.board)) << "gives up after its polls";
  EXPECT_EQ(sim.board->Ram()[cells::PageBuffer], 0xFF);
  EXPECT_EQ(sim.board->Ram()[0x02FF], 0xFF);
}

namespace {

// The index of each upward crossing of `level` in the first `n` samples.
std::vector<int> Crossings(const std::uint8_t* s, int n, int level) {
  std::vector<int> at;
  for (int i = 1; i < n; ++i)
    if (s[i - 1] < level && s[i] >= level) at.push_back(i);
  return at;
}

}  // namespace

TEST(ScopeImages, SampleChannelZeroTenThousandTimesASecondIntoTheSampleArea) {
  for (const char* name : {"MAX186_b.obj", "MAX186_d.obj"}) {
    SCOPED_TRACE(name);
    sim::testing::SimBoard sim;
    EZUSB::HoldCpu();
    EZUSB::LoadFirmwareFile(Image(name).c_str());
    EZUSB::WriteRamByte(cells::LevelCell, 127);
    for (int k = 0; k < 4096; ++k) sim.board->Ram()[cells::SampleArea + k] = 0;
    EZUSB::RunCpu();
    Sleep(100);
    EZUSB::HoldCpu();
    const std::uint8_t* samples = &sim.board->Ram()[cells::SampleArea];
    // The default 100 Hz sine between 0.5 V and 3.5 V: 100 samples a period,
    // 62.5 steps a volt, so 31 to 218.
    const auto up = Crossings(samples, 700, 125);
    ASSERT_GE(up.size(), 6u);
    EXPECT_NEAR(up.back() - up.front(), 100 * (up.size() - 1), 1) << "10,000 samples a second";
    const auto [low, high] = std::minmax_element(samples, samples + 700);
    EXPECT_NEAR(*low, 31, 1);
    EXPECT_NEAR(*high, 218, 1);
    // As many as the 100 ms allow (less the trigger wait), none beyond.
    int filled = 0;
    while (filled < 4096 && (samples[filled] != 0 || filled < 700)) ++filled;
    EXPECT_GE(filled, 700);
    EXPECT_LE(filled, 1000);
    EXPECT_EQ(samples[1000], 0);
    EXPECT_EQ(sim.board->Ram()[cells::LevelCell], 127) << "the level cell is left alone";
  }
}

TEST(ScopeImages, TheTriggeredImageStartsWhereTheSignalCrossesTheLevelUpward) {
  for (int level : {60, 127, 200}) {
    SCOPED_TRACE(level);
    sim::testing::SimBoard sim;
    EZUSB::HoldCpu();
    EZUSB::LoadFirmwareFile(Image("MAX186_d.obj").c_str());
    EZUSB::WriteRamByte(cells::LevelCell, static_cast<std::uint8_t>(level));
    EZUSB::RunCpu();
    Sleep(100);
    EZUSB::HoldCpu();
    const std::uint8_t* samples = &sim.board->Ram()[cells::SampleArea];
    EXPECT_GE(samples[0], level);
    EXPECT_LE(samples[0], level + 7) << "the sine rises at most 6 steps a sample";
    EXPECT_GT(samples[1], samples[0]) << "rising";
  }
}

// The panels' images pace themselves with timer 2: between their 5 ms ticks
// the 8051 sits in waits the core passes over, and what the host gives them
// still acts at once.
namespace {

// The share of the 8051's cycles since it was made that the core passed over.
struct SkippedShare {
  sim::EzUsbBoard& board;
  const std::uint64_t cycles = board.Cpu().cycles, skipped = board.Cpu().skippedCycles;
  double operator()() const {
    return static_cast<double>(board.Cpu().skippedCycles - skipped) /
           static_cast<double>(board.Cpu().cycles - cycles);
  }
};

}  // namespace

TEST(PanelImages, Bulk2AnswersWithLevelsAtMostFiveMillisecondsOldAndTheNewPortCAtOnce) {
  sim::testing::SimBoard sim;
  sim::EzUsbBoard& board = *sim.board;
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(Image("Bulk2.obj").c_str());
  EZUSB::WriteRamByte(cells::OutputEnableA, 0x00);
  EZUSB::WriteRamByte(cells::OutputEnableB, 0x00);
  EZUSB::WriteRamByte(cells::OutputEnableC, 0xFF);
  EZUSB::RunCpu();
  board.alternateSetting = 1;
  // Port B counts milliseconds of board time.
  sim.SetSignal(1, [](sim::Cycles t) { return static_cast<std::uint8_t>(t / (1000 * sim::kCyclesPerMicro)); });
  const SkippedShare skipped{board};
  for (int step = 0; step < 40; ++step) {
    Sleep(3 + 2 * (step % 7));
    board.Advance(usblab::NowMicros());
    std::uint8_t block[64] = {0x00, 0xFF, static_cast<std::uint8_t>(step * 13), 0};
    ASSERT_EQ(sim::BulkPacketOut(board, 2, block, 4), sim::BulkEndpoints::Handshake::Ack) << step;
    board.Advance(usblab::NowMicros());  // the next request begins: at least its own time passes
    std::uint8_t answer[64] = {};
    ASSERT_EQ(sim::BulkPacketIn(board, 2, answer, sizeof answer).count, 4u) << step;
    const int nowMs = static_cast<int>(board.Micros() / 1000);
    EXPECT_EQ(answer[2], block[2]) << "port C as the block just set it, step " << step;
    EXPECT_LE((nowMs - answer[1]) & 0xFF, 5) << "port B's age in ms, step " << step;
  }
  EXPECT_GT(skipped(), 0.9) << "the 8051 follows the port only every 5 ms";
}

TEST(PanelImages, I2cCWritesANewOutputByteAtOnceAndReadsTheLinesEveryFiveMilliseconds) {
  sim::testing::SimBoard sim;
  sim::EzUsbBoard& board = *sim.board;
  auto* expander = board.I2cPart<sim::Pcf8574>(0x40);
  ASSERT_NE(expander, nullptr);
  EZUSB::HoldCpu();
  EZUSB::LoadFirmwareFile(Image("I2C_c.obj").c_str());
  EZUSB::WriteRamByte(cells::ExpanderOutCell, 0xFF);
  EZUSB::RunCpu();
  Sleep(10);
  board.Advance(usblab::NowMicros());
  EXPECT_EQ(board.Ram()[cells::ExpanderInCell], 0xAF) << "lines 4 and 6 grounded by the switches";
  for (const std::uint8_t out : {0xF0, 0x0F, 0x5A, 0xFF}) {
    board.Write(cells::ExpanderOutCell, out);  // as the host's 0xA0 write
    Sleep(1);
    board.Advance(usblab::NowMicros());
    EXPECT_EQ(expander->Latch(), out) << "within 1 ms, not at the next 5 ms tick";
    EXPECT_EQ(board.Ram()[cells::ExpanderInCell], out & 0xAF) << int{out};
  }
  expander->SetGrounded(0x00);  // the switches opened
  Sleep(6);
  board.Advance(usblab::NowMicros());
  EXPECT_EQ(board.Ram()[cells::ExpanderInCell], 0xFF) << "read again within 6 ms";
  // 100 ms with nothing new: a round every 5 ms, waits in between.
  const SkippedShare skipped{board};
  Sleep(100);
  board.Advance(usblab::NowMicros());
  EXPECT_GT(skipped(), 0.85) << "between rounds the 8051 waits for its tick (0.61 when it went round and round)";
}
