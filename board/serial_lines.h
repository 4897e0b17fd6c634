// The EZ-USB board's two serial ports as pseudo-terminals, so that any
// terminal program (picocom, screen, minicom, cat) talks to the firmware's
// UART as it would through a serial cable.
//
// Each port gets a pseudo-terminal while the board process runs; its slave's
// path changes from run to run, so the folder holds a link to it under a
// name that does not: serial0 and serial1 (`./usblab board status` prints
// both). The line is raw: bytes pass unchanged both ways (the terminal
// program sets its own modes on its side).
//
// While a terminal has a line open, board time keeps pace with real time, so
// that the firmware's bytes come out at the simulated baud rate's pace and
// what is typed reaches the port the same way; with nobody listening, board
// time moves only with the programs' requests, and what a port sends is lost,
// as on a cable with nothing at its end. Bytes typed wait in the terminal
// until the line takes them, one frame at a time.
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/board/ezusb_board.h"

namespace board {

class SerialLines {
 public:
  static constexpr int kLines = 2;
  // How often board time catches up with real time while a terminal listens.
  static constexpr int kPaceMs = 5;
  // How often the lines look for a terminal that opened one while nobody listens.
  static constexpr int kLookMs = 100;

  explicit SerialLines(const std::filesystem::path& folder);
  ~SerialLines();
  SerialLines(const SerialLines&) = delete;
  SerialLines& operator=(const SerialLines&) = delete;

  // Connects the lines to `board`'s ports (again after a power cycle).
  void Attach(sim::EzUsbBoard& board);
  void Detach(sim::EzUsbBoard& board);
  // Adds the descriptors the loop waits on (a line with a listener: for
  // input while its port has room for more, for output while some waits),
  // and returns the longest the loop may wait, in ms.
  int Poll(sim::EzUsbBoard& board, std::vector<pollfd>& polled);
  // After the wait: takes what terminals typed, lets board time follow real
  // time while someone listens, and writes out what the ports sent.
  void Service(sim::EzUsbBoard& board, const std::vector<pollfd>& polled);
  // Whether a terminal has a line open (as of the last Poll).
  bool Listening() const {
    for (const Line& line : lines_)
      if (line.listening) return true;
    return false;
  }
  // Lines of "serial N: PATH (-> /dev/pts/M)".
  std::string Describe() const;
  static std::filesystem::path LinkPath(const std::filesystem::path& folder, int n) {
    return folder / ("serial" + std::to_string(n));
  }

 private:
  struct Line {
    int master = -1;
    std::string slave;               // /dev/pts/N
    std::filesystem::path link;
    std::vector<std::uint8_t> out;   // sent by the port, not yet written to the terminal
    bool listening = false;
    std::size_t polledAt = 0;        // index in the loop's poll list, 0: not polled
  };
  bool Listening(Line& line);

  std::array<Line, kLines> lines_;
};

}  // namespace board
