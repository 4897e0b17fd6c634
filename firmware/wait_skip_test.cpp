// Each image on two simulated boards, one whose 8051 passes over the waits it
// can predict and one that steps every instruction: the host does the same
// things to both at the same times (cells, release, bulk packets), and after
// every step the 8051, the RAM and board time must agree exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "contract/ezusb_regs.h"
#include "sim/chip/bulk_endpoints.h"
#include "sim/board/ezusb_board.h"
#include "sim/mcs51/testing/core_state.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/mcs51/ihex.h"
#include "sim/testing/sim_board.h"
#include "contract/cells.h"

namespace {

// The suffix test is case-sensitive: Logik2.Obj is parsed as a hex file, while names ending in
// .obj are read as raw bytes. A raw file that cannot be opened yields an empty vector, which the
// test's ASSERT_FALSE catches.
std::vector<std::uint8_t> Image(const std::string& name) {
  const std::string path = std::string(USBLAB_FIRMWARE_DIR) + "/" + name;
  if (name.size() > 4 && name.substr(name.size() - 4) == ".Obj") {
    usblab::mcs51::HexImage hex;
    std::string error;
    EXPECT_TRUE(usblab::mcs51::LoadHexFile(path, hex, error)) << error;
    return {hex.bytes.begin(), hex.bytes.begin() + hex.end};
  }
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Collects every difference instead of stopping at the first, so a failed assertion names all that
// diverged: unequal time and RAM with equal cores give " board time ram".
std::string Compare(sim::EzUsbBoard& a, sim::EzUsbBoard& b) {
  std::string out;
  if (a.Now() != b.Now()) out += " board time";
  out += usblab::mcs51::testing::CoreDifferences(a.Cpu(), b.Cpu());
  if (a.Ram() != b.Ram()) out += " ram";
  return out;
}

struct Scenario {
  const char* image;
  // Address and value pairs, written over the loaded image before the 8051 is released.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> cells;
  bool bulk;  // the host sends and fetches blocks on endpoint 2
  // Checked against the skipped cycle count in both directions: false would demand that nothing
  // was skipped.
  bool waits;  // the image spends time in waits the core can pass over
};

TEST(WaitSkippingOnTheBoard, EveryImageRunsAsStepByStep) {
  const Scenario scenarios[] = {
      {"I2EEwr_1.obj", {{cells::I2cAddressCell, 0xA2}, {cells::MemAddressHighCell, 0}, {cells::MemAddressLowCell, 0x10}, {cells::DataCell, 0x5A}}, false, true},
      {"I2EEwr_2.obj", {{cells::I2cAddressCell, 0xA0}, {cells::MemAddressHighCell, 1}, {cells::MemAddressLowCell, 0x10}, {cells::DataCell, 0xC3}}, false, true},
      {"I2EErd_1.obj", {{cells::I2cAddressCell, 0xA2}, {cells::MemAddressHighCell, 0}, {cells::MemAddressLowCell, 0}}, false, true},
      {"I2EErd_2.obj", {{cells::I2cAddressCell, 0xA0}, {cells::MemAddressHighCell, 0}, {cells::MemAddressLowCell, 0}}, false, true},
      {"MAX186_b.obj", {}, false, true},
      {"MAX186_d.obj", {{cells::LevelCell, 120}}, false, true},
      {"Logik2.Obj", {}, false, true},
      {"Bulk1.obj", {}, true, true},
      {"Bulk2.obj", {{cells::OutputEnableA, 0x00}, {cells::OutputEnableB, 0x00}, {cells::OutputEnableC, 0xFF}}, true, true},
      {"I2C_c.obj", {{cells::ExpanderOutCell, 0x0F}}, false, true},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.image);
    const auto image = Image(s.image);
    ASSERT_FALSE(image.empty());
    sim::testing::StateHome state;
    sim::EzUsbBoard on, off;
    // Only this board is changed; the other keeps the default, which the skippedCycles check at
    // the end relies on.
    off.Cpu().skipWaits = false;
    std::uint64_t host = 0;
    for (sim::EzUsbBoard* b : {&on, &off}) {
      b->Advance(host);
      std::copy(image.begin(), image.end(), b->Ram().begin());
      // After the image, which would otherwise overwrite these values, and before the release, so
      // the firmware finds them from its first instruction.
      for (const auto& [address, value] : s.cells) b->Write(address, value);
      b->Write(ezusb::CPUCS, 0);  // release
      if (s.bulk) b->alternateSetting = 1;
    }
    // A fixed seed, restarted for each scenario, so a failure reported at some step comes back at
    // the same step.
    std::mt19937 rng(7);
    std::uint8_t block[64] = {1, 2, 3};
    for (int step = 0; step < 120; ++step) {
      // Steps of 1000 to 20999, so that they end at varied points of the firmware's waits.
      host += 1000 + rng() % 20000;
      // Drawn once per step, outside the loop over the boards, so both get the same traffic.
      const bool send = s.bulk && rng() % 3 == 0;
      std::uint8_t answer[2][64] = {};
      int i = 0;
      for (sim::EzUsbBoard* b : {&on, &off}) {
        b->Advance(host);
        if (send) {
          // Steps 0 to 119 fit in a byte, so each block sent differs from the earlier ones.
          block[2] = static_cast<std::uint8_t>(step);
          sim::BulkPacketOut(*b, 2, block, sizeof block);
          sim::BulkPacketIn(*b, 2, answer[i], sizeof answer[i]);
        }
        ++i;
      }
      ASSERT_EQ(Compare(on, off), "") << "after step " << step;
      ASSERT_EQ(std::memcmp(answer[0], answer[1], 64), 0) << "after step " << step;
    }
    // Keeps the comparison from passing emptily: had the first board skipped nothing, the two
    // would agree without testing anything.
    EXPECT_EQ(on.Cpu().skippedCycles > 0, s.waits) << on.Cpu().skippedCycles << " cycles passed over";
  }
}

}  // namespace
