// What the running panel costs the host: one second of ticks (ten exchanges
// over the bulk pipes, 100 ms apart) with "Bulk2.obj" running on the
// simulated board all the while. host_share is host seconds per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "devices/testing/bench_board.h"
#include "devices/testing/shared_bench_board.h"
#include "tools/pipepanel/pipepanel.h"
#include "platform/testing/bench.h"

namespace {

// skip:1 as the board runs, skip:0 with the 8051 simulated instruction by
// instruction (the wait skipping's worth).
void BM_PanelSecond(benchmark::State& state) {
  devices::testing::BenchBoard bench([] { pipepanel::Start(); });
  bench.Board().Cpu().skipWaits = state.range(0) != 0;
  std::uint8_t value = 0;
  for (auto _ : state) {
    for (int tick = 0; tick < 10; ++tick) {
      usblab::AdvanceTime(100'000);
      pipepanel::SetOutput(value++);
      benchmark::DoNotOptimize(pipepanel::Exchange());
    }
  }
  state.counters["host_share"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PanelSecond)->ArgName("skip")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
const bool kSkipping = usblab::bench::Against("BM_PanelSecond/skip:1", "BM_PanelSecond/skip:0");

// The same on the shared board, on real time: the panel's ticks and the board
// process's work together.
void BM_PanelSecondOnTheSharedBoard(benchmark::State& state) {
  auto& board = devices::testing::SharedBenchBoard::Get();
  devices::testing::InFirmwareFolder([] { pipepanel::Start(); });
  std::uint8_t value = 0;
  devices::testing::PanelSecondsOnTheSharedBoard(state, [&] {
    pipepanel::SetOutput(value++);
    benchmark::DoNotOptimize(pipepanel::Exchange());
  });
  if (!board.Running()) state.SkipWithError("no board process");
}
BENCHMARK(BM_PanelSecondOnTheSharedBoard)->Iterations(3)->Unit(benchmark::kMillisecond);
const bool kShared = usblab::bench::Against("BM_PanelSecondOnTheSharedBoard/iterations:3",
                                            "BM_PanelSecond/skip:1", "host_share");

}  // namespace
