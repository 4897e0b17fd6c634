// What the running panel costs the host: one second of ticks (ten exchanges
// over the bulk pipes, 100 ms apart) with "Bulk2.obj" running on the
// simulated board all the while. host_share is host seconds per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "sim/devices.h"
#include "tools/pipepanel/pipepanel.h"

namespace {

void BM_PanelSecond(benchmark::State& state) {
  setenv("XDG_STATE_HOME", (std::filesystem::temp_directory_path() / "usblab-bench-state").c_str(), 1);
  usblab::UseVirtualTime();
  sim::InstallSimulatedDevices();
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(USBLAB_FIRMWARE_DIR);
  pipepanel::Start();
  std::filesystem::current_path(here);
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
BENCHMARK(BM_PanelSecond)->Unit(benchmark::kMillisecond);

}  // namespace
