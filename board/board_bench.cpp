// The round trip of one request through the board process (the built
// usblab-board, on real time, in a folder of the benchmark's own): a 1-byte
// vendor read, median and 90th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

}  // namespace
