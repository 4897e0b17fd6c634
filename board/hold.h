// Who holds the shared 8051 for a job. Every program shares the one board, and
// a tool's job is many requests long (an EEPROM byte is five: address cells,
// data cell, run, hold), so another program's writes landing in between would
// spoil it. A program that holds the 8051 in reset (CPUCS's 8051RES) holds it
// for its job: until it says the job is over (Release), its connection ends,
// or it has written nothing to the chip for kLease. Meanwhile another program's writes to the
// chip's memory and CPU control through the firmware-load request are refused
// with ERROR_BUSY, unserved; its reads are served (they change nothing), and so
// are bulk transfers and everything the firmware itself answers: a live tool's
// image running on is another's to replace, as on a desk.
//
// A holder that fell silent for longer than kLease loses the hold to the next
// program that writes, and is told at its Release that its job was displaced.
#pragma once

#include <cstdint>

#include "platform/board_wire.h"

namespace board {

// What the hold knows of one connection.
struct Holding {
  bool displaced = false;  // lost the hold to another program since its last Release
};

class Hold {
 public:
  static constexpr std::uint64_t kLeaseMicros = 2'000'000;

  // Whether `request` of `who` may be served at `nowMicros`: false for a write
  // of another program while one holds the 8051. Serving it may make `who`
  // the holder.
  bool Admit(Holding& who, const usblab::board_wire::Request& request, std::uint64_t nowMicros);
  // `who` says its job is over: whether it was displaced meanwhile (then
  // forgotten).
  bool Release(Holding& who);
  // `who`'s connection ended.
  void Left(const Holding& who);
  const Holding* Holder() const { return holder_; }

  // A control transfer that writes the chip's memory or CPU control (the
  // firmware-load request, host to device), and whether it sets 8051RES.
  static bool WritesChip(const usblab::board_wire::Request& request);
  static bool HoldsCpu(const usblab::board_wire::Request& request);

 private:
  Holding* holder_ = nullptr;
  std::uint64_t lastMicros_ = 0;  // the holder's last request
};

}  // namespace board
