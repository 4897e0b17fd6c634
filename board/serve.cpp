#include "board/serve.h"

#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>

#include "board/host.h"
#include "board/serial_lines.h"
#include "platform/board_link.h"
#include "platform/clock.h"

namespace board {
namespace {

using usblab::board_wire::Kind;
namespace wire = usblab::board_wire;

// A program's replies wait in its outbox while it does not read them; past
// this much no more of its requests are served until it reads (the others'
// are served meanwhile, as ever).
constexpr std::size_t kOutboxPause = 256 * 1024;
// Half a second: "saved within a second of a write" holds with the loop late.
constexpr int kSaveEveryMs = 500;
// How often board time catches up with the clock while the firmware has the
// board off the bus.
constexpr int kUnpluggedPollMs = 5;

struct Connection {
  int fd = -1;  // non-blocking
  std::vector<std::uint8_t> out;  // replies not yet taken by the program
  std::size_t outAt = 0;          // how much of `out` has gone
  std::size_t Waiting() const { return out.size() - outAt; }
  pid_t pid = 0;  // the program's, as the socket gave it at connecting
  Client client;
  std::vector<std::uint8_t> in;  // bytes received, not yet a whole frame
  bool watching = false;  // the board window's: sent a look as the boards change
  std::string watched;    // the look it was sent last
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

// Holds an exclusive lock on a file of the folder while it lives.
class FileLock {
 public:
  FileLock(const std::filesystem::path& file, bool wait) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

void Tell(int& readyFd, char what) {
  if (readyFd < 0) return;
  [[maybe_unused]] const auto written = ::write(readyFd, &what, 1);
  ::close(readyFd);
  readyFd = -1;
}

int Listen(const std::filesystem::path& path) {
  ::unlink(path.c_str());  // a socket a killed board process left behind
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (const auto problem = wire::SocketPathProblem(path.parent_path()); !problem.empty()) {
    std::fprintf(stderr, "usblab-board: %s\n", problem.c_str());
    ::close(fd);
    return -1;
  }
  std::strcpy(address.sun_path, path.c_str());
  const mode_t old = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(old);
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 16) != 0) {
    std::fprintf(stderr, "usblab-board: cannot listen at %s: %s\n", path.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string Since(std::time_t started) {
  char text[64];
  std::tm local{};
  ::localtime_r(&started, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A program's name as the system knows it (what `ps` shows), or "?".
std::string ProgramName(pid_t pid) {
  std::string name, why;
  if (pid <= 0 || !usblab::ReadRegularFile("/proc/" + std::to_string(pid) + "/comm", 64, name, why)) return "?";
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name.empty() ? "?" : name;
}

const char* DeviceName(Device d) {
  switch (d) {
    case Device::EzUsb: return "EZ-USB board";
    case Device::IoBoard: return "I/O board";
    case Device::Thermometer: return "thermometer";
    case Device::Control: return "command";
    case Device::Debugger: return "debugger";
  }
  return "?";
}

// The board process's loop, in the steps of one pass: the poll set, the wait,
// serving the connections, what follows a wake (serial lines, replug, reset,
// new connections), the save tick and the idle end; start-up and shut-down
// around it.
class Loop {
 public:
  explicit Loop(const ServeOptions& o) : options_(o), readyFd_(o.readyFd) {}
  int Run();

 private:
  using Clock = std::chrono::steady_clock;
  // The log, the signals, the boards and the listener; false when it cannot serve.
  bool StartUp();
  std::vector<pollfd> PollSet();
  // False when the loop is to end (a terminating signal, poll failing).
  bool Wait(std::vector<pollfd>& polled);
  void ServeConnections(const std::vector<pollfd>& polled);
  void AfterWake(const std::vector<pollfd>& polled);
  // Saves each second; false once no program has been connected for the idle time.
  bool SaveAndStayAlive();
  void ShutDown(FileLock& serving);
  std::filesystem::path SocketPath() const { return options_.folder / wire::kSocketName; }
  void Accept();
  // False when the connection must end.
  bool Receive(Connection& c);
  bool Serve(Connection& c);  // the whole requests received, while the outbox has room
  bool Flush(Connection& c);  // sends what the outbox holds, as far as the program takes it
  bool Handle(Connection& c, const wire::Request& request);
  // The programs that had the EZ-USB board open see it unplugged.
  void DropEzUsbConnections() {
    for (auto c = connections_.begin(); c != connections_.end();) {
      if (c->client.greeted && c->client.device == Device::EzUsb) {
        host_->Disconnected(c->client);
        c = connections_.erase(c);
      } else {
        ++c;
      }
    }
  }
  bool Send(Connection& c, wire::Reply reply);
  std::string Status(const Connection& asking);
  // Sends the watchers a look where the boards changed since their last,
  // at most every kWatchMs; one held back for that is sent at a later wake
  // (Wait wakes for it).
  void SendLooks();
  Clock::time_point lookedAt_{};
  bool lookHeldBack_ = false;

  const ServeOptions& options_;
  int readyFd_;
  int signalFd_ = -1;
  Clock::time_point lastActive_, lastSave_;
  Clock::time_point toldOutOfDescriptors_{};
  std::unique_ptr<Host> host_;
  std::unique_ptr<SerialLines> lines_;
  int listener_ = -1;
  std::list<Connection> connections_;
  std::uint64_t replies_ = 0;
  bool stop_ = false;
  bool resetAsked_ = false;
  bool listenerPaused_ = false;  // out of descriptors: not polled
  std::size_t pausedAt_ = 0;     // the connections there were then
  std::chrono::steady_clock::time_point served_;  // the request being served came in
  std::time_t started_ = std::time(nullptr);
};

int Loop::Run() {
  // One board process per user: the one that holds board.lock serves. The
  // start lock makes a second one wait until the first listens, so that its
  // "another one listens" is true when it says it.
  if (const auto problem = wire::PrepareFolder(options_.folder); !problem.empty()) {
    std::fprintf(stderr, "usblab-board: %s\n", problem.c_str());
    return 1;
  }
  FileLock starting(options_.folder / "start.lock", true);
  FileLock serving(options_.folder / wire::kLockName, false);
  if (!serving.Held()) {
    Tell(readyFd_, 'B');
    return 0;
  }
  if (!StartUp()) return 1;  // the start-up pipe closes unwritten: "did not start"
  starting.Release();
  Tell(readyFd_, 'R');
  std::fprintf(stderr, "usblab-board: pid %d serves at %s\n", static_cast<int>(::getpid()),
               SocketPath().c_str());
  while (!stop_) {
    std::vector<pollfd> polled = PollSet();
    if (!Wait(polled)) break;
    ServeConnections(polled);
    AfterWake(polled);
    SendLooks();
    if (!SaveAndStayAlive()) break;
  }
  ShutDown(serving);
  return 0;
}

bool Loop::StartUp() {
  if (options_.logToFile) {
    const auto log = options_.folder / wire::kLogName;
    // Never through a link planted in the folder: the log is the board's own file.
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0)
      std::fprintf(stderr, "usblab-board: cannot write %s: %s\n", log.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd_ < 0) {  // the signals would stay blocked for good: end as they would end it
    std::fprintf(stderr, "usblab-board: cannot watch for signals: %s\n", std::strerror(errno));
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  host_ = std::make_unique<Host>();
  lines_ = std::make_unique<SerialLines>(options_.folder);
  lines_->Attach(host_->EzUsb());
  listener_ = Listen(SocketPath());
  lastActive_ = lastSave_ = Clock::now();
  return listener_ >= 0;
}

std::vector<pollfd> Loop::PollSet() {
  // Out of descriptors, the listener is left alone until a connection ends:
  // polled, it would wake the loop at once, again and again.
  if (listenerPaused_ && connections_.size() < pausedAt_) listenerPaused_ = false;
  std::vector<pollfd> polled{{listener_, static_cast<short>(listenerPaused_ ? 0 : POLLIN), 0},
                             {signalFd_, POLLIN, 0}};
  // A program whose replies wait is not read from until it takes them.
  for (const auto& c : connections_)
    polled.push_back({c.fd, static_cast<short>(c.Waiting() ? POLLOUT : POLLIN), 0});
  return polled;
}

bool Loop::Wait(std::vector<pollfd>& polled) {
  // Wakes for the next save, or when the idle time with no connection is up.
  int waitMs = kSaveEveryMs;
  if (connections_.empty()) {
    const auto idleLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
        lastActive_ + std::chrono::seconds(options_.idleSeconds) - Clock::now());
    waitMs = static_cast<int>(std::clamp<std::int64_t>(idleLeft.count(), 0, kSaveEveryMs));
  }
  if (const int linesMs = lines_->Poll(host_->EzUsb(), polled); linesMs >= 0) waitMs = std::min(waitMs, linesMs);
  if (host_->Unplugged() || host_->Debugging()) waitMs = std::min(waitMs, kUnpluggedPollMs);
  if (lookHeldBack_) {
    // Rounded up: a wait cut to whole milliseconds below would wake early
    // and, the look not yet due, wait 0 ms again and again until it is.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        lookedAt_ + std::chrono::milliseconds(wire::kWatchMs) - Clock::now());
    waitMs = std::min(waitMs, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, wire::kWatchMs)));
  }
  if (::poll(polled.data(), polled.size(), waitMs) < 0 && errno != EINTR) {
    std::fprintf(stderr, "usblab-board: poll: %s: saving and ending\n", std::strerror(errno));
    return false;
  }
  if (polled[1].revents & POLLIN) {
    signalfd_siginfo info{};
    [[maybe_unused]] const auto got = ::read(signalFd_, &info, sizeof info);
    std::fprintf(stderr, "usblab-board: signal %u: saving and ending\n", info.ssi_signo);
    return false;
  }
  return true;
}

void Loop::ServeConnections(const std::vector<pollfd>& polled) {
  // Whole requests, in the order the connections come in the list.
  auto it = connections_.begin();
  for (std::size_t i = 2; i < polled.size() && it != connections_.end(); ++i) {
    auto here = it++;
    bool keep = true;
    if (polled[i].revents & POLLOUT) keep = Flush(*here) && (here->Waiting() || Serve(*here));
    if (keep && polled[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = Receive(*here);
    if (!keep) {
      host_->Disconnected(here->client);
      connections_.erase(here);
    }
    if (stop_) break;
  }
}

void Loop::AfterWake(const std::vector<pollfd>& polled) {
  lines_->Service(host_->EzUsb(), polled);
  // While its firmware has the board off the bus, board time follows the
  // clock, so that it comes back when the firmware says, requests or not; and
  // while a debugger is connected, so that the program runs to its breakpoints.
  if (host_->Unplugged() || host_->Debugging()) host_->EzUsb().FollowClock(usblab::NowMicros());
  if (host_->Replugged()) {  // not after a reset: PowerCycle has looked already
    std::fprintf(stderr, "usblab-board: the EZ-USB board's firmware %s\n",
                 host_->Unplugged() ? "unplugged it from the bus" : "plugged it in again");
    DropEzUsbConnections();
  }
  if (resetAsked_) {
    resetAsked_ = false;
    lines_->Attach(host_->EzUsb());
    DropEzUsbConnections();
  }
  if (polled[0].revents & POLLIN) Accept();
}

void Loop::SendLooks() {
  bool any = false;
  for (const auto& c : connections_) any = any || c.watching;
  if (!any) {
    lookHeldBack_ = false;
    return;
  }
  const auto now = Clock::now();
  if (now - lookedAt_ < std::chrono::milliseconds(wire::kWatchMs)) {
    lookHeldBack_ = true;
    return;
  }
  lookHeldBack_ = false;
  lookedAt_ = now;
  const std::string look = host_->Look();
  for (auto c = connections_.begin(); c != connections_.end();) {
    auto here = c++;
    if (!here->watching || here->watched == look || here->Waiting()) continue;  // a slow reader gets the next
    here->watched = look;
    wire::Reply reply;
    reply.kind = Kind::Look;
    reply.data.assign(look.begin(), look.end());
    if (!Send(*here, std::move(reply))) {
      host_->Disconnected(here->client);
      connections_.erase(here);
    }
  }
}

bool Loop::SaveAndStayAlive() {
  const auto now = Clock::now();
  if (now - lastSave_ >= std::chrono::milliseconds(kSaveEveryMs)) {
    host_->Save();
    lastSave_ = now;
  }
  if (!connections_.empty() || lines_->Listening()) lastActive_ = now;
  if (now - lastActive_ < std::chrono::seconds(options_.idleSeconds)) return true;
  std::fprintf(stderr, "usblab-board: no connection for %d s: saving and ending\n",
               options_.idleSeconds);
  return false;
}

void Loop::ShutDown(FileLock& serving) {
  // Saved and gone from the folder before the connections close: a program
  // that sees its connection end finds no socket of this process's, and a
  // board process started meanwhile waits (start lock) until this one has
  // let go of both the socket and the lock, then serves.
  FileLock ending(options_.folder / "start.lock", true);
  host_->Save();
  lines_->Detach(host_->EzUsb());
  lines_.reset();  // the serial lines' links go with the socket
  ::unlink(SocketPath().c_str());
  ::close(listener_);
  serving.Release();
  ending.Release();
  connections_.clear();
  host_.reset();
}

void Loop::Accept() {
  while (true) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        // Told at most once a minute: a crowd that comes and goes would
        // otherwise fill the log.
        const auto now = Clock::now();
        if (!listenerPaused_ && (toldOutOfDescriptors_ == Clock::time_point{} ||
                                 now - toldOutOfDescriptors_ >= std::chrono::minutes(1))) {
          std::fprintf(stderr, "usblab-board: out of file descriptors with %zu connections: "
                               "no new ones until one ends\n", connections_.size());
          toldOutOfDescriptors_ = now;
        }
        listenerPaused_ = true;
        pausedAt_ = connections_.size();
      }
      return;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != options_.allowedUid) {
      std::fprintf(stderr, "usblab-board: refused a connection of uid %u\n", peer.uid);
      ::close(fd);
      continue;
    }
    Connection& c = connections_.emplace_back();
    c.fd = fd;
    c.pid = peer.pid;
    c.client.pid = peer.pid;
    c.client.program = ProgramName(peer.pid);
    std::replace(c.client.program.begin(), c.client.program.end(), ' ', '_');
  }
}

bool Loop::Receive(Connection& c) {
  std::uint8_t buffer[64 * 1024];
  const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  c.in.insert(c.in.end(), buffer, buffer + n);
  return Serve(c);
}

bool Loop::Serve(Connection& c) {
  std::size_t used = 0;
  while (c.in.size() - used >= 4 && c.Waiting() < kOutboxPause) {
    const auto length = wire::FrameLength(c.in.data() + used);
    if (!length) return false;  // a frame of no bytes, or too long
    if (c.in.size() - used - 4 < *length) break;
    const auto request = wire::ParseRequest(c.in.data() + used + 4, *length);
    used += 4 + *length;
    if (!request || !Handle(c, *request)) return false;
    if (stop_) break;
  }
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

bool Loop::Handle(Connection& c, const wire::Request& request) {
  served_ = std::chrono::steady_clock::now();
  if (c.client.greeted && c.client.device == Device::Control) {
    wire::Reply reply;
    reply.kind = request.kind;
    switch (request.kind) {
      case Kind::Status: {
        const auto text = Status(c);
        reply.data.assign(text.begin(), text.end());
        break;
      }
      case Kind::Reset:
        host_->PowerCycle();
        resetAsked_ = true;
        std::fprintf(stderr, "usblab-board: the EZ-USB board was unplugged and plugged in again\n");
        break;
      case Kind::Stop:
        std::fprintf(stderr, "usblab-board: stop asked: saving and ending\n");
        stop_ = true;
        break;
      case Kind::Press:
        if (!host_->Press(request.value)) {
          const std::string why = "no push-button on INT" + std::to_string(request.value) +
                                  "#: board.conf fits one with button.int" +
                                  std::to_string(request.value) + " = yes (then ./usblab board stop)";
          reply.error = ERROR_FILE_NOT_FOUND;
          reply.data.assign(why.begin(), why.end());
        }
        break;
      case Kind::Watch: {
        c.watching = true;
        c.watched = host_->Look();
        reply.kind = Kind::Look;
        reply.data.assign(c.watched.begin(), c.watched.end());
        lookedAt_ = Clock::now();
        break;
      }
      case Kind::Look: {
        const auto text = host_->Look(std::string(request.data.begin(), request.data.end()));
        reply.data.assign(text.begin(), text.end());
        break;
      }
      case Kind::Touch: {
        const std::string why = host_->Touch(std::string(request.data.begin(), request.data.end()));
        if (!why.empty()) {
          reply.error = ERROR_INVALID_PARAMETER;
          reply.data.assign(why.begin(), why.end());
        }
        break;
      }
      default:
        return false;
    }
    return Send(c, std::move(reply));
  }
  auto reply = host_->Serve(c.client, request);
  if (!reply) return false;
  if (request.kind == Kind::Hello && reply->error != 0) {
    Send(c, std::move(*reply));
    return false;
  }
  return Send(c, std::move(*reply));
}

bool Loop::Send(Connection& c, wire::Reply reply) {
  if (options_.beforeReply) options_.beforeReply(replies_);
  ++replies_;
  reply.serviceMicros = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - served_).count());
  const auto frame = wire::Frame(wire::Encode(reply));
  c.out.insert(c.out.end(), frame.begin(), frame.end());
  return Flush(c);
}

bool Loop::Flush(Connection& c) {
  while (c.Waiting()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.Waiting(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;  // the program takes the rest later
    c.outAt += static_cast<std::size_t>(n);
  }
  c.out.clear();
  c.outAt = 0;
  return true;
}

std::string Loop::Status(const Connection& asking) {
  std::string text = "board process: running, pid " + std::to_string(::getpid()) + ", since " +
                     Since(started_) + "\n";
  text += "socket: " + (options_.folder / wire::kSocketName).string() + "\n";
  int others = 0;
  std::string programs;
  for (const auto& c : connections_) {
    if (&c == &asking || !c.client.greeted) continue;
    ++others;
    programs += "  " + ProgramName(c.pid) + " (pid " + std::to_string(c.pid) + "): " + DeviceName(c.client.device) + "\n";
  }
  text += "programs connected: " + std::to_string(others) + "\n" + programs;
  text += host_->Describe();
  text += lines_->Describe();
  text += "ends after " + std::to_string(options_.idleSeconds / 60) + " min with no program connected and no terminal on a serial line\n";
  return text;
}

// A connection of the command kind to a running board process; -1 when none runs.
int CommandConnection(const std::filesystem::path& folder) {
  std::string why;
  const int fd = usblab::ConnectToBoard(folder, why);
  if (fd < 0) return -1;
  if (usblab::GreetBoard(fd, Device::Control, false, why, 10'000)) return fd;
  std::fprintf(stderr, "usblab: the board process refused: %s\n", why.c_str());
  ::close(fd);
  return -1;
}

}  // namespace

int Serve(const ServeOptions& options) { return Loop(options).Run(); }

int Command(const std::string& name, const std::filesystem::path& folder, const std::string& what) {
  Kind kind;
  wire::Request request;
  if (name == "status") kind = Kind::Status;
  else if (name == "reset") kind = Kind::Reset;
  else if (name == "stop") kind = Kind::Stop;
  else if (name == "press" && (what == "int0" || what == "int1")) kind = Kind::Press, request.value = what == "int1";
  else return 2;
  const int fd = CommandConnection(folder);
  if (fd < 0) {
    std::printf("board process: not running (the first tool that opens a simulated device starts it)\n");
    return 0;
  }
  request.kind = kind;
  std::vector<std::uint8_t> body;
  std::optional<wire::Reply> reply;
  if (wire::SendFrame(fd, wire::Encode(request)) && wire::ReceiveFrame(fd, body, 30'000))
    reply = wire::ParseReply(body.data(), body.size());
  if (!reply) {
    std::fprintf(stderr, "usblab: the board process did not answer\n");
    ::close(fd);
    return 1;
  }
  if (kind == Kind::Status) {
    std::fwrite(reply->data.data(), 1, reply->data.size(), stdout);
  } else if (kind == Kind::Reset) {
    std::printf("the simulated EZ-USB board was unplugged and plugged in again\n");
  } else if (kind == Kind::Press) {
    if (reply->error != 0) {
      std::fprintf(stderr, "usblab: %.*s\n", static_cast<int>(reply->data.size()),
                   reinterpret_cast<const char*>(reply->data.data()));
      ::close(fd);
      return 1;
    }
    std::printf("the push-button on %s was pressed\n", what == "int1" ? "INT1#" : "INT0#");
  } else {
    // The process closes the connection as it ends, after saving.
    while (wire::ReceiveFrame(fd, body, 30'000)) {
    }
    std::printf("board process: stopped\n");
  }
  ::close(fd);
  return 0;
}

}  // namespace board
