#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/ezusb_wire.h"
#include "devaccess/ezusb.h"
#include "devaccess/ezusb2.h"
#include "platform/device.h"
#include "platform/clock.h"
#include "contract/ezusb_regs.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/bulk_endpoints.h"
#include "sim/chip/cpu_control.h"
#include "sim/chip/ports.h"
#include "sim/testing/sim_board.h"

using namespace usblab;

namespace {

class Board : public ::testing::Test {
 protected:
  sim::testing::SimBoard sim;
  std::shared_ptr<sim::EzUsbBoard>& board = sim.board;

  DWORD Request(DWORD code, const std::vector<std::uint8_t>& in, std::uint8_t* out, DWORD cap,
                DWORD* returned = nullptr) {
    return sim::testing::Request("\\\\.\\ezusb-0", code, in, out, cap, returned);
  }
};

}  // namespace

TEST_F(Board, RamAndRegistersThroughTheLibrary) {
  EXPECT_TRUE(board->Held()) << "held from power-up";
  EZUSB::RunCpu();
  EXPECT_FALSE(board->Held());
  EZUSB::HoldCpu();
  EXPECT_TRUE(board->Held());

  EZUSB::WriteRamByte(0x1B3F, 0x5A);
  EXPECT_EQ(EZUSB::ReadRamByte(0x1B3F), 0x5A);
  EZUSB::DownloadBuffer[0] = 1, EZUSB::DownloadBuffer[1] = 2, EZUSB::DownloadBuffer[2] = 3;
  EZUSB::DownloadBlock(0x0100, 3);
  EZUSB::ReadRamBlock(0x00FF, 5);
  EXPECT_EQ(EZUSB::ReceiveBuffer[0], 0);
  EXPECT_EQ(EZUSB::ReceiveBuffer[1], 1);
  EXPECT_EQ(EZUSB::ReceiveBuffer[3], 3);
}

