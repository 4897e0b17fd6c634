// The board process: the user's one simulated EZ-USB board, second I/O board
// and thermometer, served to every program of the user's over a Unix-domain
// socket (platform/board_wire.h), and its commands status, reset and stop.
//
// - One board process per user: the folder (board_wire::SocketFolder) is the
//   user's own with mode 0700, the socket 0600, and a connection from another
//   user's process (its SO_PEERCRED uid) is refused. A lock file makes sure
//   one process serves; a socket left by a killed one is replaced.
// - Requests are served one at a time, whole, in the order they arrive. A
//   malformed or oversized message closes that connection and nothing else;
//   a program that dies mid-request leaves the boards as the request left them.
// - What the boards remember (the EEPROMs' contents) is written at most a
//   second after it changed, at a terminating signal (SIGTERM, SIGINT,
//   SIGHUP) and at the end.
// - The EZ-USB board's serial ports are pseudo-terminals (board/serial_lines.h),
//   linked as serial0 and serial1 in the folder.
// - It ends by itself after `idleSeconds` with no connection and no terminal
//   on a serial line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace board {

// How long the board process lives on with no program connected.
constexpr int kIdleSeconds = 30 * 60;

struct ServeOptions {
  std::filesystem::path folder;  // the socket, the lock and the log
  uid_t allowedUid = 0;          // the only user whose programs are served
  int readyFd = -1;      // gets one byte once this process, or another one, listens
  int idleSeconds = kIdleSeconds;
  bool logToFile = true;  // stderr goes to the folder's board.log
  // Called before each reply goes out, with the number of replies sent
  // before it (tests end the process there).
  std::function<void(std::uint64_t)> beforeReply;
};

// Runs the board process until it is stopped, idle, or signalled; the exit status.
int Serve(const ServeOptions& options);

// `./usblab board status | reset | stop | press int0|int1`: prints what it
// did, and returns the exit status (2 for an unknown command). A board process
// that is not running is no error.
int Command(const std::string& name, const std::filesystem::path& folder, const std::string& what = "");

}  // namespace board
