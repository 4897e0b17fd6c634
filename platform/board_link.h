// The programs' side of the board process (board/): the user's one simulated
// EZ-USB board, second I/O board and thermometer live there, shared by every
// program as boards on the desk are. The first program that opens one of them
// starts the process; its socket is in board_wire::SocketFolder().
//
// A board process that is gone (killed, stopped) is an unplugged board: the
// requests on the handles opened before fail with 55 (ERROR_DEV_NOT_EXIST),
// and the next open starts a new one.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/board_wire.h"
#include "platform/device.h"
#include "platform/ezusb_driver.h"

namespace usblab {

// Connects to the board process listening in `folder`: the socket, or -1
// with `why` set when none answers there.
int ConnectToBoard(const std::filesystem::path& folder, std::string& why);

// Greets the board process on a connected socket as a program of `device`:
// true when it took the greeting; false with `why` (what it said, or that it
// did not answer within `timeoutMs`).
bool GreetBoard(int fd, board_wire::Device device, bool tracing, std::string& why, int timeoutMs = 5000);

// The libraries of an LD_PRELOAD list (separated by colons or blanks) that
// are umockdev's preload library (`umockdev` true) or that are not, joined by colons.
std::string PreloadLibraries(const std::string& list, bool umockdev);

// Starts the board process (`program serve`, detached from this one) and
// waits until it, or one another program started meanwhile, listens in
// `folder`. False with `why` set when it could not start.
bool StartBoard(const std::filesystem::path& program, const std::filesystem::path& folder,
                std::string& why);

// One connection to the board process, for one device.
class BoardLink {
 public:
  // `program` is the board process's program, started when none answers.
  BoardLink(board_wire::Device device, std::filesystem::path program,
            std::filesystem::path folder = board_wire::SocketFolder());
  ~BoardLink();
  BoardLink(const BoardLink&) = delete;
  BoardLink& operator=(const BoardLink&) = delete;

  // Connected already, or connects now (starting the board process when none
  // answers): 0, or 2 (ERROR_FILE_NOT_FOUND) when no board process can be reached.
  DWORD Connect();
  bool Connected() const { return fd_ >= 0; }
  // Counts up at each new connection.
  unsigned Connection() const { return connection_; }
  // One request and its reply: 0, or 55 when the board process is gone or
  // answers out of turn (the connection is then dropped). The trace lines
  // that come back go into this program's trace.
  DWORD Call(const board_wire::Request& request, board_wire::Reply& reply);

 private:
  void Drop();
  board_wire::Device device_;
  std::filesystem::path program_, folder_;
  int fd_ = -1;
  unsigned connection_ = 0;
  bool toldGone_ = false;
  bool lastQuick_ = false;  // the board process served the last request quickly
  std::chrono::steady_clock::time_point lastReply_{};
  unsigned inRun_ = 0;  // requests sent soon after the reply before them, in a row (up to kRunSpins)
};

// A job on the shared EZ-USB board: the requests of one of a tool's handlers
// (a click, a tick, a sweep). The board process lets one program's job hold
// the 8051 at a time (board/hold.h): another program's writes to the chip
// meanwhile are refused with ERROR_BUSY. In a handler (a wait hook or a held
// hook is set, see clock.h) such a write waits for the job to end, up to
// kHeldWaitMs, the windows repainting; in a timer's tick or a program without
// windows it fails at once, as on a busy device.
constexpr int kHeldWaitMs = 300'000;  // longer than the longest EEPROM job
enum class JobOutcome {
  Done,       // every request reached the chip, in one piece
  Refused,    // a write was refused: another program's job held the 8051 too long
  Displaced,  // this job fell silent, and another program's writes went between its requests
};
// Ends this program's job on every shared board it wrote to, now: the board
// process hears the job is over and says whether it was displaced.
JobOutcome EndBoardJob();

// The EZ-USB board in the board process, as the driver's port to the bus.
class BoardProcessPort : public UsbPort {
 public:
  explicit BoardProcessPort(std::filesystem::path program,
                            std::filesystem::path folder = board_wire::SocketFolder());
  ~BoardProcessPort() override;
  DWORD Connect() override { return link_.Connect(); }
  bool Connected() const override { return link_.Connected(); }
  unsigned Connection() const override { return link_.Connection(); }
  // Goes with the transfer that follows, which saves a round trip.
  void RequestBegins() override { begins_ = true; }
  DWORD Control(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) override;
  DWORD Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) override;
  DWORD BulkPoll(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) override;
  DWORD BusReset() override;
  // The board's, as the last reply on this connection gave it.
  std::uint8_t AlternateSetting() const override;
  // Asks the chip's core, not the board's firmware, with board time catching up.
  DWORD Ping() override;
  // Tells the board process this program's job is over (EndBoardJob).
  JobOutcome EndJob();

 private:
  DWORD Call(board_wire::Request& request, board_wire::Reply& reply) const;
  // A write another program's job held off: waits for it where the caller may.
  DWORD CallWhenHeld(board_wire::Request& request, board_wire::Reply& reply);
  DWORD BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved, bool poll);
  mutable BoardLink link_;
  mutable bool begins_ = false;
  mutable std::optional<std::uint8_t> alternate_;
  mutable unsigned alternateOf_ = 0;  // the connection it was learnt on
  bool wrote_ = false;    // this job wrote to the chip
  bool refused_ = false;  // this job had a write refused
};

// The second I/O board or the thermometer in the board process: the calls on
// each handle passed on as they are. A request the device leaves pending
// (997) completes, into the caller's buffer, when its reply says so.
class BoardProcessDevice : public DeviceBackend {
 public:
  BoardProcessDevice(board_wire::Device device, std::filesystem::path program,
                     std::filesystem::path folder = board_wire::SocketFolder())
      : link_(device, std::move(program), std::move(folder)) {}
  DWORD Open(HANDLE handle, DWORD access, DWORD flags) override;
  DWORD Ioctl(const DeviceRequest& request, DWORD& returned) override;
  void Close(HANDLE handle) override;
  void Cancel(HANDLE handle) override;

 private:
  struct Pending {
    std::uint8_t* out;
    DWORD cap;
  };
  struct Opened {
    unsigned connection;
    bool pending = false;
    Pending buffer{};
  };
  // The handle, when it was opened on the connection that is live now.
  Opened* Live(HANDLE handle);

  BoardLink link_;
  std::map<HANDLE, Opened> opened_;
};

}  // namespace usblab