// The chip's external-data memory map (TRM 3.2, Figure 3-1), as the host's
// 0xA0 requests and the 8051's MOVX see it alike.
TEST_F(Board, TheMemoryMapOfTheManual) {
  auto& b = *board;
  const struct {
    const char* what;
    std::uint16_t address, sameAs;  // sameAs: where the byte also shows (0: nowhere else)
    bool holds;                     // a written byte reads back
  } cases[] = {
      {"RAM, first byte", 0x0000, 0, true},
      {"RAM, last byte", 0x1B3F, 0, true},
      {"mirror of OUT6BUF", 0x1B40 + (ezusb::OUT6BUF - EZUSB_BUFFERS), ezusb::OUT6BUF, true},
      {"mirror of IN2BUF", 0x1B40 + (ezusb::IN2BUF - EZUSB_BUFFERS) + 63, ezusb::IN2BUF + 63, true},
      {"unused above the mirror", 0x1F40, 0, false},
      {"unused, last", 0x1FFF, 0, false},
      {"iso buffers, ISODISAB = 0", 0x2000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    b.Write(c.address, 0xA5);
    EXPECT_EQ(b.Read(c.address), c.holds ? 0xA5 : 0xFF);
    if (c.sameAs) {
      EXPECT_EQ(b.Read(c.sameAs), 0xA5) << "the buffer itself";
      b.Write(c.sameAs, 0x3C);
      EXPECT_EQ(b.Read(c.address), 0x3C) << "and back";
    }
  }
  // ISODISAB gives the 8051 2 KiB of RAM at 0x2000-0x27FF.
  EXPECT_EQ(b.Read(ezusb::ISOCTL), 0x00) << "reset value";
  b.Write(ezusb::ISOCTL, 0xFF);
  EXPECT_EQ(b.Read(ezusb::ISOCTL), ISOCTL_ISODISAB) << "MBZ0, MBZ1, PPSTAT read 0";
  for (const std::uint16_t a : {0x2000, 0x27FF}) {
    b.Write(a, static_cast<std::uint8_t>(a));
    EXPECT_EQ(b.Read(a), static_cast<std::uint8_t>(a));
  }
  EXPECT_EQ(b.Read(0x2800), 0xFF) << "past the 2 KiB";
  b.Write(ezusb::ISOCTL, 0);
  EXPECT_EQ(b.Read(0x2000), 0xFF) << "the isochronous endpoints' again";
  b.Write(0x2000, 0x55);
  b.Write(ezusb::ISOCTL, ISOCTL_ISODISAB);
  EXPECT_EQ(b.Read(0x2000), 0x00) << "kept meanwhile, and not written";
  // CPUCS: revision in bits 7..4, CLK24OE, 8051RES (TRM 12.5): rrrr0011 at power-up.
  const std::uint8_t revision = sim::CpuControl::kRevision << 4;
  EXPECT_EQ(b.Read(ezusb::CPUCS), revision | 0x03);
  b.Write(ezusb::CPUCS, 0x00);
  EXPECT_EQ(b.Read(ezusb::CPUCS), revision) << "released, CLK24 off";
  b.Write(ezusb::CPUCS, 0xF3);
  EXPECT_EQ(b.Read(ezusb::CPUCS), revision | 0x03) << "the revision bits are read only";
}

// Port C's alternate inputs (TRM Table 4-1) reach the 8051 while PORTCCFG
// selects them: INT0# (PC2) and INT1# (PC3) set IE0/IE1 in TCON, level- or
// edge-triggered as IT0/IT1 say; T0 (PC4) and T1 (PC5) count falling edges in
// counter mode.
TEST_F(Board, PortCsAlternateInputsReachThe8051WhileSelected) {
  namespace mcs51 = usblab::mcs51;
  auto& b = *board;
  auto& cpu = b.Cpu();
  constexpr std::uint8_t kTCON = 0x88, kTMOD = 0x89, kTL0 = 0x8A, kTL1 = 0x8B;
  const auto tcon = [&] { return mcs51::ReadDirect(cpu, kTCON) & 0x0A; };  // IE1, IE0
  sim.SetExternal(0, 0, 0xFF);
  const struct {
    const char* what;
    std::uint8_t config, itBits, pins, ie;  // PORTCCFG, TCON's IT1/IT0, port C's pins, then IE1/IE0
  } levels[] = {
      {"not selected, pins low", 0x00, 0x00, 0x00, 0x00},
      {"INT0# selected, low", PORTC_INT0, 0x00, 0x00, 0x02},
      {"INT0# selected, high", PORTC_INT0, 0x00, 0xFF, 0x00},
      {"both selected, INT1# low", PORTC_INT0 | PORTC_INT1, 0x00, 0xFF & ~PORTC_INT1, 0x08},
      {"both low", PORTC_INT0 | PORTC_INT1, 0x00, 0x00, 0x0A},
  };
  for (const auto& c : levels) {
    SCOPED_TRACE(c.what);
    mcs51::WriteDirect(cpu, kTCON, c.itBits);
    sim.SetExternal(0, 0, c.pins);
    b.Write(ezusb::PORTCCFG, c.config);
    EXPECT_EQ(tcon(), c.ie);
  }
  // Edge-triggered: a falling edge sets IE0, which stays when the pin rises.
  sim.SetExternal(0, 0, 0xFF);
  b.Write(ezusb::PORTCCFG, PORTC_INT0);
  mcs51::WriteDirect(cpu, kTCON, 0x01);  // IT0
  EXPECT_EQ(tcon(), 0x00);
  sim.SetExternal(0, 0, 0x00);
  sim.SetExternal(0, 0, 0xFF);
  EXPECT_EQ(tcon(), 0x02);
  // Counters: timers 0 and 1 in mode 1 counting their pins' falling edges.
  mcs51::WriteDirect(cpu, kTMOD, 0x55);
  mcs51::WriteDirect(cpu, kTCON, 0x50);  // TR0, TR1
  b.Write(ezusb::PORTCCFG, PORTC_T0 | PORTC_T1);
  for (int pulse = 0; pulse < 3; ++pulse) {
    sim.SetExternal(0, 0, static_cast<std::uint8_t>(0xFF & ~PORTC_T0));  // T0 falls, T1 stays
    sim.SetExternal(0, 0, 0xFF);
  }
  sim.SetExternal(0, 0, 0x00);  // both fall once more
  EXPECT_EQ(mcs51::ReadDirect(cpu, kTL0), 4);
  EXPECT_EQ(mcs51::ReadDirect(cpu, kTL1), 1);
  b.Write(ezusb::PORTCCFG, 0);
  sim.SetExternal(0, 0, 0xFF);
  sim.SetExternal(0, 0, 0x00);
  EXPECT_EQ(mcs51::ReadDirect(cpu, kTL0), 4) << "not selected: no pulses";
}

// The USB interrupt registers (TRM chapter 9): IVEC names the most urgent
// enabled request; INT2 (EXIF.4) is asked for when a request comes, when a
// pending one is enabled, and again while others stay pending after one is
// cleared.
TEST_F(Board, UsbInterruptRequestsAndTheirVector) {
  namespace mcs51 = usblab::mcs51;
  auto& b = *board;
  auto& cpu = b.Cpu();
  constexpr std::uint8_t kEXIF = 0x91;
  const auto int2 = [&] { return (mcs51::ReadDirect(cpu, kEXIF) & 0x10) != 0; };
  const auto clearInt2 = [&] { mcs51::WriteDirect(cpu, kEXIF, mcs51::ReadDirect(cpu, kEXIF) & ~0x10); };
  b.Write(ezusb::CPUCS, 0);  // released: OUT endpoints armed
  b.Write(ezusb::IN2BC, 4);  // EP2 IN armed
  std::uint8_t packet[64] = {};
  // Requests come with nothing enabled: no INT2, IVEC 0.
  ASSERT_EQ(b.Endpoints().HostIn(2, packet, 64).handshake, sim::BulkEndpoints::Handshake::Ack);
  ASSERT_EQ(b.Endpoints().HostOut(2, packet, 4), sim::BulkEndpoints::Handshake::Ack);
  EXPECT_FALSE(int2());
  EXPECT_EQ(b.Read(ezusb::IVEC), 0);
  EXPECT_EQ(b.Read(ezusb::IN07IRQ), 0x04);
  EXPECT_EQ(b.Read(ezusb::OUT07IRQ), 0x04);
  // Enabling a pending request asks for INT2; IVEC: EP2-OUT (0x2C) alone, then EP2-IN (0x28) first.
  b.Write(ezusb::OUT07IEN, 0x04);
  EXPECT_TRUE(int2());
  EXPECT_EQ(b.Read(ezusb::IVEC), 0x2C);
  clearInt2();
  b.Write(ezusb::IN07IEN, 0x04);
  EXPECT_TRUE(int2());
  EXPECT_EQ(b.Read(ezusb::IVEC), 0x28);
  // The handler clears EXIF.4, then the request it served: INT2 again for the other.
  clearInt2();
  b.Write(ezusb::IN07IRQ, 0x04);
  EXPECT_TRUE(int2()) << "EP2-OUT still pending";
  EXPECT_EQ(b.Read(ezusb::IVEC), 0x2C);
  clearInt2();
  b.Write(ezusb::OUT07IRQ, 0x04);
  EXPECT_FALSE(int2()) << "nothing left";
  EXPECT_EQ(b.Read(ezusb::IVEC), 0);
}

// The 8051's side is written directly (board->Write); the host reads it back.
TEST_F(Board, PinsReadTheOutputBitWhereEnabledAndTheBoardsLevelElsewhere) {
  sim.SetExternal(0x0F, 0xA5, 0x00);
  board->Write(ezusb::OUTA + 2, 0xFF);  // port C latch
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::PINSA + 2), 0x00) << "not yet enabled";
  board->Write(ezusb::OEA + 2, 0xF0);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::PINSA + 2), 0xF0);
  board->Write(ezusb::OUTA, 0xF0);
  board->Write(ezusb::OEA, 0x3C);
  EZUSB::ReadRamBlock(ezusb::PINSA, 3);
  EXPECT_EQ(EZUSB::ReceiveBuffer[0], 0x33);  // (F0 & 3C) | (0F & C3)
  EXPECT_EQ(EZUSB::ReceiveBuffer[1], 0xA5);
  EXPECT_EQ(EZUSB::ReceiveBuffer[2], 0xF0);
  board->Write(ezusb::PINSA, 0x00);  // pins are read only
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::PINSA), 0x33);
}

