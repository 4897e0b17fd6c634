// The shared simulated board for a benchmark on real time: a board process of
// the benchmark's own (the built usblab-board, in folders of its own), the
// devices bound to it, and the CPU time of both processes, so that a tool's
// cost on the host counts the board process's work too.
#pragma once

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "devices/devices.h"
#include "devices/testing/bench_board.h"
#include "platform/board_link.h"
#include "platform/clock.h"

namespace devices::testing {

class SharedBenchBoard {
 public:
  static SharedBenchBoard& Get() {
    static SharedBenchBoard board;
    return board;
  }
  // CPU seconds of this process and of the board process so far.
  double CpuSeconds() const { return OwnCpuSeconds() + BoardCpuSeconds(); }
  static double OwnCpuSeconds() {
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    return static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
           static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
  }
  double BoardCpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/schedstat");  // ns on the CPU
    double onCpu = 0;
    return stat >> onCpu ? onCpu / 1e9 : 0;
  }
  bool Running() const { return pid_ > 0; }
  // Board time so far, from the board process's status.
  double BoardSeconds() const {
    namespace wire = usblab::board_wire;
    std::string why;
    const int fd = usblab::ConnectToBoard(wire::SocketFolder(), why);
    if (fd < 0) return 0;
    wire::Request status;
    status.kind = wire::Kind::Status;
    std::vector<std::uint8_t> body;
    double seconds = 0;
    if (usblab::GreetBoard(fd, wire::Device::Control, false, why) && wire::SendFrame(fd, wire::Encode(status)) && wire::ReceiveFrame(fd, body, 5000)) {
      if (const auto reply = wire::ParseReply(body.data(), body.size())) {
        const std::string text(reply->data.begin(), reply->data.end());
        if (const auto at = text.find("board time: "); at != std::string::npos)
          seconds = std::strtod(text.c_str() + at + 12, nullptr);
      }
    }
    ::close(fd);
    return seconds;
  }

 private:
  SharedBenchBoard() {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "runtime");
    ::chmod((root_ / "runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    setenv("USBLAB_BOARD_CONFIG", "/dev/null", 1);
    setenv("USBLAB_BOARD", "sim", 1);
    usblab::UseRealTime();
    devices::InstallDevices();
    std::string why;
    const auto folder = usblab::board_wire::SocketFolder();
    usblab::StartBoard(devices::BoardProgram(), folder, why);
    fd_ = usblab::ConnectToBoard(folder, why);  // held: the process lives as long as this
    ucred peer{};
    socklen_t size = sizeof peer;
    if (fd_ >= 0 && ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) pid_ = peer.pid;
  }
  ~SharedBenchBoard() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_ =
      std::filesystem::temp_directory_path() / ("usblab-bench-board-" + std::to_string(::getpid()));
  int fd_ = -1;
  pid_t pid_ = 0;
};

// Seconds of a panel's ticks at its window's pace (every 100 ms): host_share
// is the CPU time of both processes per second of board time.
template <class State, class Tick>
void PanelSecondsOnTheSharedBoard(State& state, Tick tick) {
  auto& board = SharedBenchBoard::Get();
  double cpu = 0, boardSeconds = 0, boardCpu = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const double before = board.CpuSeconds(), boardBefore = board.BoardSeconds();
    const double boardCpuBefore = board.BoardCpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
      tick();
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1)));
    }
    cpu += board.CpuSeconds() - before;
    boardCpu += board.BoardCpuSeconds() - boardCpuBefore;
    boardSeconds += board.BoardSeconds() - boardBefore;
  }
  state.counters["host_share"] = boardSeconds > 0 ? cpu / boardSeconds : 0;
  state.counters["board_process_share"] = boardSeconds > 0 ? boardCpu / boardSeconds : 0;
  state.counters["board_seconds"] = boardSeconds;
}

}  // namespace devices::testing
