// The round trip of one request through the board process (the built
// usblab-board, on real time, in a folder of the benchmark's own): a 1-byte
// vendor read, median and 90th percentile; the worst of 30 s of them while
// another program sends requests and reads none of the replies; and the board
// process's CPU share while a program floods a serial line no firmware reads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/board_wire.h"

#include "devices/testing/shared_bench_board.h"

namespace {

void BM_RoundTrip(benchmark::State& state) {
  devices::testing::SharedBenchBoard::Get();
  usblab::BoardProcessPort port(devices::BoardProgram());
  port.Connect();
  std::vector<double> micros;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    std::uint8_t byte = 0;
    DWORD moved = 0;
    const auto start = Clock::now();
    port.Control({0xC0, 0xA0, 0x0100, 0, 1}, &byte, moved);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}
BENCHMARK(BM_RoundTrip)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

// The board window's look at the whole board, in the board process: what ten
// a second cost it (the request's own service time, as the board process
// measures it, and the round trip).
void BM_BoardLook(benchmark::State& state) {
  devices::testing::SharedBenchBoard::Get();
  usblab::BoardLink link(usblab::board_wire::Device::Control, devices::BoardProgram());
  link.Connect();
  usblab::board_wire::Request look;
  look.kind = usblab::board_wire::Kind::Look;
  double served = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    usblab::board_wire::Reply reply;
    link.Call(look, reply);
    served += reply.serviceMicros;
    bytes = reply.data.size();
  }
  state.counters["served_us"] = served / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BoardLook)->Iterations(2'000)->Unit(benchmark::kMicrosecond);

// A program that sends 1 KiB reads as fast as the board process takes them
// and never reads a reply, beside one that makes ordinary requests for 30 s:
// the worst of those, in milliseconds of wall time (goal: under 100).
void BM_WorstRequestBesideAProgramThatReadsNothing(benchmark::State& state) {
  devices::testing::SharedBenchBoard::Get();
  namespace wire = usblab::board_wire;
  std::string why;
  const int stalled = usblab::ConnectToBoard(wire::SocketFolder(), why);
  if (stalled < 0) {
    state.SkipWithError(why.c_str());
    return;
  }
  wire::Request hello;
  hello.kind = wire::Kind::Hello;
  hello.version = wire::kVersion;
  wire::Request read;
  read.kind = wire::Kind::Control;
  read.requestType = 0xC0;
  read.request = 0xA0;
  read.length = 1024;
  const auto helloFrame = wire::Frame(wire::Encode(hello)), readFrame = wire::Frame(wire::Encode(read));
  std::atomic<bool> done{false};
  // Blocks once the board process stops reading it; the shutdown below ends it.
  std::thread flood([&] {
    ::send(stalled, helloFrame.data(), helloFrame.size(), MSG_NOSIGNAL);
    while (!done && ::send(stalled, readFrame.data(), readFrame.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  usblab::BoardProcessPort port(devices::BoardProgram());
  port.Connect();
  std::vector<double> micros;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      std::uint8_t byte = 0;
      DWORD moved = 0;
      const auto start = Clock::now();
      if (port.Control({0xC0, 0xA0, 0x0100, 0, 1}, &byte, moved) != ERROR_SUCCESS) {
        state.SkipWithError("a request failed beside the stalled program");
        break;
      }
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  done = true;
  ::shutdown(stalled, SHUT_RDWR);
  flood.join();
  ::close(stalled);
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["requests"] = static_cast<double>(micros.size());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["worst_ms"] = micros.back() / 1000;
}
BENCHMARK(BM_WorstRequestBesideAProgramThatReadsNothing)->Iterations(1)->Unit(benchmark::kMillisecond);

// A program writing a serial line as fast as it takes bytes for 10 s while no
// firmware reads the line (as `cat /dev/zero > serial0` would): the board
// process's share of a core meanwhile, in per cent (goal: under 1), and the
// bytes it took (the line's 64 and what the terminal buffers).
void BM_BoardCpuWhileASerialLineIsFlooded(benchmark::State& state) {
  auto& board = devices::testing::SharedBenchBoard::Get();
  const auto line = usblab::board_wire::SocketFolder() / "serial0";
  const int fd = ::open(line.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError(("cannot open " + line.string()).c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  const std::vector<char> zeros(64 * 1024, 0);
  double share = 0, written = 0;
  for (auto _ : state) {
    const double before = board.BoardCpuSeconds();
    const auto start = Clock::now(), end = start + std::chrono::seconds(10);
    while (Clock::now() < end) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, 100) == 1) {
        const auto n = ::write(fd, zeros.data(), zeros.size());
        if (n > 0) written += static_cast<double>(n);
      }
    }
    share = 100 * (board.BoardCpuSeconds() - before) /
            std::chrono::duration<double>(Clock::now() - start).count();
  }
  ::close(fd);
  state.counters["board_cpu_percent"] = share;
  state.counters["bytes_taken"] = written;
}
BENCHMARK(BM_BoardCpuWhileASerialLineIsFlooded)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
