// board.conf: every key keeps to its documented range, and the file itself
// must be a regular file of a sensible size; anything else is one warning and
// the defaults, never a hang or a value out of range.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/board/board_config.h"
#include "sim/other/io_board.h"
#include "sim/other/thermometer.h"
#include "sim/parts/logic_counter.h"

namespace {

using sim::BoardConfig;

TEST(BoardConfig, ValuesOutsideTheirKeysRangeGiveTheDefaultWithAWarning) {
  const struct {
    const char* line;
    double step;               // logic.step_us
    double celsius;            // thermometer.celsius at time 0
    double analogB;            // ioboard.b
    int fixedInputs;           // ioboard.inputs, -1: wired to the outputs
    bool warns;
  } cases[] = {
      {"", 8, 21.5, 3.3, -1, false},
      {"logic.step_us = 2.5", 2.5, 21.5, 3.3, -1, false},
      {"logic.step_us = 1e-300", 8, 21.5, 3.3, -1, true},
      {"logic.step_us = 1e12", 1e12, 21.5, 3.3, -1, false},  // held still, as the pictures have it
      {"logic.step_us = 1e300", 8, 21.5, 3.3, -1, true},
      {"logic.step_us = 0", 8, 21.5, 3.3, -1, true},
      {"logic.step_us = nan", 8, 21.5, 3.3, -1, true},
      {"thermometer.celsius = dc -10.25", 8, -10.25, 3.3, -1, false},
      {"thermometer.celsius = dc 3e7", 8, 21.5, 3.3, -1, true},
      {"thermometer.celsius = dc 1e300", 8, 21.5, 3.3, -1, true},
      {"thermometer.celsius = sine 1e300 0 30", 8, 21.5, 3.3, -1, true},
      {"ioboard.b = dc 1e308", 8, 21.5, 3.3, -1, true},
      {"ioboard.b = dc 4.5", 8, 21.5, 4.5, -1, false},
      {"ioboard.inputs = 0x5A", 8, 21.5, 3.3, 0x5A, false},
      {"ioboard.inputs = 300", 8, 21.5, 3.3, -1, true},
      {"ioboard.inputs = outptus", 8, 21.5, 3.3, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ::testing::internal::CaptureStderr();
    const BoardConfig config = BoardConfig::Parse(c.line, "board.conf");
    EXPECT_EQ(sim::LogicCounter::StepFrom(config), c.step);
    EXPECT_DOUBLE_EQ(sim::ThermometerDevice::From(config).Volts(0), c.celsius);
    const sim::IoBoardSetup setup = sim::IoBoardSetup::From(config);
    EXPECT_DOUBLE_EQ(setup.analogB.Volts(0), c.analogB);
    EXPECT_EQ(setup.fixedInputs ? int{*setup.fixedInputs} : -1, c.fixedInputs);
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning.empty(), !c.warns) << warning;
  }
}

// Read as the loaders read: a FIFO, a device, a folder or an oversized file
// is skipped at once with one warning; a missing file says nothing.
TEST(BoardConfig, OnlyARegularFileOfASensibleSizeIsRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("usblab-conf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "big") << std::string(BoardConfig::kMaxBytes + 1, '#');
  std::ofstream(dir / "good") << "logic.step_us = 4\n";
  const struct {
    std::string file;
    const char* warning;
    double step;
  } cases[] = {
      {(dir / "good").string(), "", 4},
      {(dir / "missing").string(), "", 8},
      {(dir / "fifo").string(), "not a regular file", 8},
      {"/dev/zero", "not a regular file", 8},
      {"/dev/null", "", 8},  // "no settings", as the kit's own scripts say it
      {(dir / "folder").string(), "not a regular file", 8},
      {(dir / "big").string(), "larger than 65536 bytes", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ::testing::internal::CaptureStderr();
    const BoardConfig config = BoardConfig::Load(c.file);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim::LogicCounter::StepFrom(config), c.step);
    if (*c.warning) {
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
