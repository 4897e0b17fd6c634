#include <gtest/gtest.h>

#include <QPushButton>
#include <string>

#include "devaccess/codes.h"
#include "platform/clock.h"
#include "platform/testing/fake_device.h"
#include "sim/testing/sim_board.h"
#include "tools/portread/ports.h"
#include "tools/portwrite/portwrite.h"
#include "ui/form.h"
#include "ui/testing/layout.h"
#include "contract/ezusb_regs.h"

using namespace usblab;

namespace {

// The record of a one-byte write of `data` at `address`, as hex.
std::string WriteRecord(std::uint16_t address, std::uint8_t data) {
  const std::uint8_t bytes[] = {0xA0, 0, static_cast<std::uint8_t>(address),
                                static_cast<std::uint8_t>(address >> 8), 0, 0, 1, 0, 0, data};
  return Hex({std::begin(bytes), std::end(bytes)});
}

// Captures what would go to a message box.
struct ErrorCapture {
  ErrorCapture() : old(ui::SetErrorSink([this](const QString& t) { reported << t; })) {}
  ~ErrorCapture() { ui::SetErrorSink(old); }
  QStringList reported;
  ui::ErrorSink old;
};

using SimulatedBoard = sim::testing::SimBoard;

}  // namespace

TEST(Portwrite, WindowLayout) {
  TForm1 form;
  ui::testing::ExpectLayout(form, "EZ-USB Test3", ui::testing::Client(334, 173),
                            {{"PortInit", "Port C Init", {24, 24, 105, 41}},
                             {"Ausgaben", "Port-Ausgaben", {192, 24, 105, 41}},
                             {"Start", "Start", {24, 80, 105, 33}},
                             {"Reset", "Reset", {192, 80, 105, 33}}});
  for (QPushButton* member : {form.PortInit, form.Ausgaben, form.Start, form.Reset})
    EXPECT_EQ(form.findChild<QPushButton*>(member->objectName()), member);
}

TEST(Portwrite, EachSingleRequestButtonSendsItsRecordOverItsOwnHandle) {
  const struct {
    const char* button;
    DWORD code;
    std::string in;
    std::string payload;
    DWORD cap;
  } cases[] = {
      {"PortInit", devaccess::CodeDownload, "0000", "907f9e74fff0907f987400f0020009", 15},
      {"Start", devaccess::CodeVendorRequest, WriteRecord(ezusb::CPUCS, 0), "", 0},
      {"Reset", devaccess::CodeVendorRequest, WriteRecord(ezusb::CPUCS, 1), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    FakeDeviceBinding fake;
    TForm1 form;
    form.findChild<QPushButton*>(c.button)->click();
    EXPECT_EQ(fake->events, "ORC");
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].code, c.code);
    EXPECT_EQ(Hex(fake->requests[0].in), c.in);
    EXPECT_EQ(Hex(fake->requests[0].payload), c.payload);
    EXPECT_EQ(fake->requests[0].cap, c.cap);
  }
}

TEST(Portwrite, PortAusgabenCountsZeroTo255OverOneHandleEachTimeItIsPressed) {
  FakeDeviceBinding fake;
  TForm1 form;
  const std::uint64_t before = NowMicros();
  form.Ausgaben->click();
  form.Ausgaben->click();
  EXPECT_EQ(NowMicros(), before) << "no pause between the requests";

  const std::string press = "O" + std::string(256, 'R') + "C";
  EXPECT_EQ(fake->events, press + press);
  ASSERT_EQ(fake->requests.size(), 512u);
  for (std::size_t n = 0; n < fake->requests.size(); ++n) {
    const auto& r = fake->requests[n];
    ASSERT_EQ(r.code, devaccess::CodeVendorRequest) << n;
    ASSERT_EQ(Hex(r.in), WriteRecord(0x000A, static_cast<std::uint8_t>(n % 256))) << n;
    // One handle per press.
    ASSERT_EQ(r.handle, fake->requests[n - n % 256].handle) << n;
  }
}

TEST(Portwrite, FailingRequestsAreNeitherReportedNorCutShort) {
  ErrorCapture errors;
  FakeDeviceBinding fake;
  fake->answer = [](const RecordedRequest&) { return FakeReply{ERROR_GEN_FAILURE, {}}; };
  TForm1 form;
  for (auto* b : {form.Reset, form.PortInit, form.Start, form.Ausgaben}) b->click();
  EXPECT_EQ(fake->requests.size(), 3u + 256u);
  EXPECT_EQ(fake->events, "ORCORCORCO" + std::string(256, 'R') + "C");

  fake->openError = ERROR_FILE_NOT_FOUND;  // no board at all
  for (auto* b : {form.Reset, form.PortInit, form.Start, form.Ausgaben}) b->click();
  EXPECT_TRUE(errors.reported.isEmpty());
}

TEST(Portwrite, OnTheSimulatedBoardTheButtonsLoadReleaseHoldAndCount) {
  SimulatedBoard sim;
  sim::EzUsbBoard& board = *sim.board;
  TForm1 form;
  board.Ram().fill(0xEE);

  form.Start->click();
  EXPECT_FALSE(board.Held());
  form.PortInit->click();  // nothing holds the 8051 first
  EXPECT_FALSE(board.Held());
  EXPECT_TRUE(std::equal(portwrite::PortCodeImage.begin(), portwrite::PortCodeImage.end(),
                         board.Ram().begin()));
  EXPECT_EQ(board.Ram()[15], 0xEE) << "exactly 15 bytes";

  form.Ausgaben->click();
  EXPECT_EQ(board.Ram()[portwrite::PortValueCell], 255);
  EXPECT_EQ(board.Ram()[portwrite::PortValueCell + 1], 0xF0) << "only the operand changes";
  form.Reset->click();
  EXPECT_TRUE(board.Held());
}

TEST(Portwrite, ResetInitStartAndAusgabenLeavePortCAt255AsPortreadSeesIt) {
  SimulatedBoard sim;
  TForm1 form;
  // The user's pace between clicks, so that the running program gets its turn.
  const auto click = [](QPushButton* button) {
    button->click();
    AdvanceTime(100'000);
  };
  click(form.Reset);
  click(form.PortInit);
  click(form.Start);
  click(form.Ausgaben);
  const auto ports = portread::ReadPorts();
  ASSERT_TRUE(ports.has_value());
  EXPECT_EQ(int{(*ports)[2]}, 255);
  EXPECT_EQ(int{sim.board->IoPorts().OutputEnable(2)}, 0xFF) << "the program made all of port C outputs";
}
