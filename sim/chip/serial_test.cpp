// The serial ports against the manual's modes and baud-rate tables (TRM C.3,
// Tables C-9..C-11), and the port B inputs and output levels of Table 4-1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/ezusb_regs.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ports.h"
#include "sim/chip/serial_port.h"
#include "sim/mcs51/mcs51.h"
#include "sim/testing/sim_board.h"

namespace {

namespace mcs51 = usblab::mcs51;
namespace sfr = ezusb::sfr;
using sim::Cycles;

class Serial : public ::testing::Test {
 protected:
  sim::testing::SimBoard sim;
  sim::EzUsbBoard& b = *sim.board;
  mcs51::Core& cpu = b.Cpu();
  std::string line[2];  // what each port put on its serial line

  void SetUp() override {
    for (int n = 0; n < 2; ++n) b.Serial(n).SetSink([this, n](std::uint8_t byte) { line[n] += static_cast<char>(byte); });
  }
  std::uint8_t Sfr(std::uint8_t a) { return mcs51::ReadDirect(cpu, a); }
  void SetSfr(std::uint8_t a, std::uint8_t v) { mcs51::WriteDirect(cpu, a, v); }
  // Board time until `done` holds, in cycles (at most `limit`).
  Cycles CyclesUntil(const std::function<bool()>& done, Cycles limit = 2'000'000) {
    const Cycles start = b.Now();
    while (!done() && b.Now() - start < limit) b.RunFor(1);
    return b.Now() - start;
  }
};

// Sending one byte in each mode and clock setting: the bit time the manual's
// formulas give, TI after 8 (mode 0), 9 (mode 1) or 10 (modes 2, 3) bit
// times, and the byte on the line in modes 1-3 only.
TEST_F(Serial, SendsEachModeAtTheManualsBaudRate) {
  struct Case {
    const char* what;
    int port;
    std::uint8_t scon, tmod, th1, ckcon, pcon, eicon, t2con;
    std::uint16_t rcap2;
    Cycles bitCycles;  // 6 million cycles a second
    int bits;
    bool onLine;
  } cases[] = {
      // Table C-10: SMOD=1, T1M=1, timer 1 mode 2, TH1=D9: 9615 baud.
      {"mode 1, timer 1, 9615 baud", 0, 0x40, 0x20, 0xD9, 0x11, 0x80, 0x40, 0, 0, 624, 9, true},
      // T1M=0, SMOD=0: 24 MHz / (32 x 12 x 13) = 4808 baud.
      {"mode 1, timer 1 at CLK24/12", 0, 0x40, 0x20, 0xF3, 0x01, 0x00, 0x40, 0, 0, 1248, 9, true},
      // Table C-11: RCAP2 = FFB2 with TCLK: 24 MHz / (32 x 78) = 9615 baud.
      {"mode 1, timer 2", 0, 0x40, 0x00, 0x00, 0x01, 0x00, 0x40, 0x14, 0xFFB2, 624, 9, true},
      {"mode 3, timer 2 at 57692 baud", 0, 0xC0, 0x00, 0x00, 0x01, 0x00, 0x40, 0x14, 0xFFF3, 104, 10, true},
      {"mode 2, CLK24/64", 0, 0x80, 0x00, 0x00, 0x01, 0x00, 0x40, 0, 0, 16, 10, true},
      {"mode 2, SMOD0: CLK24/32", 0, 0x80, 0x00, 0x00, 0x01, 0x80, 0x40, 0, 0, 8, 10, true},
      {"mode 0, CLK24/12", 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x40, 0, 0, 3, 8, false},
      {"mode 0, SM2: CLK24/4", 0, 0x20, 0x00, 0x00, 0x01, 0x00, 0x40, 0, 0, 1, 8, false},
      // Port 1 doubles with SMOD1 (EICON.7) and never uses timer 2.
      {"port 1, mode 1, SMOD1", 1, 0x40, 0x20, 0xD9, 0x11, 0x00, 0xC0, 0x14, 0xFFB2, 624, 9, true},
      {"port 1, mode 1, no SMOD1", 1, 0x40, 0x20, 0xD9, 0x11, 0x80, 0x40, 0, 0, 1248, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line[0].clear(), line[1].clear();
    const std::uint8_t scon = c.port ? sfr::SCON1 : sfr::SCON0, sbuf = c.port ? sfr::SBUF1 : sfr::SBUF0;
    b.Write(ezusb::PORTCCFG, PORTC_TXD0);
    b.Write(ezusb::PORTBCFG, PORTB_TXD1);
    SetSfr(sfr::TMOD, c.tmod), SetSfr(sfr::TH1, c.th1), SetSfr(sfr::CKCON, c.ckcon);
    SetSfr(sfr::PCON, c.pcon), SetSfr(sfr::EICON, c.eicon);
    SetSfr(sfr::RCAP2H, c.rcap2 >> 8), SetSfr(sfr::RCAP2L, c.rcap2 & 0xFF), SetSfr(sfr::T2CON, c.t2con);
    SetSfr(sfr::TCON, 0x40);  // TR1
    SetSfr(scon, c.scon);
    EXPECT_EQ(b.Serial(c.port).BitCycles(true), c.bitCycles);
    SetSfr(sbuf, 'U');
    const Cycles took = CyclesUntil([&] { return (Sfr(scon) & SCON_TI) != 0; });
    EXPECT_EQ(took, c.bitCycles * static_cast<Cycles>(c.bits));
    EXPECT_EQ(line[c.port], c.onLine ? "U" : "");
    EXPECT_EQ(line[1 - c.port], "");
    SetSfr(sfr::T2CON, 0);
  }
}

// A byte waits for a stopped clock, and a send pin PORTxCFG does not select
// keeps the byte off the line (TI is set all the same).
TEST_F(Serial, ABytesWaitsForItsClockAndNeedsItsPin) {
  SetSfr(sfr::TMOD, 0x20), SetSfr(sfr::TH1, 0xFF), SetSfr(sfr::CKCON, 0x11), SetSfr(sfr::PCON, 0x80);
  SetSfr(sfr::SCON0, 0x40);
  b.Write(ezusb::PORTCCFG, PORTC_TXD0);
  SetSfr(sfr::SBUF0, 'a');  // timer 1 not running
  b.RunFor(100'000);
  EXPECT_EQ(Sfr(sfr::SCON0) & SCON_TI, 0);
  SetSfr(sfr::TCON, 0x40);  // it starts when the port next looks, within a bit time
  const Cycles took = CyclesUntil([&] { return (Sfr(sfr::SCON0) & SCON_TI) != 0; });
  EXPECT_GE(took, 16u * 9);
  EXPECT_LE(took, 16u * 10);
  EXPECT_EQ(line[0], "a");
  SetSfr(sfr::SCON0, 0x40);
  b.Write(ezusb::PORTCCFG, 0);
  SetSfr(sfr::SBUF0, 'b');
  b.RunFor(1000);
  EXPECT_NE(Sfr(sfr::SCON0) & SCON_TI, 0);
  EXPECT_EQ(line[0], "a") << "TxD0 not selected";
}

// Bytes arriving on the line: taken only by an enabled receiver on a selected
// pin with RI clear; each takes a frame of the receiver's bit time.
TEST_F(Serial, ReceivesWhatArrivesWhenEnabledSelectedAndEmpty) {
  SetSfr(sfr::TMOD, 0x20), SetSfr(sfr::TH1, 0xD9), SetSfr(sfr::CKCON, 0x11), SetSfr(sfr::PCON, 0x80);
  SetSfr(sfr::TCON, 0x40);
  struct Case {
    const char* what;
    std::uint8_t scon, cfg;
    bool taken;
  } cases[] = {
      {"mode 1, REN, RxD0 selected", 0x50, PORTC_RXD0, true},
      {"REN clear", 0x40, PORTC_RXD0, false},
      {"RxD0 not selected", 0x50, 0, false},
      {"RI still set: overrun", 0x51, PORTC_RXD0, false},
      {"mode 3 with SM2: the ninth bit is the sender's stop bit", 0xF0, PORTC_RXD0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetSfr(sfr::SCON0, c.scon);
    b.Write(ezusb::PORTCCFG, c.cfg);
    const std::uint8_t before = static_cast<std::uint8_t>(b.Serial(0).ReadSfr(sfr::SBUF0, b.Now()));
    ASSERT_TRUE(b.Serial(0).Offer('Q', b.Now()));
    const Cycles frame = (c.scon >> 6) == 1 ? 624 * 19 / 2 : 624 * 21 / 2;
    b.RunFor(frame - 1);
    EXPECT_EQ(Sfr(sfr::SCON0) & SCON_RI, c.scon & SCON_RI) << "not before the stop bit";
    b.RunFor(1000);
    if (c.taken) {
      EXPECT_EQ(Sfr(sfr::SCON0) & (SCON_RI | SCON_RB8), SCON_RI | SCON_RB8);
      EXPECT_EQ(Sfr(sfr::SBUF0), 'Q');
    } else {
      EXPECT_EQ(Sfr(sfr::SCON0) & SCON_RI, c.scon & SCON_RI);
      EXPECT_EQ(Sfr(sfr::SBUF0), before);
    }
  }
  // A burst keeps its pace: three bytes take three frames.
  SetSfr(sfr::SCON0, 0x50);
  b.Write(ezusb::PORTCCFG, PORTC_RXD0);
  b.RunFor(1000);
  std::string got;
  for (char ch : std::string("xyz")) ASSERT_TRUE(b.Serial(0).Offer(static_cast<std::uint8_t>(ch), b.Now()));
  const Cycles took = CyclesUntil([&] {
    if (Sfr(sfr::SCON0) & SCON_RI) got += static_cast<char>(Sfr(sfr::SBUF0)), SetSfr(sfr::SCON0, 0x50);
    return got.size() == 3;
  });
  EXPECT_EQ(got, "xyz");
  EXPECT_GE(took, 3u * 624 * 19 / 2);
  EXPECT_LT(took, 3u * 624 * 10 + 10);
}

// What arrives while no firmware has set the port up waits on the line: the
// line takes 64 bytes and refuses more (the sender waits, as behind a full
// UART), and the receiver gets them, in order, once the firmware sets it up.
TEST_F(Serial, BytesWaitOnTheLineUntilTheFirmwareSetsThePortUp) {
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(b.Serial(0).Offer(static_cast<std::uint8_t>('0' + i), b.Now())) << i;
  EXPECT_FALSE(b.Serial(0).Offer('!', b.Now())) << "the line is full";
  b.RunFor(1'000'000);
  EXPECT_TRUE(b.Serial(0).LineFull()) << "nothing samples them: they stay";
  SetSfr(sfr::TMOD, 0x20), SetSfr(sfr::TH1, 0xD9), SetSfr(sfr::CKCON, 0x11), SetSfr(sfr::PCON, 0x80);
  SetSfr(sfr::TCON, 0x40);
  SetSfr(sfr::SCON0, 0x50);
  b.Write(ezusb::PORTCCFG, PORTC_RXD0);
  std::string got;
  CyclesUntil([&] {
    if (Sfr(sfr::SCON0) & SCON_RI) got += static_cast<char>(Sfr(sfr::SBUF0)), SetSfr(sfr::SCON0, 0x50);
    return got.size() == 3;
  });
  EXPECT_EQ(got, "012");
  EXPECT_FALSE(b.Serial(0).LineFull()) << "room again as the receiver takes them";
}

// Mode 0 reception starts when REN is set with RI clear and shifts in the
// RxD pin's level, LSB first, one bit per CLK24/12.
TEST_F(Serial, Mode0ShiftsInTheRxdPin) {
  sim.SetSignal(2, [](Cycles t) -> std::uint8_t { return ((t / 3) % 2) ? 0xFF : 0x00; });
  b.Write(ezusb::PORTCCFG, PORTC_RXD0);
  const Cycles start = b.Now();
  SetSfr(sfr::SCON0, SCON_REN);
  EXPECT_EQ(CyclesUntil([&] { return (Sfr(sfr::SCON0) & SCON_RI) != 0; }), 24u);
  // The pin alternates every bit time; the first sample falls one bit after the write.
  const std::uint8_t expected = ((start / 3 + 1) % 2) ? 0x55 : 0xAA;
  EXPECT_EQ(Sfr(sfr::SBUF0), expected);
  b.Write(ezusb::PORTCCFG, 0);
  SetSfr(sfr::SCON0, SCON_REN);
  b.RunFor(24);
  EXPECT_EQ(Sfr(sfr::SBUF0), 0xFF) << "an unselected RxD0 reads high";
}

// A program that sends and polls TI sees each byte's TI at its own time, not
// at the end of the core's budget: three bytes at 9615 baud fit in one 3 ms
// request.
TEST_F(Serial, AProgramPollingTiSendsAtTheLinesPace) {
  const std::vector<std::uint8_t> program = {
      0x75, 0x89, 0x20,  // MOV TMOD,#20h        timer 1 mode 2
      0x75, 0x8D, 0xD9,  // MOV TH1,#0D9h        9615 baud
      0x43, 0x8E, 0x10,  // ORL CKCON,#10h       T1M
      0x43, 0x87, 0x80,  // ORL PCON,#80h        SMOD0
      0xD2, 0x8E,        // SETB TR1
      0x75, 0x98, 0x40,  // MOV SCON0,#40h       mode 1
      0x90, 0x7F, 0x95,  // MOV DPTR,#PORTCCFG
      0x74, 0x02,        // MOV A,#02h           TxD0
      0xF0,              // MOVX @DPTR,A
      0x78, 0x41,        // MOV R0,#'A'
      0x88, 0x99,        // loop: MOV SBUF0,R0
      0x30, 0x99, 0xFD,  // JNB TI_0,$
      0xC2, 0x99,        // CLR TI_0
      0x08,              // INC R0
      0xB8, 0x44, 0xF5,  // CJNE R0,#'D',loop
      0x80, 0xFE,        // SJMP $
  };
  std::copy(program.begin(), program.end(), b.Ram().begin());
  b.Write(ezusb::CPUCS, 0);  // release
  b.RunFor(3 * 6000 - 1);
  EXPECT_EQ(line[0], "ABC");
}

// Port B's inputs (Table 4-1) while PORTBCFG selects them: T2 counts falling
// edges, T2EX captures, INT4 and INT6 rise, INT5# falls; the logic counter's
// own steps reach them. Output functions hold their idle levels on the pins.
TEST_F(Serial, PortBsAlternatesAndTheOutputLevels) {
  // T2 in counter mode (C/T2, TR2) on the logic counter's bit 0: one falling
  // edge every two 8 us steps (at the even ones). The 8051 runs (SJMP $).
  b.Ram()[0] = 0x80, b.Ram()[1] = 0xFE;
  b.Write(ezusb::CPUCS, 0);
  SetSfr(sfr::T2CON, 0x06);
  b.Write(ezusb::PORTBCFG, PORTB_T2 | PORTB_INT4 | PORTB_INT5 | PORTB_INT6);
  const Cycles start = b.Now();
  b.RunFor(6 * 8 * 100);  // 100 steps
  const unsigned counted = Sfr(sfr::TL2) | Sfr(sfr::TH2) << 8;
  // Selecting T2 while its pin is low is a falling edge too: unselected, it rests high.
  const unsigned expected =
      static_cast<unsigned>((b.Now() / 48) / 2 - (start / 48) / 2 + ((start / 48) % 2 == 0));
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(Sfr(sfr::EXIF) & 0xC0, 0xC0) << "INT4 and INT5 from bits 4 and 5";
  EXPECT_NE(Sfr(sfr::EICON) & 0x08, 0) << "INT6 from bit 6";
  b.Write(ezusb::PORTBCFG, 0);
  const unsigned stopped = Sfr(sfr::TL2) | Sfr(sfr::TH2) << 8;
  b.RunFor(6 * 8 * 100);
  EXPECT_EQ(Sfr(sfr::TL2) | Sfr(sfr::TH2) << 8, stopped) << "unselected: no count";

  // Output functions drive their pins whatever OUT and OE say.
  sim.SetExternal(0x00, 0x00, 0x00);
  for (int port = 0; port < 3; ++port) {
    b.Write(ezusb::OUTA + port, 0x00);
    b.Write(ezusb::OEA + port, 0xFF);
    b.Write(ezusb::PORTACFG + port, 0xFF);
  }
  EXPECT_EQ(b.Read(ezusb::PINSA), 0xFC) << "strobes and RxDnOUT high, T0OUT/T1OUT low";
  EXPECT_EQ(b.Read(ezusb::PINSB), PORTB_TXD1) << "TxD1 high, T2OUT low, inputs read the latch";
  EXPECT_EQ(b.Read(ezusb::PINSC), PORTC_TXD0 | PORTC_WR | PORTC_RD);
}

// The firmware selecting T2 itself, in the middle of the core's slice: the
// counter's steps are events from then on, none passes unseen.
TEST_F(Serial, T2SelectedByTheFirmwareCountsFromThatInstructionOn) {
  const std::uint8_t program[] = {0x75, 0xC8, 0x06,  // MOV T2CON,#06h    counter, TR2
                                  0x90, 0x7F, 0x94,  // MOV DPTR,#PORTBCFG
                                  0x74, 0x01, 0xF0,  // MOV A,#01h; MOVX  T2 on PB0
                                  0x80, 0xFE};       // SJMP $
  std::copy(std::begin(program), std::end(program), b.Ram().begin());
  b.Write(ezusb::CPUCS, 0);
  b.RunFor(3 * 6000);  // one slice: 3 ms, 187 falling edges of bit 0
  const unsigned counted = Sfr(sfr::TL2) | Sfr(sfr::TH2) << 8;
  EXPECT_GE(counted, 185u);
  EXPECT_LE(counted, 189u);
}

// The serial interrupts: RI or TI with ES0/ES1 vector to 0x23 and 0x3B.
TEST_F(Serial, RiAndTiRequestTheSerialInterrupts) {
  std::fill(b.Ram().begin(), b.Ram().begin() + 0x40, 0x00);  // NOPs
  b.Ram()[0] = 0x80, b.Ram()[1] = 0xFE;                        // SJMP $
  b.Write(ezusb::CPUCS, 0);
  SetSfr(sfr::IE, 0x80 | 0x10 | 0x40);  // EA, ES0, ES1
  b.RunFor(10);
  EXPECT_LT(cpu.pc, 2);
  mcs51::SetSerialFlags(cpu, 1, 0, SCON_RI);
  b.RunFor(10);
  EXPECT_GE(cpu.pc, 0x3B);
  EXPECT_LT(cpu.pc, 0x43);
}

}  // namespace
