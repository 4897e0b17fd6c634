// The oscilloscopes' own share of a sweep: drawing a frame into the paint
// area's picture, and a whole sweep against the simulated board with the
// firmware's run time taken out (virtual time makes the wait cost nothing).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "devices/devices.h"
#include "sim/board/ezusb_board.h"
#include "devices/testing/bench_board.h"
#include "devices/testing/shared_bench_board.h"
#include "tools/scopeplus/scopeplus.h"
#include "platform/testing/bench.h"

namespace {

// Text needs a running application for its fonts.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "scope_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QGuiApplication(argc, argv);
  }();
  (void)app;
}

scope::SampleBuffer Sine() {
  scope::SampleBuffer s{};
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::uint8_t>(128 + 120 * std::sin(static_cast<double>(i) / 16));
  }
  return s;
}

void BM_DrawGridAndTrace(benchmark::State& state) {
  EnsureApplication();
  ui::RasterSurface surface(545, 273);
  const auto samples = Sine();
  for (auto _ : state) {
    scope::DrawGrid(surface, scope::TimeTexts::Milliseconds);
    scope::DrawTrace(surface, samples);
    benchmark::DoNotOptimize(surface.Image().constBits());
  }
}
BENCHMARK(BM_DrawGridAndTrace)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The host's own work of a sweep: an undefined opcode at address 0 stops the
// core at once, so nothing of the 8051 is simulated (the next benchmark runs
// the converter image).
void BM_SweepHostOnly(benchmark::State& state) {
  EnsureApplication();
  devices::testing::BenchBoard bench([] {});
  EZUSB::WriteRamByte(0, 0xA5);
  ui::RasterSurface surface(545, 273);
  scope::SampleBuffer samples{};
  for (auto _ : state) {
    scopeplus::Sweep(surface, samples, scopeplus::StartRunMs);
    benchmark::DoNotOptimize(samples.data());
  }
}
BENCHMARK(BM_SweepHostOnly)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// One "Start" with the board's own converter image: 100 ms of board time with
// MAX186_d.obj sampling the converter, then the reads and the drawing.
// host_share: host seconds per second of board time. skip:0 simulates the
// 8051 instruction by instruction (the wait skipping's worth).
void BM_SweepWithTheConverterImage(benchmark::State& state) {
  EnsureApplication();
  devices::testing::BenchBoard bench([] { scopeplus::Prepare(); });
  bench.Board().Cpu().skipWaits = state.range(0) != 0;
  ui::RasterSurface surface(545, 273);
  scope::SampleBuffer samples{};
  double boardSeconds = 0;
  for (auto _ : state) {
    const auto before = bench.Board().Micros();
    scopeplus::Sweep(surface, samples, scopeplus::StartRunMs);
    boardSeconds += static_cast<double>(bench.Board().Micros() - before) / 1e6;
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["host_share"] =
      benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SweepWithTheConverterImage)->ArgName("skip")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
const bool kSkipping = usblab::bench::Against("BM_SweepWithTheConverterImage/skip:1",
                                               "BM_SweepWithTheConverterImage/skip:0");

// The same on the shared board, on real time: the tool's work and the board
// process's together, per second of board time.
void BM_SweepOnTheSharedBoard(benchmark::State& state) {
  EnsureApplication();
  auto& board = devices::testing::SharedBenchBoard::Get();
  devices::testing::InFirmwareFolder([] { scopeplus::Prepare(); });
  ui::RasterSurface surface(545, 273);
  scope::SampleBuffer samples{};
  double cpu = 0, boardSeconds = 0;
  for (auto _ : state) {
    const double before = board.CpuSeconds(), boardBefore = board.BoardSeconds();
    scopeplus::Sweep(surface, samples, scopeplus::StartRunMs);
    cpu += board.CpuSeconds() - before;
    boardSeconds += board.BoardSeconds() - boardBefore;
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["host_share"] = boardSeconds > 0 ? cpu / boardSeconds : 0;
  if (!board.Running()) state.SkipWithError("no board process");
}
BENCHMARK(BM_SweepOnTheSharedBoard)->Iterations(40)->Unit(benchmark::kMillisecond);
const bool kShared = usblab::bench::Against("BM_SweepOnTheSharedBoard/iterations:40",
                                            "BM_SweepWithTheConverterImage/skip:1", "host_share");

}  // namespace
