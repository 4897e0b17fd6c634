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
    if (c.refusal) {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.touch << ": " << why;
    } else {
      EXPECT_EQ(why, "") << c.touch;
    }
    if (c.key) {
      EXPECT_EQ(Parse(host.Look())[c.key], c.shows) << c.touch;
    }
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

namespace {

using usblab::board_wire::Kind;

board::Request ControlRequest(std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                     std::uint16_t length, std::vector<std::uint8_t> data = {}) {
  board::Request r;
  r.kind = Kind::Control;
  r.requestType = type;
  r.request = request;
  r.value = value;
  r.index = index;
  r.length = length;
  r.data = std::move(data);
  return r;
}

std::vector<usblab::UsbTransfer> Transfers(board::Host& host, std::uint64_t after) {
  std::vector<usblab::UsbTransfer> list;
  std::istringstream in(host.Look("usb " + std::to_string(after)));
  for (std::string line; std::getline(in, line);) {
    auto t = usblab::UsbTransfer::Parse(line);
    EXPECT_TRUE(t) << line;
    if (t) list.push_back(*t);
  }
  return list;
}

// The window's USB list: every transfer a program made, in words, with its
// outcome; and the image a program downloaded, by whom.
TEST(BoardLook, TheTransfersProgramsMadeAndTheImageOneLoaded) {
  usblab::ScratchDir dir;
  board::Host host;
  board::Client client;
  client.program = "loader";
  client.pid = 77;
  board::Request hello;
  hello.version = usblab::board_wire::kVersion;
  ASSERT_TRUE(host.Serve(client, hello));
  const auto serve = [&](const board::Request& r) { return host.Serve(client, r).value_or(board::Reply{}); };
  EXPECT_EQ(Parse(host.Look())["usb.last"], "0");
  EXPECT_EQ(Parse(host.Look()).count("image"), 0u) << "the boot EEPROM holds no image";
  serve(ControlRequest(0x40, 0xA0, ezusb::CPUCS, 0, 1, {CPUCS_8051RES}));
  serve(ControlRequest(0x40, 0xA0, 0x0000, 0, 3, {0x04, 0x80, 0xFD}));  // INC A; SJMP back
  serve(ControlRequest(0x40, 0xA0, ezusb::CPUCS, 0, 1, {0}));
  serve(ControlRequest(0x80, 6, 0x0100, 0, 18));
  EXPECT_EQ(serve(ControlRequest(0x80, 6, 0x0F00, 0, 5)).error, static_cast<DWORD>(ERROR_GEN_FAILURE));
  board::Request bulk;
  bulk.kind = Kind::Bulk;
  bulk.endpoint = 0x82;
  bulk.bulkLength = 64;
  bulk.poll = true;
  serve(bulk);  // the firmware answers nothing: a poll that is no transfer yet

  const auto look = Parse(host.Look());
  EXPECT_EQ(look.at("usb.last"), "5");
  // 3 bytes at 0x0000..0x0002, their CRC-32, when, by whom.
  EXPECT_EQ(look.at("image").rfind("3 0x0000 0x0002 0x00C76724 ", 0), 0u) << look.at("image");
  EXPECT_EQ(look.at("image").substr(look.at("image").size() - 9), "loader 77");

  const auto all = Transfers(host, 0);
  ASSERT_EQ(all.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"vendor 0xA0 OUT wValue 0x7F92, 1 byte", "1 byte"},
      {"vendor 0xA0 OUT wValue 0x0000, 3 bytes", "3 bytes"},
      {"vendor 0xA0 OUT wValue 0x7F92, 1 byte", "1 byte"},
      {"GET_DESCRIPTOR device, 18 bytes", "18 bytes"},
      {"GET_DESCRIPTOR type 0x0F, 5 bytes", "stall"},
  };
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].seq, i + 1);
    EXPECT_EQ(all[i].What(), expected[i].first);
    EXPECT_EQ(all[i].Outcome(), expected[i].second);
    EXPECT_EQ(all[i].program, "loader");
    EXPECT_EQ(all[i].pid, 77);
    EXPECT_LE(all[i].submitted, all[i].done);
  }
  EXPECT_EQ(all[1].data, (std::vector<std::uint8_t>{0x04, 0x80, 0xFD}));
  ASSERT_EQ(all[3].data.size(), 18u);
  EXPECT_EQ(all[3].data[0], 18) << "the descriptor the device gave";
  const auto later = Transfers(host, 3);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].seq, 4u);
  EXPECT_TRUE(Transfers(host, 5).empty());
  EXPECT_EQ(host.Look("usb x"), "");

  // The SFRs, while the 8051 stands still.
  EXPECT_EQ(host.Look("sfr"), "running\n");
  host.EzUsb().RunFor(100 * sim::kCyclesPerMicro);
  serve(ControlRequest(0x40, 0xA0, ezusb::CPUCS, 0, 1, {CPUCS_8051RES}));
  const auto sfr = Parse(host.Look("sfr"));
  EXPECT_EQ(sfr.at("SP"), "0x07");
  EXPECT_NE(sfr.at("ACC"), "0x00") << "the loop counted";
  EXPECT_EQ(sfr.count("SBUF0"), 0u) << "a read would empty it";
}

// The transfer's line survives the way to the window; a damaged one is refused.
TEST(BoardLook, ATransferLineReadsBackOrIsRefused) {
  usblab::UsbTransfer t;
  t.seq = 9;
  t.submitted = 1766000000000000;
  t.done = t.submitted + 120;
  t.program = "portread";
  t.pid = 4242;
  t.type = usblab::UsbTransfer::Type::Bulk;
  t.endpoint = 0x02;
  t.length = t.moved = 3;
  t.data = {1, 2, 0xFF};
  const auto back = usblab::UsbTransfer::Parse(t.Line());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Line(), t.Line());
  EXPECT_EQ(back->What(), "bulk OUT 0x02, 3 bytes");
  const std::string line = t.Line();
  for (const std::string& bad : {line + " 1", line.substr(0, line.size() - 1), line.substr(0, 20),
                                 std::string("9 1 2 p 1 7 0 0 0 0 0 0 0 0 0 -"), line + "g"})
    EXPECT_FALSE(usblab::UsbTransfer::Parse(bad)) << bad;
}

}  // namespace
