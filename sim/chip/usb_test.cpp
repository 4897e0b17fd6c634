// The chip's USB control and interrupt registers against the manual's tables
// (TRM 5.5-5.9, 7.3, 9, 12.11-12.12), and the boot load from the board's EEPROM.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "contract/ezusb_regs.h"
#include "sim/board/ezusb_board.h"
#include "sim/board/state_file.h"
#include "sim/chip/bulk_endpoints.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/chip/usb_control.h"
#include "sim/testing/sim_board.h"

namespace {

struct Raised {
  std::vector<std::uint8_t> usb;
  int in0 = 0, out0 = 0, plugs = 0, unplugs = 0;
};

sim::UsbControl MakeControl(Raised& r) {
  return sim::UsbControl({[&r](std::uint8_t bit) { r.usb.push_back(bit); },
                          [&r](bool in) { ++(in ? r.in0 : r.out0); },
                          [&r](bool plugged, sim::Cycles) { ++(plugged ? r.plugs : r.unplugs); }});
}

TEST(UsbControl, PowerUpValuesAreTheManuals) {
  Raised r;
  auto usb = MakeControl(r);
  usb.Reset();
  const struct {
    std::uint16_t address;
    std::uint8_t value;
  } cases[] = {
      {ezusb::USBCS, USBCS_DISCOE},  // connected, the core answering
      {ezusb::IN07VAL, 0x57},        // IN 0, 1, 2, 4, 6
      {ezusb::OUT07VAL, 0x55},       // OUT 0, 2, 4, 6
      {ezusb::EP0CS, 0x00},
      {ezusb::FNADDR, 0x00},
      {ezusb::USBFRAMEL, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(usb.Read(c.address, 0), c.value) << std::hex << c.address;
  EXPECT_TRUE(usb.Plugged());
  EXPECT_FALSE(usb.Renumerated());
  for (std::uint8_t ep : {0x80, 0x81, 0x82, 0x84, 0x86, 0x00, 0x02, 0x04, 0x06}) EXPECT_TRUE(usb.Valid(ep)) << +ep;
  for (std::uint8_t ep : {0x83, 0x85, 0x87, 0x01, 0x03, 0x05, 0x07}) EXPECT_FALSE(usb.Valid(ep)) << +ep;
}

// A SETUP's way through EP0CS, as the firmware sees it.
TEST(UsbControl, EndpointZeroFollowsEp0csAndTheSetupData) {
  Raised r;
  auto usb = MakeControl(r);
  const std::uint8_t setup[8] = {0xC0, 0x01, 0x34, 0x12, 0, 0, 2, 0};
  usb.Write(ezusb::EP0CS, EP0CS_EP0STALL, 0);
  usb.HostSetup(setup);
  EXPECT_EQ(r.usb, (std::vector<std::uint8_t>{USBIRQ_SUTOK, USBIRQ_SUDAV}));
  EXPECT_EQ(usb.Read(ezusb::EP0CS, 0), EP0CS_HSNAK) << "a SETUP clears the stall and holds the status stage";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(usb.Read(static_cast<std::uint16_t>(EZUSB_SETUPDAT + i), 0), setup[i]);
  usb.Write(EZUSB_SETUPDAT, 0x55, 0);
  EXPECT_EQ(usb.Read(EZUSB_SETUPDAT, 0), 0xC0) << "SETUPDAT is read only";

  usb.Write(ezusb::IN0BUF, 0xAB, 0);
  usb.Write(ezusb::IN0BC, 2, 0);
  EXPECT_EQ(usb.Read(ezusb::EP0CS, 0), EP0CS_HSNAK | EP0CS_IN0BSY);
  std::uint8_t got[2] = {};
  EXPECT_EQ(usb.HostIn(got, 2), 2u);
  EXPECT_EQ(got[0], 0xAB);
  EXPECT_EQ(r.in0, 1);
  EXPECT_EQ(usb.Read(ezusb::EP0CS, 0), EP0CS_HSNAK);
  usb.Write(ezusb::EP0CS, EP0CS_HSNAK, 0);  // write 1 to clear
  EXPECT_FALSE(usb.StatusHeld());

  usb.Write(ezusb::OUT0BC, 0, 0);  // any write arms OUT0BUF
  EXPECT_EQ(usb.Read(ezusb::EP0CS, 0), EP0CS_OUT0BSY);
  const std::uint8_t data[3] = {1, 2, 3};
  usb.HostOut(data, 3);
  EXPECT_EQ(usb.Read(ezusb::OUT0BC, 0), 3);
  EXPECT_EQ(usb.Read(ezusb::OUT0BUF + 2, 0), 3);
  EXPECT_EQ(r.out0, 1);

  usb.Write(ezusb::SUDPTRH, 0x12, 0);
  EXPECT_FALSE(usb.Descriptor()) << "SUDPTRH alone sends nothing";
  usb.Write(ezusb::SUDPTRL, 0x40, 0);
  EXPECT_EQ(usb.Descriptor(), 0x1240);
}

// USBCS (TRM 5.9): the pull-up is on while DISCOE = 1 and DISCON = 0.
TEST(UsbControl, UsbcsPlugsAndUnplugsTheChip) {
  Raised r;
  auto usb = MakeControl(r);
  const struct {
    std::uint8_t write;
    bool plugged;
  } steps[] = {
      {USBCS_DISCON | USBCS_RENUM, false},  // the manual's disconnect, 0x0A
      {USBCS_DISCOE | USBCS_RENUM, true},   // and reconnect, 0x06
      {USBCS_DISCOE | USBCS_DISCON, false},  // DISCON# driven low
      {0x00, false},                         // DISCON# floating
      {USBCS_DISCOE, true},
  };
  for (const auto& s : steps) {
    usb.Write(ezusb::USBCS, s.write, 0);
    EXPECT_EQ(usb.Plugged(), s.plugged) << std::hex << +s.write;
    EXPECT_EQ(usb.Read(ezusb::USBCS, 0), s.write);
  }
  EXPECT_EQ(usb.Pluggings(), 2u);
  EXPECT_EQ(r.plugs, 2);
  EXPECT_EQ(r.unplugs, 2);
  EXPECT_EQ(std::count(r.usb.begin(), r.usb.end(), USBIRQ_URES), 2) << "the host resets a new device";
  usb.Write(ezusb::IN07VAL, 0x09, 0);
  EXPECT_TRUE(usb.Valid(0x83));
  EXPECT_FALSE(usb.Valid(0x82));
}

// SOF every frame while the host uses the bus; after 2 s with no request the
// host suspends it: no more SOFs, SUSP 3 ms later; a request resumes.
TEST(UsbInterrupts, FramesAndSuspend) {
  int raised = 0;
  sim::BulkEndpoints ep([&] { ++raised; });
  ep.Reset();
  ep.Write(ezusb::USBIEN, USBIRQ_SOF | USBIRQ_SUSP, 0);
  EXPECT_EQ(ep.NextEvent(), sim::kFrameCycles) << "an enabled SOF is an event of the board";
  ep.Advance(sim::kFrameCycles * 5 / 2);
  EXPECT_EQ(ep.Read(ezusb::USBIRQ, sim::kFrameCycles * 5 / 2), USBIRQ_SOF);
  EXPECT_EQ(raised, 1);
  ep.Write(ezusb::USBIRQ, USBIRQ_SOF, 0);
  EXPECT_EQ(ep.NextEvent(), 3 * sim::kFrameCycles);

  const sim::Cycles idle = sim::BulkEndpoints::kIdleCycles, suspend = idle + sim::BulkEndpoints::kSuspendCycles;
  ep.Advance(idle);
  ep.Write(ezusb::USBIRQ, 0xFF, 0);
  ep.Advance(suspend - 1);
  EXPECT_EQ(ep.Read(ezusb::USBIRQ, suspend - 1), 0) << "no SOF once the host stopped them";
  EXPECT_EQ(ep.Read(ezusb::USBIRQ, suspend), USBIRQ_SUSP);
  ep.Write(ezusb::USBIRQ, 0xFF, 0);
  ep.HostActive(suspend + 10);
  EXPECT_EQ(ep.Read(ezusb::USBIRQ, suspend + sim::kFrameCycles + 10), USBIRQ_SOF) << "resumed";
  // A SOF not enabled is no event, but a program polling USBIRQ sees it.
  ep.Write(ezusb::USBIEN, 0, 0);
  EXPECT_EQ(ep.NextEvent(), sim::kNever);
  EXPECT_FALSE(ep.SteadyRead(ezusb::USBIRQ));
}

// The boot load at power-up (TRM 5.5-5.8), from the 24C256 at 0xA0.
class BootLoad : public ::testing::Test {
 protected:
  void Eeprom(const std::vector<std::uint8_t>& first) {
    std::vector<std::uint8_t> bytes(32768, 0xFF);
    std::copy(first.begin(), first.end(), bytes.begin());
    const auto file = sim::StateFile("eeprom-24c256-a0.bin");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 32768);
  }
  static std::uint16_t Vendor(sim::EzUsbBoard& b) {
    std::uint8_t d[18] = {};
    const auto t = sim::ControlTransfer(b, {0x80, 6, 0x0100, 0, 18}, d);
    return t.outcome == sim::Outcome::Done ? static_cast<std::uint16_t>(d[8] | d[9] << 8) : 0;
  }
  sim::testing::StateHome state;
};

TEST_F(BootLoad, NoneB0B2AndDamaged) {
  // B2: mov a,#5Ah; mov dptr,#1000h; movx @dptr,a; sjmp $ at 0, a write to
  // OUTC (lost: the loader reaches no register but CPUCS), then CPUCS = 0.
  const std::vector<std::uint8_t> load = {
      EZUSB_BOOT_LOAD, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00,
      0x00, 0x08, 0x00, 0x00, 0x74, 0x5A, 0x90, 0x10, 0x00, 0xF0, 0x80, 0xFE,
      0x00, 0x01, 0x7F, 0x98, 0xAA,
      EZUSB_BOOT_LAST_RECORD, 0x01, 0x7F, 0x92, 0x00};
  std::vector<std::uint8_t> damaged = load;
  damaged[damaged.size() - 2] = 0x93;  // the last record misses CPUCS

  {
    Eeprom({});
    sim::EzUsbBoard b;
    EXPECT_EQ(Vendor(b), 0x0547) << "erased: the default device";
    EXPECT_EQ(b.Read(ezusb::I2CS) & (I2CS_ID1 | I2CS_ID0), I2CS_ID0) << "an EEPROM at 000";
    EXPECT_TRUE(b.Held());
  }
  {
    Eeprom({EZUSB_BOOT_IDS, 0x09, 0x12, 0x01, 0x00, 0x02, 0x03});
    sim::EzUsbBoard b;
    EXPECT_EQ(Vendor(b), 0x1209);
    std::uint8_t d[18] = {};
    sim::ControlTransfer(b, {0x80, 6, 0x0100, 0, 18}, d);
    EXPECT_EQ(d[10] | d[11] << 8, 0x0001);
    EXPECT_EQ(d[12] | d[13] << 8, 0x0302);
    EXPECT_FALSE(b.Usb().Renumerated()) << "B0: the core still answers";
    EXPECT_TRUE(b.Held());
  }
  {
    Eeprom(load);
    sim::EzUsbBoard b;
    EXPECT_TRUE(b.Usb().Renumerated());
    EXPECT_FALSE(b.Held()) << "the last record released the 8051";
    b.RunFor(100);
    EXPECT_EQ(b.Ram()[0x1000], 0x5A);
    EXPECT_EQ(b.Read(ezusb::OUTC), 0x00);
    // The firmware answers endpoint 0 now; this one never does: the host times out.
    std::uint8_t d[18] = {};
    EXPECT_EQ(sim::ControlTransfer(b, {0x80, 6, 0x0100, 0, 18}, d).outcome, sim::Outcome::TimedOut);
  }
  {
    Eeprom(damaged);
    ::testing::internal::CaptureStderr();
    sim::EzUsbBoard b;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the last record of its B2 image does not write CPUCS"), std::string::npos) << said;
    EXPECT_EQ(Vendor(b), 0x0547);
    EXPECT_FALSE(b.Usb().Renumerated());
    EXPECT_TRUE(b.Held());
    EXPECT_EQ(b.Ram()[0], 0x00) << "nothing of it loaded";
  }
}

}  // namespace

namespace {

// GET_STATUS, SET_FEATURE and CLEAR_FEATURE as the chip's core answers them
// while no firmware has re-enumerated it (TRM 5.6; USB 1.1, 9.4.1, 9.4.5, 9.4.9).
TEST(CoreRequests, StatusAndFeaturesOfDeviceInterfaceAndEndpoints) {
  sim::testing::StateHome state;
  auto board = sim::testing::TestBoard();
  sim::EzUsbBoard& b = *board;
  const auto request = [&](std::uint8_t type, std::uint8_t req, std::uint16_t value, std::uint16_t index,
                           std::uint16_t length, std::uint8_t* data) {
    return sim::ControlTransfer(b, {type, req, value, index, length}, data).outcome;
  };
  const auto status = [&](std::uint8_t recipient, std::uint16_t index) -> int {
    std::uint8_t d[2] = {0xEE, 0xEE};
    if (request(0x80 | recipient, 0, 0, index, 2, d) != sim::Outcome::Done) return -1;  // stalled
    return d[0] | d[1] << 8;
  };
  const struct {
    const char* what;
    std::uint8_t type, request;
    std::uint16_t value, index;
    sim::Outcome outcome;
    int recipient, of, status;  // GET_STATUS of `recipient` `of` afterwards
  } cases[] = {
      {"the device at power-up: bus-powered, no wake-up", 0, 0, 0, 0, sim::Outcome::Done, 0, 0, 0x0000},
      {"SET_FEATURE remote wake-up", 0x00, 3, 1, 0, sim::Outcome::Done, 0, 0, 0x0002},
      {"CLEAR_FEATURE remote wake-up", 0x00, 1, 1, 0, sim::Outcome::Done, 0, 0, 0x0000},
      {"SET_FEATURE test mode (not the core's)", 0x00, 3, 2, 0, sim::Outcome::Stalled, 0, 0, 0x0000},
      {"interface 0", 0, 0, 0, 0, sim::Outcome::Done, 1, 0, 0x0000},
      {"interface 1, which there is not", 0, 0, 0, 0, sim::Outcome::Done, 1, 1, -1},
      {"SET_FEATURE halt of EP2 IN", 0x02, 3, 0, 0x82, sim::Outcome::Done, 2, 0x82, 0x0001},
      {"EP2 OUT is not halted by it", 0, 0, 0, 0, sim::Outcome::Done, 2, 0x02, 0x0000},
      {"CLEAR_FEATURE halt of EP2 IN", 0x02, 1, 0, 0x82, sim::Outcome::Done, 2, 0x82, 0x0000},
      {"endpoint 0 is never halted", 0x02, 1, 0, 0x00, sim::Outcome::Done, 2, 0x80, 0x0000},
      {"an isochronous endpoint is not the core's", 0x02, 3, 0, 0x88, sim::Outcome::Stalled, 2, 0x88, -1},
  };
  for (const auto& c : cases) {
    if (c.type || c.request) {
      EXPECT_EQ(request(c.type, c.request, c.value, c.index, 0, nullptr), c.outcome) << c.what;
    }
    EXPECT_EQ(status(static_cast<std::uint8_t>(c.recipient), c.of), c.status) << c.what;
  }
  // The halt the core set is the endpoint's STL bit: the host's IN is stalled.
  request(0x02, 3, 0, 0x82, 0, nullptr);
  EXPECT_EQ(b.Read(ezusb::IN2CS) & EPCS_STL, EPCS_STL);
  std::uint8_t in[64];
  EXPECT_EQ(sim::BulkPacketIn(b, 2, in, sizeof in).handshake, sim::BulkEndpoints::Handshake::Stall);
}

// The bus side's zero-length packet, its one look without waiting, and a bus reset.
TEST(BusPort, ZeroLengthPacketsPollsAndBusReset) {
  sim::testing::StateHome state;
  auto board = sim::testing::TestBoard();
  sim::BusPort port(board);
  sim::EzUsbBoard& b = *board;
  DWORD moved = 99;
  // OUT2 is armed out of reset: an empty transfer is one packet of no bytes.
  b.Write(ezusb::OUT2BC, 7);  // a count the packet must overwrite
  b.Write(ezusb::OUT2CS, 0);
  EXPECT_EQ(port.Bulk(0x02, nullptr, 0, moved), ERROR_SUCCESS);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(b.Read(ezusb::OUT2BC), 0) << "the packet reached the endpoint";
  EXPECT_EQ(b.Read(ezusb::OUT07IRQ) & 0x04, 0x04);
  // A poll of an endpoint nobody arms answers at once, no board time waited.
  std::uint8_t in[64];
  const auto before = b.Micros();
  EXPECT_EQ(port.BulkPoll(0x82, in, sizeof in, moved), ERROR_SEM_TIMEOUT);
  EXPECT_LT(b.Micros() - before, 1000u);
  b.Write(ezusb::IN2BC, 0);  // an empty packet armed
  EXPECT_EQ(port.BulkPoll(0x82, in, sizeof in, moved), ERROR_SUCCESS);
  EXPECT_EQ(moved, 0u);
  // A bus reset: URES for the firmware, setting 0 again.
  b.alternateSetting = 1;
  b.Write(ezusb::USBIRQ, 0xFF);  // clear what is pending
  EXPECT_EQ(port.BusReset(), ERROR_SUCCESS);
  EXPECT_EQ(b.Read(ezusb::USBIRQ) & USBIRQ_URES, USBIRQ_URES);
  EXPECT_EQ(b.alternateSetting, 0);
}

}  // namespace
