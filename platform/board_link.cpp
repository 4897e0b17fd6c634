#include "platform/board_link.h"

#include "platform/ezusb_wire.h"
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"

namespace usblab {
namespace {

using board_wire::Kind;
using board_wire::Reply;
using board_wire::Request;

// How long a program waits for one reply, and for a new board process to
// listen. The longest request (a bulk transfer the firmware never takes: one
// second of board time) is answered well within it.
constexpr int kReplyTimeoutMs = 30'000;
constexpr int kStartTimeoutMs = 10'000;
// In a run of requests (a block read, a loop of them: each sent within
// kRunGap of the last reply, from the kRunSpins-th on) whose last was served
// within kQuickMicros, the answer to the next is looked for without sleeping
// for kSpinMicros first: a quick answer then costs no wake-up, which from
// another CPU can take longer than the request itself. A slow one (the 8051
// ran meanwhile) is waited for asleep, and so are the few requests of a
// panel's tick: the spin would be most of their cost, and nobody waits on
// them.
// How long a program tries to connect to a board process whose queue is full.
constexpr int kConnectTimeoutMs = 2000;
constexpr std::uint32_t kQuickMicros = 15;
constexpr int kSpinMicros = 30;
constexpr auto kRunGap = std::chrono::microseconds(200);
constexpr unsigned kRunSpins = 3;

// A reason the board cannot be reached, on stderr once per program: a job
// of many requests would otherwise say it at each.
void TellOnce(const std::string& line) {
  static std::mutex mutex;
  static std::set<std::string> told;
  std::lock_guard lock(mutex);
  if (told.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

// What the board process said while it started (board.conf's warnings), for
// the user of the program that started it: its log holds those lines before
// its first line of its own ("usblab-board: pid ...").
void TellStartWarnings(const std::filesystem::path& log) {
  std::string text, why;
  if (!ReadRegularFile(log.string(), 64 * 1024, text, why)) return;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line still being written
    const std::string_view line(text.data() + at, end - at);
    if (line.rfind("usblab-board: pid ", 0) == 0) break;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    at = end + 1;
  }
}

}  // namespace

int ConnectToBoard(const std::filesystem::path& folder, std::string& why) {
  if (const auto problem = board_wire::PrepareFolder(folder); !problem.empty()) {
    why = problem;
    return -1;
  }
  const auto path = folder / board_wire::kSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (why = board_wire::SocketPathProblem(folder); !why.empty()) return -1;
  std::strcpy(address.sun_path, path.c_str());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    why = "no board process listens at " + path.string();
    return -1;
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
    why = path.string() + " is not a socket of this user's";
    return -1;
  }
  if ((st.st_mode & 077) != 0) ::chmod(path.c_str(), 0600);  // ours, but left open to others
  // Connected without waiting: a board process that takes no connections
  // (its queue full) makes the connect fail at once with EAGAIN, tried again
  // for a while, never a window frozen in connect.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = std::string("cannot make a socket: ") + std::strerror(errno);
    return -1;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  int result;
  while ((result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
         (errno == EAGAIN || errno == EINTR) && std::chrono::steady_clock::now() < until)
    ::usleep(10'000);
  if (result != 0) {
    why = errno == EAGAIN ? "the board process at " + path.string() +
                                " is busy: it takes no more connections (too many programs connected)"
                          : "no board process listens at " + path.string() + " (" + std::strerror(errno) + ")";
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // the requests wait with time-outs of their own
  return fd;
}

std::string PreloadLibraries(const std::string& list, bool umockdev) {
  std::string kept;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = list.find_first_of(": ", at);
    if (end == std::string::npos) end = list.size();
    const std::string library = list.substr(at, end - at);
    if (!library.empty() && (library.find("umockdev") != std::string::npos) == umockdev)
      kept += (kept.empty() ? "" : ":") + library;
    at = end + 1;
  }
  return kept;
}

bool StartBoard(const std::filesystem::path& program, const std::filesystem::path& folder,
                std::string& why) {
  if (const auto problem = board_wire::PrepareFolder(folder); !problem.empty()) {
    why = problem;
    return false;
  }
  if (why = board_wire::SocketPathProblem(folder); !why.empty()) return false;
  if (::access(program.c_str(), X_OK) != 0) {
    why = "the board program " + program.string() + " is missing (build the kit)";
    return false;
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  // The child gives the write end to the board process as fd 3. Moved clear
  // of 0..3 first: a write end that is 3 already would keep its close-on-exec
  // through dup2, and one that is 0 or 1 would be overwritten by /dev/null.
  if (const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 10); moved >= 0) {
    ::close(ready[1]);
    ready[1] = moved;
  } else {
    why = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(ready[0]);
    ::close(ready[1]);
    return false;
  }
  // Everything the child needs is made before the fork: after it, only calls
  // that are safe in a child of a threaded program. The board process
  // outlives this program and serves every other: it takes none of an
  // emulated USB bus this program may run in (umockdev's preload library).
  const std::string programText = program.string(), folderText = folder.string();
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("UMOCKDEV_DIR=", 0) == 0) continue;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      const std::string kept = PreloadLibraries(entry.substr(11), false);
      if (!kept.empty()) environment.push_back("LD_PRELOAD=" + kept);
      continue;
    }
    environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {programText.c_str(), "serve", "--ready-fd", "3", "--folder",
                        folderText.c_str(), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    // A new session, and a grandchild that runs the board: no child of this
    // program's, so it outlives it and leaves no zombie behind.
    ::setsid();
    if (::fork() == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(ready[1], 3);
      ::close_range(4, ~0U, 0);
      ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  if (child < 0) {
    why = std::string("cannot start the board process: ") + std::strerror(errno);
    ::close(ready[0]);
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The board process writes one byte once it, or another one, listens; it
  // closes the pipe unwritten when it fails.
  char answer = 0;
  pollfd p{ready[0], POLLIN, 0};
  int polled;
  while ((polled = ::poll(&p, 1, kStartTimeoutMs)) < 0 && errno == EINTR) {
  }
  const bool listening = polled == 1 && ::read(ready[0], &answer, 1) == 1;
  ::close(ready[0]);
  if (!listening) {
    why = "the board process did not start; see " + (folder / board_wire::kLogName).string();
    return false;
  }
  if (answer == 'R') TellStartWarnings(folder / board_wire::kLogName);
  return true;
}

BoardLink::BoardLink(board_wire::Device device, std::filesystem::path program,
                     std::filesystem::path folder)
    : device_(device), program_(std::move(program)), folder_(std::move(folder)) {}

BoardLink::~BoardLink() { Drop(); }

void BoardLink::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

DWORD BoardLink::Connect() {
  if (fd_ >= 0) return ERROR_SUCCESS;
  std::string why;
  int fd = ConnectToBoard(folder_, why);
  if (fd < 0) {
    std::string startWhy;
    if (!StartBoard(program_, folder_, startWhy)) {
      TellOnce("usblab: cannot reach the simulated board: " + startWhy);
      return ERROR_FILE_NOT_FOUND;
    }
    fd = ConnectToBoard(folder_, why);
    if (fd < 0) {
      TellOnce("usblab: cannot reach the simulated board: " + why);
      return ERROR_FILE_NOT_FOUND;
    }
  }
  if (std::string refused; !GreetBoard(fd, device_, Tracing(), refused, kReplyTimeoutMs)) {
    std::fprintf(stderr, "usblab: the simulated board process refused this program: %s\n", refused.c_str());
    ::close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  fd_ = fd;
  ++connection_;
  toldGone_ = false;
  return ERROR_SUCCESS;
}

bool GreetBoard(int fd, board_wire::Device device, bool tracing, std::string& why, int timeoutMs) {
  Request hello;
  hello.kind = Kind::Hello;
  hello.version = board_wire::kVersion;
  hello.device = device;
  hello.tracing = tracing;
  std::vector<std::uint8_t> body;
  std::optional<Reply> reply;
  if (board_wire::SendFrame(fd, board_wire::Encode(hello)) && board_wire::ReceiveFrame(fd, body, timeoutMs))
    reply = board_wire::ParseReply(body.data(), body.size());
  if (reply && reply->kind == Kind::Hello && reply->error == ERROR_SUCCESS) return true;
  why = reply && !reply->data.empty() ? std::string(reply->data.begin(), reply->data.end())
                                      : "the board process did not answer";
  return false;
}

DWORD BoardLink::Call(const Request& request, Reply& reply) {
  if (fd_ < 0) return ERROR_DEV_NOT_EXIST;
  std::vector<std::uint8_t> body;
  std::optional<Reply> got;
  const auto sent = std::chrono::steady_clock::now();
  inRun_ = sent - lastReply_ <= kRunGap ? std::min(inRun_ + 1, kRunSpins) : 0;
  const bool spin = lastQuick_ && inRun_ >= kRunSpins;
  if (board_wire::SendFrame(fd_, board_wire::Encode(request)) &&
      board_wire::ReceiveFrame(fd_, body, kReplyTimeoutMs, spin ? kSpinMicros : 0))
    got = board_wire::ParseReply(body.data(), body.size());
  lastReply_ = std::chrono::steady_clock::now();
  lastQuick_ = got && got->serviceMicros <= kQuickMicros;
  if (!got || got->kind != request.kind) {
    if (!toldGone_)
      std::fprintf(stderr, "usblab: the simulated board went away (unplugged, reset or stopped); "
                           "the next open finds it again\n");
    toldGone_ = true;
    Drop();
    return ERROR_DEV_NOT_EXIST;
  }
  for (const auto& line : got->trace) TraceEvent(line.op.c_str(), line.fields);
  reply = std::move(*got);
  return ERROR_SUCCESS;
}

namespace {

// The shared boards' ports of this program, for EndBoardJob. The lock is held
// while they tell the board process: a port is not destroyed meanwhile, and
// telling calls nothing back here.
// Both outlive the ports, which the static device registry may destroy last.
std::mutex& portsLock = *new std::mutex;
std::set<BoardProcessPort*>& Ports() {
  static auto* ports = new std::set<BoardProcessPort*>;
  return *ports;
}

constexpr int kHeldRetryMs = 10;

}  // namespace

JobOutcome EndBoardJob() {
  const std::lock_guard<std::mutex> lock(portsLock);
  JobOutcome outcome = JobOutcome::Done;
  for (BoardProcessPort* port : Ports()) {
    const JobOutcome one = port->EndJob();
    if (one != JobOutcome::Done) outcome = one;
  }
  return outcome;
}

BoardProcessPort::BoardProcessPort(std::filesystem::path program, std::filesystem::path folder)
    : link_(board_wire::Device::EzUsb, std::move(program), std::move(folder)) {
  const std::lock_guard<std::mutex> lock(portsLock);
  Ports().insert(this);
}

BoardProcessPort::~BoardProcessPort() {
  const std::lock_guard<std::mutex> lock(portsLock);
  Ports().erase(this);
}

JobOutcome BoardProcessPort::EndJob() {
  const bool refused = std::exchange(refused_, false);
  if (!std::exchange(wrote_, false) || !link_.Connected()) {
    return refused ? JobOutcome::Refused : JobOutcome::Done;
  }
  Request r;
  r.kind = Kind::Release;
  Reply reply;
  const bool displaced = Call(r, reply) == ERROR_SUCCESS && reply.value == 1;
  if (refused) return JobOutcome::Refused;
  return displaced ? JobOutcome::Displaced : JobOutcome::Done;
}

DWORD BoardProcessPort::CallWhenHeld(Request& request, Reply& reply) {
  const bool begins = begins_;  // a refused request was not served: its retry begins it again
  DWORD error = ERROR_SUCCESS;
  const auto served = [&] {  // or failed for good
    begins_ = begins;
    error = Call(request, reply);
    return error != ERROR_SUCCESS || reply.error != ERROR_BUSY;
  };
  if (!served()) {
    const auto start = std::chrono::steady_clock::now();
    WaitWhileHeld([&] {
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kHeldWaitMs) &&
             PumpFor(kHeldRetryMs))
        if (served()) return;
    });
    if (error == ERROR_SUCCESS && reply.error == ERROR_BUSY) refused_ = true;
  }
  if (error == ERROR_SUCCESS && reply.error == ERROR_SUCCESS && !(request.requestType & 0x80))
    wrote_ = true;
  return error;
}

DWORD BoardProcessPort::Call(Request& request, Reply& reply) const {
  if (request.kind == Kind::Control || request.kind == Kind::Bulk) {
    request.begins = begins_;
    begins_ = false;
  }
  if (const DWORD e = link_.Call(request, reply)) return e;
  alternate_ = reply.alternate;
  alternateOf_ = link_.Connection();
  return ERROR_SUCCESS;
}

DWORD BoardProcessPort::Control(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) {
  Request r;
  r.kind = Kind::Control;
  r.requestType = setup.requestType;
  r.request = setup.request;
  r.value = setup.value;
  r.index = setup.index;
  r.length = setup.length;
  const bool in = setup.requestType & 0x80;
  if (!in) r.data.assign(data, data + setup.length);
  Reply reply;
  if (const DWORD e = CallWhenHeld(r, reply)) return e;
  if (reply.error != ERROR_SUCCESS) return reply.error;
  moved = std::min<DWORD>(reply.value, setup.length);
  if (in) std::copy_n(reply.data.begin(), std::min<std::size_t>(moved, reply.data.size()), data);
  return ERROR_SUCCESS;
}

DWORD BoardProcessPort::Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  return BulkTransfer(endpoint, data, length, moved, false);
}

DWORD BoardProcessPort::BulkPoll(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  return BulkTransfer(endpoint, data, length, moved, true);
}

DWORD BoardProcessPort::BusReset() {
  Request r;
  r.kind = Kind::BusReset;
  Reply reply;
  if (const DWORD e = Call(r, reply)) return e;
  return reply.error;
}

DWORD BoardProcessPort::BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved,
                                     bool poll) {
  moved = 0;
  if (length > board_wire::kMaxData) return ERROR_INVALID_PARAMETER;
  Request r;
  r.kind = Kind::Bulk;
  r.poll = poll;
  r.endpoint = endpoint;
  r.bulkLength = length;
  const bool in = endpoint & 0x80;
  if (!in) r.data.assign(data, data + length);
  Reply reply;
  if (const DWORD e = Call(r, reply)) return e;
  moved = std::min<DWORD>(reply.value, length);
  if (in) std::copy_n(reply.data.begin(), std::min<std::size_t>(moved, reply.data.size()), data);
  return reply.error;
}

std::uint8_t BoardProcessPort::AlternateSetting() const {
  if (alternate_ && alternateOf_ == link_.Connection()) return *alternate_;
  Request r;
  r.kind = Kind::AlternateSetting;
  Reply reply;
  if (Call(r, reply) != ERROR_SUCCESS) return 0;
  return reply.alternate;
}

DWORD BoardProcessPort::Ping() {
  // A one-byte read through the chip's own loader request (0xA0), which no
  // firmware sees, the board first catching up with the clock: the host's bus
  // goes on while no program makes requests, so firmware released by one
  // (fxload) runs, re-enumerates, and is seen to.
  begins_ = true;
  std::uint8_t byte = 0;
  DWORD moved = 0;
  const DWORD e = Control({0xC0, ezusb_wire::VendorRequestRamAccess, 0, 0, 1}, &byte, moved);
  return e == ERROR_DEV_NOT_EXIST ? e : ERROR_SUCCESS;
}

BoardProcessDevice::Opened* BoardProcessDevice::Live(HANDLE handle) {
  auto it = opened_.find(handle);
  if (it == opened_.end() || !link_.Connected() || it->second.connection != link_.Connection())
    return nullptr;
  return &it->second;
}

DWORD BoardProcessDevice::Open(HANDLE handle, DWORD access, DWORD flags) {
  if (const DWORD e = link_.Connect()) return e;
  Request r;
  r.kind = Kind::Open;
  r.handle = static_cast<std::uint32_t>(handle);
  r.access = access;
  r.flags = flags;
  Reply reply;
  if (const DWORD e = link_.Call(r, reply)) return e;
  if (reply.error == ERROR_SUCCESS) opened_[handle] = Opened{link_.Connection()};
  return reply.error;
}

DWORD BoardProcessDevice::Ioctl(const DeviceRequest& request, DWORD& returned) {
  Opened* opened = Live(request.handle);
  if (!opened) return ERROR_DEV_NOT_EXIST;  // opened before the board process went away
  Request r;
  r.kind = Kind::Ioctl;
  r.handle = static_cast<std::uint32_t>(request.handle);
  r.code = request.code;
  r.outCap = std::min<DWORD>(request.outCap, board_wire::kMaxData);
  r.overlapped = request.overlapped != nullptr;
  if (request.inLen > board_wire::kMaxData) return ERROR_INVALID_PARAMETER;
  if (request.in) r.data.assign(request.in, request.in + request.inLen);
  Reply reply;
  if (const DWORD e = link_.Call(r, reply)) return e;
  opened = Live(request.handle);
  if (reply.completed && opened && opened->pending) {
    const auto n = std::min<std::size_t>(reply.completion.size(), opened->buffer.cap);
    if (opened->buffer.out) std::copy_n(reply.completion.begin(), n, opened->buffer.out);
    opened->pending = false;
  }
  if (reply.error == ERROR_IO_PENDING && opened) {
    opened->pending = true;
    opened->buffer = {request.out, request.outCap};
  }
  if (reply.error != ERROR_SUCCESS) return reply.error;
  returned = std::min<DWORD>({reply.value, request.outCap, static_cast<DWORD>(reply.data.size())});
  if (request.out) std::copy_n(reply.data.begin(), returned, request.out);
  return ERROR_SUCCESS;
}

void BoardProcessDevice::Close(HANDLE handle) {
  const bool live = Live(handle) != nullptr;
  opened_.erase(handle);
  if (!live) return;
  Request r;
  r.kind = Kind::Close;
  r.handle = static_cast<std::uint32_t>(handle);
  Reply reply;
  link_.Call(r, reply);
}

void BoardProcessDevice::Cancel(HANDLE handle) {
  Opened* opened = Live(handle);
  if (!opened) return;
  opened->pending = false;  // its buffer is the caller's again
  Request r;
  r.kind = Kind::Cancel;
  r.handle = static_cast<std::uint32_t>(handle);
  Reply reply;
  link_.Call(r, reply);
}

}  // namespace usblab