TEST_F(Board, AnswersTheDescriptorWithTheChipsIdentifiers) {
  std::uint8_t d[18] = {};
  DWORD returned = 0;
  EXPECT_EQ(Request(ezusb_wire::CodeGetDeviceDescriptor, {}, d, 18, &returned), 0u);
  EXPECT_EQ(returned, 18u);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(d[8] | d[9] << 8, 0x0547);
  EXPECT_EQ(d[10] | d[11] << 8, 0x2131);
}

TEST_F(Board, RefusesWhatTheDriverWouldRefuse) {
  std::uint8_t out[4] = {};
  const struct {
    const char* what;
    DWORD code;
    std::vector<std::uint8_t> in;
    DWORD error;
  } cases[] = {
      {"unknown code", 0x00222000, {}, ERROR_INVALID_FUNCTION},
      {"short vendor record", ezusb_wire::CodeVendorRequest, {0xA0, 0}, ERROR_INVALID_PARAMETER},
      {"other vendor request", ezusb_wire::CodeVendorRequest, {0xA1, 0, 0, 0, 0, 0, 1, 0, 1, 0},
       ERROR_GEN_FAILURE},
      {"read longer than the buffer", ezusb_wire::CodeVendorRequest,
       {0xA0, 0, 0, 0, 0, 0, 8, 0, 1, 0}, ERROR_INSUFFICIENT_BUFFER},
      {"interface 1", ezusb_wire::CodeSetInterface, {1, 0}, ERROR_INVALID_PARAMETER},
      {"bulk pipe without the alternate setting", ezusb_wire::CodeBulkRead, {1, 0, 0, 0},
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.code, c.in, out, 4), c.error) << c.what;
}

