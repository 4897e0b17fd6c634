// The board window's requests on the board process's boards: a look that
// leaves board time and the firmware alone, and touches that act on the
// running parts at once, refused with the reason board.conf's reading gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "board/host.h"
#include "contract/ezusb_regs.h"
#include "sim/board/board_config.h"
#include "platform/testing/scratch_dir.h"
#include "sim/chip/ports.h"
#include "sim/parts/eeprom24.h"
#include "contract/board.h"

namespace {

std::map<std::string, std::string> Parse(const std::string& text) {
  std::map<std::string, std::string> look;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    look[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return look;
}

// A loop that counts in the 8051's accumulator, running on the board.
void RunALoop(board::Host& host) {
  auto& board = host.EzUsb();
  const std::uint8_t loop[] = {0x04, 0x80, 0xFD};  // INC A; SJMP back
  for (std::size_t i = 0; i < sizeof loop; ++i) board.LoadWrite(static_cast<std::uint16_t>(i), loop[i]);
  board.LoadWrite(ezusb::CPUCS, 0);  // released
  board.RunFor(1000 * sim::kCyclesPerMicro);
}

TEST(BoardLook, ALookLeavesBoardTimeAndTheFirmwareAsTheyWere) {
  usblab::ScratchDir dir;
  board::Host host;
  RunALoop(host);
  const auto micros = host.EzUsb().Micros();
  const auto pc = host.EzUsb().Cpu().pc;
  const auto a = host.EzUsb().Cpu().sfr[0xE0 - 0x80];
  const auto look = Parse(host.Look());
  EXPECT_EQ(host.EzUsb().Micros(), micros);
  EXPECT_EQ(host.EzUsb().Cpu().pc, pc);
  EXPECT_EQ(host.EzUsb().Cpu().sfr[0xE0 - 0x80], a);
  EXPECT_EQ(look.at("cpu"), "running");
  EXPECT_EQ(look.at("board.micros"), std::to_string(micros));
  // What the window draws is there: the default surroundings.
  EXPECT_EQ(look.at("expander.switches"), "0x50");
  EXPECT_EQ(look.at("expander.lines"), "0xAF");
  EXPECT_EQ(look.at("scope.ch3"), "dc 2.5");
  EXPECT_EQ(look.at("scope.ch3.volts"), "2.500");
  EXPECT_EQ(look.at("button.int0"), "none");
  EXPECT_EQ(look.at("usb.vid"), "0x0547");
  EXPECT_EQ(look.at("usb.attached"), "yes");
}

TEST(BoardLook, TouchesActAtOnceOrSayWhyNot) {
  usblab::ScratchDir dir;
  board::Host host;
  struct Case {
    const char* touch;
    const char* refusal;  // a part of the reason; null when taken
    const char* key;      // then the look shows this
    const char* shows;
  } cases[] = {
      {"scope.ch0 = dc 1.0", nullptr, "scope.ch0.volts", "1.000"},
      {"scope.ch0 = sine 50 0 2", nullptr, "scope.ch0", "sine 50 0 2"},
      {"scope.ch0 = dc 9", "outside -5..5", "scope.ch0", "sine 50 0 2"},
      {"scope.ch8 = dc 1", "no setting the running board takes", nullptr, nullptr},
      {"expander.switches = 0x10", nullptr, "expander.lines", "0xEF"},
      {"expander.switches = lots", "not a whole number", "expander.switches", "0x10"},
      {"logic.step_us = 0", "outside", "logic.step_us", "8.000"},
      {"logic.step_us = 100", nullptr, "logic.step_us", "100.000"},
      {"thermometer.celsius = dc 30", nullptr, "thermometer.celsius", "dc 30"},
      {"ioboard.inputs = 0x0F", nullptr, "ioboard.inputs", "0x0F"},
      {"ioboard.a = dc 6", "outside 0..5", "ioboard.a", "sawtooth 0.1 0 5"},
      {"button.int0 = down", "no push-button on INT0#", "button.int0", "none"},
      {"button.int0 = maybe", "down or up", nullptr, nullptr},
      {"no equals sign", "not \"key = value\"", nullptr, nullptr},
      {"scope.ch1 = dc 1 # a comment", "one line, without #", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string why = host.Touch(c.touch);
    if (c.refusal) EXPECT_NE(why.find(c.refusal), std::string::npos) << c.touch << ": " << why;
    else EXPECT_EQ(why, "") << c.touch;
    if (c.key) EXPECT_EQ(Parse(host.Look())[c.key], c.shows) << c.touch;
  }
  // The port pins see a touched switch too: the firmware reads what the window set.
  EXPECT_EQ(host.Touch("expander.switches = 0xF0"), "");
  EXPECT_EQ(Parse(host.Look())["expander.lines"], "0x0F");
  // A reset's fresh board keeps what was touched.
  host.PowerCycle();
  EXPECT_EQ(Parse(host.Look())["expander.switches"], "0xF0");
  EXPECT_EQ(Parse(host.Look())["scope.ch0"], "sine 50 0 2");
}

TEST(BoardLook, ButtonsAreHeldWhileTheFingerIsOnThem) {
  usblab::ScratchDir dir;
  sim::BoardConfig::Live().Set("button.int0", "yes");  // as board.conf would fit it
  board::Host host;
  const auto pin = [&] { return host.EzUsb().IoPorts().Pins(2) & 0x04; };  // PC2, INT0#
  EXPECT_NE(pin(), 0);
  EXPECT_EQ(host.Touch("button.int0 = down"), "");
  host.EzUsb().RunFor(500'000 * sim::kCyclesPerMicro);  // longer than a press of the command line
  EXPECT_EQ(pin(), 0);
  EXPECT_EQ(Parse(host.Look())["button.int0"], "down");
  EXPECT_EQ(host.Touch("button.int0 = up"), "");
  EXPECT_NE(pin(), 0);
  EXPECT_EQ(Parse(host.Look())["button.int0"], "up");
  sim::BoardConfig::Live().Set("button.int0", "no");
}

// "Save as defaults": the touched settings go into board.conf, each on its
// key's line where there is one; the user's other lines and comments stay.
TEST(BoardLook, SaveWritesTheTouchedSettingsAndKeepsTheRestOfTheFile) {
  usblab::ScratchDir dir;
  const std::string conf = "# my board\nscope.ch0 = dc 2  # for the lab\nlogic.step_us = 8\nbutton.int0 = no\n";
  usblab::WriteFile("board.conf", conf);
  ::setenv("USBLAB_BOARD_CONFIG", "board.conf", 1);
  board::Host host;
  EXPECT_EQ(host.Touch("scope.ch0 = dc 1.25"), "");
  EXPECT_EQ(host.Touch("expander.switches = 0x30"), "");
  EXPECT_EQ(host.Touch("save"), "");
  EXPECT_EQ(usblab::ReadFile("board.conf"),
            "# my board\nscope.ch0 = dc 1.25  # for the lab\nlogic.step_us = 8\nbutton.int0 = no\n"
            "expander.switches = 0x30\n");
  // What a board process started afresh reads back.
  const auto again = sim::BoardConfig::Load("board.conf");
  EXPECT_EQ(again.Text("scope.ch0", ""), "dc 1.25");
  EXPECT_TRUE(again.Problems().empty());
  // A file that is no regular file is not written through.
  ::setenv("USBLAB_BOARD_CONFIG", "/dev/null", 1);
  EXPECT_NE(host.Touch("save"), "");
}

}  // namespace

namespace {

// An EEPROM's bytes for the hex view, with the ones written in the last
// seconds of board time; the 8051's registers for its panel.
TEST(BoardLook, AnEepromsBytesWithTheOnesWrittenLately) {
  usblab::ScratchDir dir;
  board::Host host;
  auto& board = host.EzUsb();
  auto* eeprom = board.I2cPart<sim::Eeprom24>(BOARD_I2C_EEPROM_SMALL);
  ASSERT_NE(eeprom, nullptr);
  // A page write of three bytes at 0x10, as the I2C bus brings it.
  const auto now = board.Now();
  eeprom->Start(now);
  ASSERT_TRUE(eeprom->Select(false, now));
  for (const std::uint8_t b : {0x10, 0xAB, 0xCD, 0xEF}) ASSERT_TRUE(eeprom->Write(b, now));
  eeprom->Stop(now);
  auto look = Parse(host.Look("eeprom 0xA2"));
  EXPECT_EQ(look["size"], "256");
  ASSERT_EQ(look["bytes"].size(), 512u);
  EXPECT_EQ(look["bytes"].substr(0x10 * 2, 6), "ABCDEF");
  EXPECT_EQ(look["written"], "0x0010-0x0012");
  board.RunFor((board::Host::kRecentMicros + 1000) * sim::kCyclesPerMicro);
  EXPECT_EQ(Parse(host.Look("eeprom 0xA2"))["written"], "") << "no longer lately";
  EXPECT_EQ(Parse(host.Look("eeprom 0xA2"))["bytes"].substr(0x10 * 2, 6), "ABCDEF");
  EXPECT_EQ(host.Look("eeprom 0xA4"), "") << "no EEPROM there";

  RunALoop(host);
  look = Parse(host.Look("cpu"));
  EXPECT_EQ(look["state"], "running");
  EXPECT_EQ(look["sp"], "0x07");
}

}  // namespace
