#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "devaccess/codes.h"
#include "platform/testing/fake_device.h"
#include "contract/ezusb_regs.h"
#include "sim/testing/sim_board.h"
#include "tools/portread/portread.h"
#include "tools/portread/ports.h"
#include "ui/testing/layout.h"

using namespace usblab;

namespace {

QStringList Fields(const TForm1& form) {
  return {form.Edit1->text(), form.Edit2->text(), form.Edit3->text()};
}

}  // namespace

TEST(Portread, WindowLayout) {
  TForm1 form;
  ui::testing::ExpectLayout(form, "EZ-USB Test2", ui::testing::Client(225, 258),
                            {{"Button1", "Port-Eingaben", {48, 24, 105, 41}},
                             {"Edit1", "Edit1", {56, 96, 89, 21}},
                             {"Edit2", "Edit2", {56, 128, 89, 21}},
                             {"Edit3", "Edit3", {56, 160, 89, 21}}});
  EXPECT_EQ(form.findChild<QPushButton*>("Button1"), form.Button1);
}

TEST(Portread, OneReadOfThreeBytesShowsThePortsInAddressOrder) {
  FakeDeviceBinding fake;
  const struct {
    std::vector<std::uint8_t> reply;
    QStringList shown;
  } cases[] = {
      {{0xFF, 0x00, 0x80}, {"Port A: 255", "Port B: 0", "Port C: 128"}},
      {{0x01, 0x02, 0x03, 0xEE, 0xEE}, {"Port A: 1", "Port B: 2", "Port C: 3"}},
  };
  TForm1 form;
  for (const auto& c : cases) {
    fake->script.push_back(FakeReply{ERROR_SUCCESS, c.reply});
    form.Edit2->setText("typed by the user");
    form.Button1->click();
    EXPECT_EQ(Fields(form), c.shown);
  }
  EXPECT_EQ(fake->events, "ORCORC");
  ASSERT_EQ(fake->requests.size(), 2u);
  for (const auto& r : fake->requests) {
    EXPECT_EQ(r.code, devaccess::CodeVendorRequest);
    // 0xA0, value 0x7F99, index 0, length 3, direction read, data 0.
    EXPECT_EQ(Hex(r.in), "a000997f000003000100");
    EXPECT_EQ(r.cap, 1024u);
  }
}

TEST(Portread, AFailedReadLeavesTheFieldsAsTheyWere) {
  FakeDeviceBinding fake;
  TForm1 form;
  fake->script.push_back(FakeReply{ERROR_GEN_FAILURE, {9, 9, 9}});
  form.Button1->click();
  EXPECT_EQ(Fields(form), (QStringList{"Edit1", "Edit2", "Edit3"}));
  EXPECT_EQ(fake->events, "ORC");  // closed whether or not the request succeeded

  fake->script.push_back(FakeReply{ERROR_SUCCESS, {10, 20, 30}});
  form.Button1->click();
  const QStringList shown = {"Port A: 10", "Port B: 20", "Port C: 30"};
  fake->script.push_back(FakeReply{ERROR_GEN_FAILURE, {}});
  form.Button1->click();
  EXPECT_EQ(Fields(form), shown);

  fake->openError = ERROR_FILE_NOT_FOUND;  // no board at all
  form.Button1->click();
  EXPECT_EQ(Fields(form), shown);
}

TEST(Portread, TheSimulatedBoardShowsDrivenBitsAndTheExternalLevelElsewhere) {
  sim::testing::SimBoard sim;
  sim.SetExternal(0, 0, 0);  // nothing outside: the pull-downs (the logic counter off port B)
  TForm1 form;
  form.Button1->click();
  EXPECT_EQ(Fields(form), (QStringList{"Port A: 0", "Port B: 0", "Port C: 0"}));

  const std::uint8_t out[] = {0xA5, 0xFF, 0x37}, oe[] = {0x0F, 0x00, 0xFF};
  for (int port = 0; port < 3; ++port) {
    sim.board->Write(static_cast<std::uint16_t>(ezusb::OUTA + port), out[port]);
    sim.board->Write(static_cast<std::uint16_t>(ezusb::OEA + port), oe[port]);
  }
  // Port A's free pins 5..7 held high from outside (pins 3 and 4 are the
  // converter's outputs, low while it is not selected).
  sim.SetExternal(0xE0, 0x5A, 0x00);
  form.Button1->click();
  // A: low nibble driven (0x5), high nibble from outside (0xE0); B undriven; C driven.
  EXPECT_EQ(Fields(form), (QStringList{"Port A: 229", "Port B: 90", "Port C: 55"}));
}