// The endpoints driven from both sides without firmware: the host's pipes
// through the driver, the 8051's registers written directly (board->Write).
TEST_F(Board, BulkPipesMoveWhatTheEndpointsAreArmedFor) {
  EZUSB2::SetInterface(0, 1);
  EXPECT_EQ(board->alternateSetting, 1);
  std::uint8_t out[64] = {};
  EXPECT_EQ(Request(ezusb_wire::CodeBulkWrite, {1, 0, 0, 0}, out, 4), ERROR_INVALID_PARAMETER)
      << "pipe 1 is an IN pipe";

  // OUT (pipe 2 = EP2 OUT): armed when the 8051 leaves reset.
  EZUSB::RunCpu();
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::OUT2CS) & EPCS_BSY, EPCS_BSY);
  std::uint8_t block[3] = {0x11, 0x22, 0x33};
  EXPECT_EQ(Request(ezusb_wire::CodeBulkWrite, {2, 0, 0, 0}, block, 3), 0u);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::OUT2CS) & EPCS_BSY, 0);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::OUT2BC), 3);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::OUT2BUF + 1), 0x22);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::OUT07IRQ), 0x04);
  // Not re-armed: the next packet waits, and after the time-out the write fails.
  const auto before = board->Micros();
  EXPECT_EQ(Request(ezusb_wire::CodeBulkWrite, {2, 0, 0, 0}, block, 3), ERROR_SEM_TIMEOUT);
  EXPECT_GE(board->Micros() - before, sim::BulkTimeoutMicros);
  board->Write(ezusb::OUT07IRQ, 0x04);  // write 1 to clear
  board->Write(ezusb::OUT2BC, 0);       // any write re-arms
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::OUT07IRQ), 0);
  EXPECT_EQ(Request(ezusb_wire::CodeBulkWrite, {2, 0, 0, 0}, block, 3), 0u);

  // IN (pipe 1 = EP2 IN): nothing armed, nothing to read.
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 64), ERROR_SEM_TIMEOUT);
  for (int i = 0; i < 5; ++i) EZUSB::WriteRamByte(static_cast<std::uint16_t>(ezusb::IN2BUF + i), static_cast<std::uint8_t>(7 + i));
  board->Write(ezusb::IN2BC, 5);  // arms
  DWORD returned = 0;
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 64, &returned), 0u);
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(out[1], 8);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::IN2CS) & EPCS_BSY, 0) << "the packet is taken";
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::IN07IRQ), 0x04);
  // A packet longer than the host's buffer is an overrun, not a quiet cut:
  // the endpoint sent it all the same.
  board->Write(ezusb::IN2BC, 5);
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 2, &returned), ERROR_MORE_DATA);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::IN2CS) & EPCS_BSY, 0) << "the packet is gone";
  // STL stalls the endpoint both ways until the 8051 clears it; the armed packet stays.
  board->Write(ezusb::IN2BC, 5);
  board->Write(ezusb::IN2CS, EPCS_STL);
  board->Write(ezusb::OUT2CS, EPCS_STL);
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 64), ERROR_GEN_FAILURE);
  EXPECT_EQ(Request(ezusb_wire::CodeBulkWrite, {2, 0, 0, 0}, block, 3), ERROR_GEN_FAILURE);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::IN2CS), EPCS_BSY | EPCS_STL);
  board->Write(ezusb::IN2CS, 0);
  board->Write(ezusb::OUT2CS, 0);
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 64, &returned), 0u);
  EXPECT_EQ(returned, 5u);
  // Writing 1 to BSY disarms a packet the host has not taken.
  board->Write(ezusb::IN2BC, 5);
  board->Write(ezusb::IN2CS, EPCS_BSY);
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 64), ERROR_SEM_TIMEOUT);
}

