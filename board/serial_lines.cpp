#include "board/serial_lines.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "sim/chip/serial_port.h"

namespace board {

SerialLines::SerialLines(const std::filesystem::path& folder) {
  for (int n = 0; n < kLines; ++n) {
    Line& line = lines_[static_cast<std::size_t>(n)];
    line.link = LinkPath(folder, n);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    if (!name) {
      std::fprintf(stderr, "usblab-board: no pseudo-terminal for serial %d: %s\n", n, std::strerror(errno));
      if (master >= 0) ::close(master);
      continue;
    }
    line.master = master;
    line.slave = name;
    // Raw both ways, and once opened and closed, so that the master reports a
    // hang-up whenever no terminal has the slave open.
    termios modes{};
    if (::tcgetattr(master, &modes) == 0) {
      ::cfmakeraw(&modes);
      ::tcsetattr(master, TCSANOW, &modes);
    }
    if (const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); slave >= 0) ::close(slave);
    std::error_code ec;
    std::filesystem::remove(line.link, ec);
    std::filesystem::create_symlink(line.slave, line.link, ec);
    if (ec)
      std::fprintf(stderr, "usblab-board: cannot link %s: %s\n", line.link.c_str(), ec.message().c_str());
  }
}

SerialLines::~SerialLines() {
  for (Line& line : lines_) {
    if (line.master < 0) continue;
    std::error_code ec;
    // Only the link to this process's own terminal: a newer process may have made its own.
    if (std::filesystem::read_symlink(line.link, ec) == line.slave) std::filesystem::remove(line.link, ec);
    ::close(line.master);
  }
}

void SerialLines::Attach(sim::EzUsbBoard& board) {
  for (int n = 0; n < kLines; ++n) {
    Line& line = lines_[static_cast<std::size_t>(n)];
    board.Serial(n).SetSink([this, &line](std::uint8_t byte) {
      // Nobody listening: the byte goes nowhere. (A terminal may have opened
      // the line since the loop last looked.) A terminal that reads nothing
      // for a long time loses the oldest bytes beyond 64 KiB.
      if (!line.listening && !Listening(line)) return;
      if (line.out.size() >= 64 * 1024) line.out.erase(line.out.begin(), line.out.begin() + 4096);
      line.out.push_back(byte);
    });
  }
}

void SerialLines::Detach(sim::EzUsbBoard& board) {
  for (int n = 0; n < kLines; ++n) board.Serial(n).SetSink({});
}

bool SerialLines::Listening(Line& line) {
  pollfd p{line.master, 0, 0};
  line.listening = ::poll(&p, 1, 0) == 1 ? !(p.revents & POLLHUP) : true;
  if (!line.listening) line.out.clear();
  return line.listening;
}

int SerialLines::Poll(sim::EzUsbBoard& board, std::vector<pollfd>& polled) {
  int wait = -1;
  for (int n = 0; n < kLines; ++n) {
    Line& line = lines_[static_cast<std::size_t>(n)];
    line.polledAt = 0;
    if (line.master < 0) continue;
    if (!Listening(line)) {
      wait = wait < 0 ? kLookMs : std::min(wait, kLookMs);
      continue;
    }
    wait = kPaceMs;
    line.polledAt = polled.size();
    // A full line takes nothing more until it has passed a byte on: no POLLIN
    // then, or the loop would spin on input it leaves waiting.
    const short input = board.Serial(n).LineFull() ? 0 : POLLIN;
    polled.push_back({line.master, static_cast<short>(input | (line.out.empty() ? 0 : POLLOUT)), 0});
  }
  return wait;
}

void SerialLines::Service(sim::EzUsbBoard& board, const std::vector<pollfd>& polled) {
  bool anyone = false;
  for (int n = 0; n < kLines; ++n) {
    Line& line = lines_[static_cast<std::size_t>(n)];
    if (!line.polledAt || !line.listening) continue;
    anyone = true;
    sim::SerialPort& port = board.Serial(n);
    if (polled[line.polledAt].revents & POLLIN) {
      // As much as the line has room for, in one read; the rest waits in the terminal.
      std::uint8_t typed[sim::SerialPort::kLineBytes];
      const ssize_t n = ::read(line.master, typed, port.LineRoom());
      for (ssize_t i = 0; i < n; ++i) port.Offer(typed[i], board.Now());
    }
  }
  if (anyone) board.FollowClock(usblab::NowMicros());
  for (Line& line : lines_) {
    while (!line.out.empty() && line.master >= 0) {
      const ssize_t wrote = ::write(line.master, line.out.data(), line.out.size());
      if (wrote <= 0) break;  // the terminal's buffer is full: later
      line.out.erase(line.out.begin(), line.out.begin() + wrote);
    }
  }
}

std::string SerialLines::Describe() const {
  std::string text;
  for (int n = 0; n < kLines; ++n) {
    const Line& line = lines_[static_cast<std::size_t>(n)];
    if (line.master < 0) {
      text += "serial " + std::to_string(n) + ": none (no pseudo-terminal)\n";
      continue;
    }
    text += "serial " + std::to_string(n) + ": " + line.link.string() + " (-> " + line.slave + ")" +
            (line.listening ? ", a terminal listens" : "") + "\n";
  }
  return text;
}

}  // namespace board
