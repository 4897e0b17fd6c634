#include <gtest/gtest.h>

#include "ui/testing/tab_order.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>

#include "platform/clock.h"
#include "platform/testing/fake_device.h"
#include "sim/other/io_board.h"
#include "tools/ioboard/ioboard.h"
#include "ui/form.h"
#include "ui/testing/layout.h"

using namespace usblab;

namespace {

void Tick(TForm1& form) {
  AdvanceTime(100'000);
  QMetaObject::invokeMethod(form.Timer1, "timeout");
}

QString Inputs(const TForm1& form) {
  QString bits;
  for (int k = 7; k >= 0; --k) bits += form.CheckBox[k + 8]->isChecked() ? '1' : '0';
  return bits;
}

struct ErrorCapture {
  ErrorCapture() : old(ui::SetErrorSink([this](const QString& t) { reported << t; })) {}
  ~ErrorCapture() { ui::SetErrorSink(old); }
  QStringList reported;
  ui::ErrorSink old;
};

}  // namespace

TEST(Ioboard, WindowLayout) {
  FakeDeviceBinding fake(ioboard::DevicePath);
  TForm1 form;
  ui::testing::ExpectLayout(form, "Velmora USB", ui::testing::Client(251, 255),
                            {{"Label11", "Analogeingang A:", {24, 8, 84, 13}},
                             {"Label12", "Analogeingang B:", {136, 8, 84, 13}},
                             {"Edit1", "Edit1", {24, 32, 73, 32}, 19},
                             {"Edit2", "Edit2", {136, 32, 81, 32}, 19},
                             {"Label9", "Digitalausgänge:", {56, 96, 79, 13}},
                             {"Label1", "D0", {200, 136, 14, 13}},
                             {"Label2", "D1", {176, 136, 14, 13}},
                             {"Label3", "D2", {152, 136, 14, 13}},
                             {"Label4", "D3", {128, 136, 14, 13}},
                             {"Label5", "D4", {104, 136, 14, 13}},
                             {"Label6", "D5", {80, 136, 14, 13}},
                             {"Label7", "D6", {56, 136, 14, 13}},
                             {"Label8", "D7", {32, 136, 14, 13}},
                             {"Label10", "Digitaleingänge:", {56, 160, 76, 13}}});
  for (int k = 0; k < 16; ++k) {
    const QString name = QStringLiteral("CheckBox%1").arg(k + 1);
    auto* box = form.findChild<QCheckBox*>(name);
    ASSERT_EQ(box, form.CheckBox[k]) << name.toStdString();
    EXPECT_EQ(box->text(), name);
    EXPECT_EQ(box->geometry(), QRect(200 - 24 * (k % 8), k < 8 ? 112 : 184, 17, k < 8 ? 25 : 17));
    EXPECT_FALSE(box->isChecked());
  }
  const QStringList order = ui::testing::TabOrder(form.CheckBox[0]);
  QStringList expected;
  for (int k = 1; k <= 16; ++k) expected << QStringLiteral("CheckBox%1").arg(k);
  expected << "Edit1" << "Edit2";
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 100);
}

TEST(Ioboard, StartUpRequestFirstThenOnePollATickWithTheOutputByte) {
  FakeDeviceBinding fake(ioboard::DevicePath);
  TForm1 form;
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].code, 4u);
  EXPECT_EQ(Hex(fake->requests[0].in), "17348000") << "23, 52, 128 and a zero";
  EXPECT_EQ(fake->requests[0].cap, 8u);
  const struct {
    std::vector<int> checked;  // output boxes, 1-based
    const char* in;
  } cases[] = {{{}, "06000000"},
               {{1}, "06010000"},
               {{8}, "06800000"},
               {{1, 8}, "06810000"},
               {{1, 2, 3, 4, 5, 6, 7, 8}, "06ff0000"}};
  for (const auto& c : cases) {
    for (int k = 0; k < 8; ++k) form.CheckBox[k]->setChecked(false);
    for (int box : c.checked) form.CheckBox[box - 1]->setChecked(true);
    fake->requests.clear();
    fake->events.clear();
    Tick(form);
    ASSERT_EQ(fake->requests.size(), 1u);
    EXPECT_EQ(fake->requests[0].code, 8u);
    EXPECT_EQ(Hex(fake->requests[0].in), c.in);
    EXPECT_EQ(fake->requests[0].cap, 8u);
    EXPECT_EQ(fake->events, "ORC") << "its own open and close";
  }
}

