// The oscilloscopes' own share of a sweep: drawing a frame into the paint
// area's picture, and a whole sweep against the simulated board with the
// firmware's run time taken out (virtual time makes the wait cost nothing).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <cmath>

#include "platform/clock.h"
#include "sim/devices.h"
#include "tools/scopeplus/scopeplus.h"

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

void BM_SweepOnTheSimulatedBoard(benchmark::State& state) {
  EnsureApplication();
  usblab::UseVirtualTime();
  sim::InstallSimulatedDevices();
  ui::RasterSurface surface(545, 273);
  scope::SampleBuffer samples{};
  for (auto _ : state) {
    scopeplus::Sweep(surface, samples, scopeplus::StartRunMs);
    benchmark::DoNotOptimize(samples.data());
  }
}
BENCHMARK(BM_SweepOnTheSimulatedBoard)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