TEST_F(Board, ABulkReadWithNoFirmwareRunningFailsAfterTheTimeOut) {
  EZUSB2::SetInterface(0, 1);
  std::uint8_t out[64] = {};
  const auto before = board->Micros();
  EXPECT_EQ(Request(ezusb_wire::CodeBulkRead, {1, 0, 0, 0}, out, 64), ERROR_SEM_TIMEOUT);
  EXPECT_GE(board->Micros() - before, sim::BulkTimeoutMicros);
  EXPECT_LT(board->Micros() - before, sim::BulkTimeoutMicros + 2 * sim::RequestMicros);
}

namespace {

// Downloads a program through the library, as the tools do.
void Download(const std::vector<std::uint8_t>& program) {
  std::copy(program.begin(), program.end(), EZUSB::DownloadBuffer.begin());
  EZUSB::DownloadBlock(0, static_cast<std::uint16_t>(program.size()));
}

// The port writer's program: port C all outputs, then copy the byte at 0x000A to it forever.
const std::vector<std::uint8_t> PortCProgram = {0x90, 0x7F, 0x9E, 0x74, 0xFF, 0xF0, 0x90, 0x7F,
                                                0x98, 0x74, 0x00, 0xF0, 0x02, 0x00, 0x09};

// Increments the byte at 0x0100 once, then waits: MOV DPTR,#0100H; MOVX A,@DPTR; INC A;
// MOVX @DPTR,A; SJMP $.
const std::vector<std::uint8_t> CountReleases = {0x90, 0x01, 0x00, 0xE0, 0x04, 0xF0, 0x80, 0xFE};

}  // namespace

TEST_F(Board, ARunningProgramDrivesPortCFromTheByteTheHostWrites) {
  Download(PortCProgram);
  EZUSB::RunCpu();
  for (int value : {0x00, 0x55, 0xA0, 0xFF}) {
    EZUSB::WriteRamByte(0x000A, static_cast<std::uint8_t>(value));
    EXPECT_EQ(EZUSB::ReadRamByte(ezusb::PINSA + 2), value);
  }
  EXPECT_EQ(board->IoPorts().OutputEnable(2), 0xFF);
  EZUSB::HoldCpu();
  EZUSB::WriteRamByte(0x000A, 0x12);
  EXPECT_EQ(EZUSB::ReadRamByte(ezusb::PINSA + 2), 0xFF) << "a held 8051 no longer copies";
}