TEST(Ioboard, RepliesDecodeAsTheBoardSendsThem) {
  FakeDeviceBinding fake(ioboard::DevicePath);
  TForm1 form;
  const struct {
    const char* what;
    std::vector<std::uint8_t> reply;
    const char* inputs;
    const char* a;
    const char* b;
  } cases[] = {
      {"inputs A5", {0, 0xA5, 0, 0, 0, 0, 0, 0}, "10100101", "0.00 V", "0.00 V"},
      {"80 40 21: rawA 513, rawB 258", {0, 0, 0x80, 0x40, 0x21, 0, 0, 0}, "00000000", "2.51 V", "1.26 V"},
      {"byte 4 F0 adds 16 to B, 0 to A", {0, 0, 0, 0, 0xF0, 0, 0, 0}, "00000000", "0.00 V", "0.08 V"},
      {"all FF: 1035 and 1037, not clamped", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "11111111", "5.06 V", "5.07 V"},
      {"rawA 1023", {0, 0, 0xFF, 0, 0x03, 0, 0, 0}, "00000000", "5.00 V", "0.00 V"},
  };
  for (const auto& c : cases) {
    fake->script.push_back({ERROR_SUCCESS, c.reply});
    Tick(form);
    EXPECT_EQ(Inputs(form), c.inputs) << c.what;
    EXPECT_EQ(form.Edit1->text(), c.a) << c.what;
    EXPECT_EQ(form.Edit2->text(), c.b) << c.what;
  }
}

TEST(Ioboard, VoltsUseTheLocalesDecimalSeparator) {
  const struct {
    QLocale locale;
    double volts;
    const char* shown;
  } cases[] = {{QLocale::c(), 2.5024, "2.50 V"},
               {QLocale(QLocale::German, QLocale::Germany), 2.5024, "2,50 V"},
               {QLocale(QLocale::French, QLocale::France), ioboard::Volts(513), "2,51 V"},
               {QLocale(QLocale::English, QLocale::UnitedStates), ioboard::Volts(1037), "5.07 V"}};
  for (const auto& c : cases)
    EXPECT_EQ(ioboard::FormatVolts(c.volts, c.locale), c.shown) << c.locale.name().toStdString();

  // The window takes the user's locale.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  FakeDeviceBinding fake(ioboard::DevicePath);
  TForm1 form;
  fake->script.push_back({ERROR_SUCCESS, {0, 0, 0x80, 0x40, 0x21, 0, 0, 0}});
  Tick(form);
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(form.Edit1->text(), "2,51 V");
}

TEST(Ioboard, AFailedExchangeLeavesTheDisplayAndNothingIsReported) {
  ErrorCapture errors;
  {
    // No board at all: the designed texts stay, as no reply ever came.
    TForm1 form;
    Tick(form);
    Tick(form);
    EXPECT_EQ(form.Edit1->text(), "Edit1");
    EXPECT_EQ(form.Edit2->text(), "Edit2");
    EXPECT_EQ(Inputs(form), "00000000");
  }
  FakeDeviceBinding fake(ioboard::DevicePath);
  TForm1 form;
  fake->script.push_back({ERROR_SUCCESS, {0, 0x0F, 0x80, 0x40, 0x21, 0, 0, 0}});
  fake->script.push_back({ERROR_GEN_FAILURE, {0, 0xF0, 0, 0, 0, 0, 0, 0}});
  Tick(form);
  Tick(form);
  EXPECT_EQ(Inputs(form), "00001111") << "the last reply that came";
  EXPECT_EQ(form.Edit1->text(), "2.51 V");
  EXPECT_TRUE(errors.reported.isEmpty());
}

