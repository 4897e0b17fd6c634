// Who holds the shared 8051 for a job, request by request.
#include <gtest/gtest.h>

#include "board/hold.h"
#include "contract/ezusb_regs.h"

namespace {

namespace wire = usblab::board_wire;

wire::Request Write(std::uint16_t address, std::vector<std::uint8_t> data) {
  wire::Request r;
  r.kind = wire::Kind::Control;
  r.requestType = 0x40;
  r.request = 0xA0;
  r.value = address;
  r.length = static_cast<std::uint16_t>(data.size());
  r.data = std::move(data);
  return r;
}
wire::Request HoldCpu() { return Write(ezusb::CPUCS, {CPUCS_8051RES}); }
wire::Request RunCpu() { return Write(ezusb::CPUCS, {0}); }
wire::Request Read(std::uint16_t address) {
  wire::Request r = Write(address, {});
  r.requestType = 0xC0;
  r.length = 1;
  return r;
}
wire::Request BulkOut() {
  wire::Request r;
  r.kind = wire::Kind::Bulk;
  r.endpoint = 0x02;
  return r;
}

TEST(Hold, WhatEachRequestDoesWhileAnotherProgramsJobHoldsThe8051) {
  const std::uint64_t lease = board::Hold::kLeaseMicros;
  struct Case {
    const char* what;
    wire::Request request;
    std::uint64_t after;  // since the holder's last request
    bool admitted;
  } cases[] = {
      {"another's RAM write waits", Write(0x0200, {1}), 0, false},
      {"another's CPU hold waits", HoldCpu(), lease - 1, false},
      {"another's CPU release waits", RunCpu(), 10, false},
      {"a download over CPUCS waits", Write(ezusb::CPUCS - 1, {0, 0}), 10, false},
      {"another's read is served", Read(0x0200), 10, true},
      {"a bulk transfer is the firmware's, served", BulkOut(), 10, true},
      {"after the lease the write goes in", Write(0x0200, {1}), lease, true},
  };
  for (const auto& c : cases) {
    board::Hold hold;
    board::Holding a, b;
    ASSERT_TRUE(hold.Admit(a, HoldCpu(), 1000));
    EXPECT_EQ(hold.Admit(b, c.request, 1000 + c.after), c.admitted) << c.what;
    // A holder that fell silent hears at its job's end that it was displaced.
    EXPECT_EQ(hold.Release(a), c.admitted && board::Hold::WritesChip(c.request)) << c.what;
  }
}

TEST(Hold, TheHoldEndsWithTheJobOrTheConnectionAndPassesToTheNextHolder) {
  board::Hold hold;
  board::Holding a, b;
  EXPECT_TRUE(hold.Admit(a, Write(0x0200, {1}), 0));  // a write takes no hold
  EXPECT_EQ(hold.Holder(), nullptr);
  EXPECT_TRUE(hold.Admit(a, HoldCpu(), 0));
  EXPECT_TRUE(hold.Admit(a, RunCpu(), 1));  // its own job goes on, the hold with it
  EXPECT_TRUE(hold.Admit(a, Write(0x0200, {1}), board::Hold::kLeaseMicros));
  EXPECT_FALSE(hold.Admit(b, HoldCpu(), board::Hold::kLeaseMicros + 10));  // the write renewed it
  EXPECT_FALSE(hold.Release(a));
  EXPECT_TRUE(hold.Admit(b, HoldCpu(), board::Hold::kLeaseMicros + 20));
  EXPECT_EQ(hold.Holder(), &b);
  EXPECT_FALSE(hold.Admit(a, Write(0x0200, {2}), board::Hold::kLeaseMicros + 30));
  hold.Left(b);
  EXPECT_TRUE(hold.Admit(a, Write(0x0200, {2}), board::Hold::kLeaseMicros + 40));
  EXPECT_FALSE(hold.Release(b));
  // A holder that only reads and polls its pipes after loading (a USB program
  // after fxload) lets the next job in once its lease is over.
  EXPECT_TRUE(hold.Admit(a, HoldCpu(), 100'000'000));
  EXPECT_TRUE(hold.Admit(a, BulkOut(), 100'000'000 + board::Hold::kLeaseMicros - 1));
  EXPECT_TRUE(hold.Admit(a, Read(0), 100'000'000 + board::Hold::kLeaseMicros - 1));
  EXPECT_TRUE(hold.Admit(b, HoldCpu(), 100'000'000 + board::Hold::kLeaseMicros));
}

}  // namespace