// A part the running 8051 starts (here a byte on the I2C bus) raises its
// interrupt at its own cycle, not at the end of the core's slice: the ISR
// reads timer 0, started just before, one byte time later (not 3 ms).
TEST_F(Board, AnInterruptComesAtItsPartsCycleNotAtTheEndOfTheSlice) {
  std::vector<std::uint8_t> program(0x210, 0);
  const auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), program.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0x0000, {0x02, 0x01, 0x00});  // LJMP 0100h
  put(0x004B, {0x02, 0x02, 0x00});  // INT3 (I2C): LJMP 0200h
  put(0x0100, {0x75, 0x89, 0x01,    // MOV TMOD,#01h      timer 0, 16 bits, a tick every 3 cycles
               0xD2, 0x8C,          // SETB TR0
               0x43, 0xE8, 0x02,    // ORL EIE,#02h       EI2C
               0xD2, 0xAF,          // SETB EA
               0x90, 0x7F, 0xA5,    // MOV DPTR,#I2CS
               0x74, 0x80, 0xF0,    // MOV A,#80h; MOVX   START
               0xA3,                // INC DPTR           I2DAT
               0x74, 0xA0, 0xF0,    // MOV A,#0A0h; MOVX  the 24C256's address
               0x80, 0xFE});        // SJMP $
  put(0x0200, {0x85, 0x8A, 0x30,    // MOV 30h,TL0
               0x85, 0x8C, 0x31,    // MOV 31h,TH0
               0x80, 0xFE});        // SJMP $
  Download(program);
  EZUSB::RunCpu();  // one request: 3 ms of board time in one slice
  EZUSB::HoldCpu();
  const auto& iram = board->Cpu().iram;
  const unsigned ticks = iram[0x30] | iram[0x31] << 8;
  EXPECT_GT(ticks * 3, 500u) << "a byte on the bus takes 99 us";
  EXPECT_LT(ticks * 3, 700u) << "the interrupt came late: " << ticks * 3 << " cycles";
}