TEST(SimulatedIoBoard, EveryReadingDecodesBackThroughThePanelsFormat) {
  // Every pair of readings the board can send, through its converters, its
  // encoding and the panel's decoding (with the divisor 15).
  for (int a = 0; a < 1024; ++a) {
    for (int b = 0; b < 1024; b += (a % 7 == 0 ? 1 : 31)) {
      const int rawA = sim::IoBoardDevice::Raw((a + 0.2) / 1023.0 * 5.0);
      const int rawB = sim::IoBoardDevice::Raw((b - 0.2) / 1023.0 * 5.0);
      const auto analog = sim::IoBoardDevice::AnalogBytes(rawA, rawB);
      ioboard::Reply reply{};
      std::copy(analog.begin(), analog.end(), reply.begin() + 2);
      ASSERT_EQ(ioboard::RawA(reply), a) << a << " " << b;
      ASSERT_EQ(ioboard::RawB(reply), b) << a << " " << b;
    }
  }
  // And the board's poll sends them so: one board, a few readings end to end.
  for (const auto& [a, b] : {std::pair{0, 1023}, std::pair{1023, 0}, std::pair{513, 258}}) {
    sim::IoBoardSetup setup;
    setup.analogA.low = (a + 0.2) / 1023.0 * 5.0;
    setup.analogB.low = (b - 0.2) / 1023.0 * 5.0;
    ScopedDevice bound(ioboard::DevicePath, std::make_shared<sim::IoBoardDevice>(setup));
    ioboard::SendStartupRequest(52, 128);
    ioboard::Reply reply{};
    ASSERT_TRUE(ioboard::Poll(0, reply));
    EXPECT_EQ(ioboard::RawA(reply), a);
    EXPECT_EQ(ioboard::RawB(reply), b);
  }
}

TEST(SimulatedIoBoard, RefusesWhatItDoesNotKnow) {
  auto board = std::make_shared<sim::IoBoardDevice>(sim::IoBoardSetup{});
  ScopedDevice bound(ioboard::DevicePath, board);
  const struct {
    const char* what;
    DWORD code;
    std::vector<std::uint8_t> in;
    DWORD cap, error;
  } cases[] = {
      {"a poll before the start-up", 8, {6, 0xFF, 0, 0}, 8, ERROR_NOT_READY},
      {"another code", 12, {6, 0, 0, 0}, 8, ERROR_INVALID_FUNCTION},
      {"a wrong command byte", 4, {22, 52, 128, 0}, 8, ERROR_INVALID_PARAMETER},
      {"no room for the reply", 4, {23, 52, 128, 0}, 7, ERROR_INSUFFICIENT_BUFFER},
      {"the start-up", 4, {23, 52, 128, 0}, 8, ERROR_SUCCESS},
      {"a poll after it", 8, {6, 0x81, 0, 0}, 8, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    const HANDLE h = CreateFileA(ioboard::DevicePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, 0);
    std::uint8_t out[8] = {};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, c.code, c.in.data(), static_cast<DWORD>(c.in.size()), out,
                                    c.cap, &returned, nullptr);
    EXPECT_EQ(ok ? ERROR_SUCCESS : GetLastError(), c.error) << c.what;
    CloseHandle(h);
  }
  EXPECT_EQ(board->Outputs(), 0x81) << "only the accepted poll drove the outputs";
}

TEST(IoboardOnTheSimulatedBoard, OutputsInputsAndVoltagesFollowTheBoard) {
  auto board = std::make_shared<sim::IoBoardDevice>(sim::IoBoardSetup::FromUser());
  ScopedDevice bound(ioboard::DevicePath, board);
  TForm1 form;
  EXPECT_TRUE(board->Started());
  form.CheckBox[0]->setChecked(true);
  form.CheckBox[7]->setChecked(true);
  EXPECT_EQ(board->Outputs(), 0) << "not before the next tick";
  Tick(form);  // 0.1 s after the start-up
  EXPECT_EQ(board->Outputs(), 129);
  EXPECT_EQ(Inputs(form), "10000001") << "each input wired to the output above it";
  // A: a 0.1 Hz sawtooth from 0 V to 5 V; B: 3.3 V.
  EXPECT_EQ(form.Edit1->text(), "0.05 V");
  EXPECT_EQ(form.Edit2->text(), "3.30 V");
  for (int k = 0; k < 49; ++k) Tick(form);  // 5 s in: half way up
  EXPECT_EQ(form.Edit1->text(), "2.50 V");
}
