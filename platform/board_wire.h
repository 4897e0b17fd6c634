// What travels between the programs and the board process (board/), which
// holds the user's one simulated EZ-USB board, second I/O board and
// thermometer. One Unix-domain socket per user, one connection per device a
// program opens.
//
// Every message is a frame: a 32-bit length (little-endian, 1..kMaxFrame),
// then that many bytes, the first of which is its kind. A connection begins
// with Hello, which names the protocol version and the device; then each
// request gets exactly one reply, in order. The EZ-USB board is reached at
// the bus's level (set-up packets, bulk transfers: what a USB host sends), the
// two others at the level of their device-control codes.
//
// Both sides check every length against the bytes actually there before using
// it: a frame that is too long, too short or malformed gives nothing here, and
// the board process then closes that connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace usblab::board_wire {

constexpr std::uint16_t kVersion = 4;
// The largest frame: a 64 KiB control transfer or device request and its headers.
constexpr std::size_t kMaxFrame = 160 * 1024;
// The largest data a request carries or asks for (a bulk transfer, an output buffer).
constexpr std::uint32_t kMaxData = 128 * 1024;

enum class Device : std::uint8_t { EzUsb = 0, IoBoard = 1, Thermometer = 2, Control = 3, Debugger = 4 };

enum class Kind : std::uint8_t {
  Hello = 1,
  // 2 is not used: a driver request's start rides on its first transfer (`begins`)
  Control = 3,        // EZ-USB: one control transfer
  Bulk = 4,           // EZ-USB: one bulk transfer
  AlternateSetting = 5,
  Open = 6,  // the other devices: the Win32-style calls on a handle
  Ioctl = 7,
  Close = 8,
  Cancel = 9,
  Status = 10,  // Control: the board process's state, as text
  Reset = 11,   // Control: unplug the EZ-USB board and plug it in again
  Stop = 12,    // Control: save and end the board process
  Press = 13,   // Control: press the push-button on INT0# (value 0) or INT1# (1)
  BusReset = 14,  // EZ-USB: a reset on the bus (the host's port reset)
  Release = 15,   // EZ-USB: this program's job is over; value 1 when it was displaced (board/hold.h)
  // Debugger (board/debugger.h), one session at a time: `value` an address,
  // `index` a memory space's letter, `length` a count, `flags` as each says.
  DebugHalt = 16,
  DebugRun = 17,
  DebugStep = 18,   // `flags` instructions (at least one)
  DebugBreak = 19,  // at `value`: flags 1 set, 0 clear, 2 clear every one
  DebugRead = 20,
  DebugWrite = 21,
  DebugState = 22,  // the 8051's state and registers, as text
  // Control, for the board window: what it draws, as "key value" lines
  // (`data` names what: nothing for the whole board, "eeprom 0xA0" for an
  // EEPROM's bytes, "cpu" for the 8051's registers); and a change of the
  // running boards, a "key = value" line in `data`; at most kMaxTouch bytes
  // either way, a touch refused answered with why not.
  Look = 23,
  Touch = 24,
  // Control: this connection watches the board. Its reply is a look; then
  // the board process sends a look (a reply of kind Look) as the boards
  // change, at most every kWatchMs, in wake-ups it has anyway: a board that
  // stands still costs the watcher nothing.
  Watch = 25,
};
constexpr int kWatchMs = 100;
constexpr std::size_t kMaxTouch = 1024;

// A debugger request's kind.
constexpr bool IsDebugKind(Kind k) { return k >= Kind::DebugHalt && k <= Kind::DebugState; }

struct Request {
  Kind kind = Kind::Hello;
  // Hello
  std::uint16_t version = 0;
  Device device = Device::EzUsb;
  bool tracing = false;  // send back the trace lines the requests cause
  // Control (setup) and Bulk (endpoint, length); `begins`: a driver request
  // begins with this transfer, and the board first catches up with the host
  bool begins = false;
  std::uint8_t requestType = 0, request = 0;
  std::uint16_t value = 0, index = 0, length = 0;
  std::uint8_t endpoint = 0;
  std::uint32_t bulkLength = 0;
  bool poll = false;  // Bulk: one look at the endpoint instead of waiting for the firmware
  // Open, Ioctl, Close, Cancel
  std::uint32_t handle = 0, access = 0, flags = 0, code = 0, outCap = 0;
  bool overlapped = false;
  // Control OUT, Bulk OUT: the bytes sent; Ioctl: the input bytes
  std::vector<std::uint8_t> data;
};

struct TraceLine {
  std::string op, fields;
};

struct Reply {
  Kind kind = Kind::Hello;
  std::uint32_t error = 0;  // a Win32 error number, 0 for success
  std::uint32_t value = 0;  // bytes moved or returned, the alternate setting, the version
  std::vector<std::uint8_t> data;        // bytes read, the output bytes, Status's text
  std::vector<std::uint8_t> completion;  // Ioctl: the output bytes of the request this handle left pending
  bool completed = false;                // whether that request completed now
  std::uint8_t alternate = 0;  // EZ-USB: interface 0's alternate setting after the request
  std::uint32_t serviceMicros = 0;  // how long the board process took to serve it
  std::vector<TraceLine> trace;
};

// One frame's bytes (after the length) to a request or a reply, and back.
std::vector<std::uint8_t> Encode(const Request& request);
std::vector<std::uint8_t> Encode(const Reply& reply);
std::optional<Request> ParseRequest(const std::uint8_t* bytes, std::size_t size);
std::optional<Reply> ParseReply(const std::uint8_t* bytes, std::size_t size);

// The frame's length prefix in front of the bytes.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body);
// Reads the length prefix at `bytes` (at least 4 bytes); nothing for 0 or above kMaxFrame.
std::optional<std::size_t> FrameLength(const std::uint8_t* bytes);

// Sends or receives one whole frame on a connected socket (blocking; a
// receive gives up after `timeoutMs`). False when the peer is gone, the
// frame is malformed, or the time ran out. A receive may first look for the
// bytes for `spinMicros` without sleeping: an answer that comes that soon
// then costs no wake-up, which from another CPU can take longer than the
// request itself.
bool SendFrame(int fd, const std::vector<std::uint8_t>& body);
bool ReceiveFrame(int fd, std::vector<std::uint8_t>& body, int timeoutMs, int spinMicros = 0);

// The folder of the board process's socket, lock and log:
// $XDG_RUNTIME_DIR/usblab, or /tmp/usblab-<uid> where that is not set.
std::filesystem::path SocketFolder();
constexpr const char* kSocketName = "board.sock";
constexpr const char* kLockName = "board.lock";
constexpr const char* kLogName = "board.log";

// Why a socket cannot be made in `folder` (its path is longer than a Unix
// socket's address holds); empty when it can.
std::string SocketPathProblem(const std::filesystem::path& folder);

// Makes the folder where needed (mode 0700) and checks that it is the user's
// own and no one else may enter it (a looser mode of the user's own folder is
// narrowed). Empty when usable, else why not.
std::string PrepareFolder(const std::filesystem::path& folder);

}  // namespace usblab::board_wire