// Autovectoring (USBBAV.AVEN): the chip puts IVEC in place of the byte at
// 0x45 as the 8051 takes INT2, so the LJMP at 0x43 lands in the jump table
// entry of the request (EP2-IN: 0x28); without AVEN it goes where it says.
TEST_F(Board, AutovectoringLandsInTheJumpTableEntryOfTheRequest) {
  for (const bool aven : {true, false}) {
    SCOPED_TRACE(aven);
    std::vector<std::uint8_t> program(0x240, 0);
    const auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
      std::copy(bytes.begin(), bytes.end(), program.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(0x0000, {0x02, 0x01, 0x00});  // LJMP 0100h
    put(0x0043, {0x02, 0x02, 0x00});  // INT2: LJMP 0200h, its low byte the one replaced
    put(0x0100, {0x90, 0x7F, 0xA9, 0x74, 0xFF, 0xF0,  // IN07IRQ: clear what the last run left
                 0x90, 0x7F, 0xAF, 0x74, std::uint8_t(aven ? 0x01 : 0x00), 0xF0,  // USBBAV = AVEN
                 0x90, 0x7F, 0xAC, 0x74, 0x04, 0xF0,  // IN07IEN = EP2
                 0x43, 0xE8, 0x01,                    // ORL EIE,#01h  EUSB
                 0xD2, 0xAF,                          // SETB EA
                 0x90, 0x7F, 0xB9, 0x74, 0x01, 0xF0,  // IN2BC = 1: armed
                 0x80, 0xFE});                        // SJMP $
    put(0x0200, {0x75, 0x30, 0x55, 0x80, 0xFE});      // MOV 30h,#55h; SJMP $ (no RETI: one call)
    put(0x0228, {0x75, 0x30, 0xAA, 0x80, 0xFE});      // the table's EP2-IN entry: MOV 30h,#0AAh
    Download(program);
    EZUSB::RunCpu();
    board->RunFor(600);  // the program sets up and arms EP2 IN
    std::uint8_t packet[64];
    ASSERT_EQ(board->Endpoints().HostIn(2, packet, sizeof packet).handshake, sim::BulkEndpoints::Handshake::Ack);
    board->RunFor(6000);
    EXPECT_EQ(board->Cpu().iram[0x30], aven ? 0xAA : 0x55);
    EZUSB::HoldCpu();
  }
}

TEST_F(Board, TheCoreRunsForTheBoardTimeBetweenReleaseAndHold) {
  Download(CountReleases);
  // Back to back: one request, 3 ms at 6 million cycles a second.
  EZUSB::RunCpu();
  EZUSB::HoldCpu();
  EXPECT_GE(board->Cpu().cycles, 18000u);
  EXPECT_LT(board->Cpu().cycles, 18010u);
  // A 100 ms wait between them, as the scopes do.
  EZUSB::RunCpu();
  Sleep(100);
  EZUSB::HoldCpu();
  EXPECT_GE(board->Cpu().cycles, 600000u);
  EXPECT_LT(board->Cpu().cycles, 600010u);
  // Held, the core stands still however long the host waits.
  const auto cycles = board->Cpu().cycles;
  Sleep(500);
  EZUSB::ReadRamByte(0);
  EXPECT_EQ(board->Cpu().cycles, cycles);
  // Every release starts the program again from address 0.
  EXPECT_EQ(EZUSB::ReadRamByte(0x0100), 2);
}

TEST_F(Board, CatchingUpAfterALongIdleSpellIsBounded) {
  Download(CountReleases);
  EZUSB::RunCpu();
  AdvanceTime(3600ull * 1'000'000);
  EZUSB::HoldCpu();
  EXPECT_LE(board->Cpu().cycles, 6'000'010u);
  EXPECT_EQ(board->Micros(), 2 * sim::RequestMicros + sim::MaxCatchUpMicros);
}

TEST_F(Board, AnUndefinedOpcodeStopsTheCoreAndIsRecorded) {
  Download({0x00, 0x00, 0xA5, 0x00});
  EZUSB::RunCpu();
  EZUSB::HoldCpu();
  EXPECT_TRUE(board->Cpu().stopped);
  EXPECT_EQ(board->Cpu().stopPc, 2);
  EXPECT_EQ(EZUSB::ReadRamByte(2), 0xA5) << "the board goes on answering";
  Download(CountReleases);
  EZUSB::RunCpu();
  EZUSB::HoldCpu();
  EXPECT_FALSE(board->Cpu().stopped) << "a release starts afresh";
  EXPECT_EQ(EZUSB::ReadRamByte(0x0100), 1);
}

// The debugger's hold: breakpoints stop the running program before their
// instruction, a halted core stands while board time and the host's requests
// go on, a step runs one instruction, and the core runs on from there.
TEST_F(Board, TheDebuggerHaltsAtBreakpointsStepsAndLetsTheProgramRunOn) {
  // 0000 inc 30h ; 0002 inc 31h ; 0004 sjmp 0000
  Download({0x05, 0x30, 0x05, 0x31, 0x80, 0xFA});
  board->Breakpoints() = {0x0002};
  EZUSB::RunCpu();
  EZUSB::ReadRamByte(0);  // a request: board time goes on, the core runs into the breakpoint
  auto& cpu = board->Cpu();
  ASSERT_TRUE(board->DebugHalted());
  EXPECT_EQ(cpu.pc, 0x0002);
  EXPECT_EQ(cpu.iram[0x30], 1);
  EXPECT_EQ(cpu.iram[0x31], 0) << "halted before the breakpoint's instruction";
  // Halted, the chip still answers and the core stands.
  const auto cycles = cpu.cycles;
  const auto before = board->Micros();
  EXPECT_EQ(EZUSB::ReadRamByte(0x0004), 0x80);
  EXPECT_GT(board->Micros(), before);
  EXPECT_EQ(cpu.cycles, cycles);
  // One step: inc 31h.
  EXPECT_GT(board->DebugStep(), 0);
  EXPECT_EQ(cpu.pc, 0x0004);
  EXPECT_EQ(cpu.iram[0x31], 1);
  // Run on: round the loop to the breakpoint again, once.
  board->DebugRun();
  EZUSB::ReadRamByte(0);
  ASSERT_TRUE(board->DebugHalted());
  EXPECT_EQ(cpu.pc, 0x0002);
  EXPECT_EQ(cpu.iram[0x30], 2);
  // From a breakpoint it stands on, with none left, it runs freely.
  board->Breakpoints().clear();
  board->DebugRun();
  const auto resumed = cpu.cycles;
  EZUSB::ReadRamByte(0);
  EXPECT_FALSE(board->DebugHalted());
  EXPECT_GE(cpu.cycles - resumed, 18000u) << "a request's 3 ms at full speed";
  EXPECT_EQ(board->DebugStep(), 0) << "only a halted core steps";
  // Halted again, the host's hold and release start the program afresh, halted no more.
  board->Breakpoints() = {0x0002};
  EZUSB::ReadRamByte(0);
  ASSERT_TRUE(board->DebugHalted());
  EZUSB::HoldCpu();
  EZUSB::RunCpu();
  EXPECT_FALSE(board->DebugHalted());
  EXPECT_EQ(cpu.pc, 0x0000);
  EZUSB::ReadRamByte(0);
  EXPECT_TRUE(board->DebugHalted());
  EXPECT_EQ(cpu.pc, 0x0002) << "run from 0 to the breakpoint again";
}
