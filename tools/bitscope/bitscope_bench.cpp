// One capture's host cost on the simulated board: the four requests with the
// image running between release and hold, and the drawing into the raster
// surface (8 x 999 x 3 lines after the grid).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "devices/testing/bench_board.h"
#include "tools/bitscope/bitscope.h"

namespace {

void BM_CaptureAndDraw(benchmark::State& state) {
  ui::RasterSurface surface(500, 169);
  devices::testing::BenchBoard bench([&] { bitscope::Prepare(surface); });
  for (auto _ : state) {
    bitscope::Capture();
    bitscope::DrawCapture(surface, EZUSB::ReceiveBuffer.data());
    benchmark::DoNotOptimize(surface.Image().constBits());
  }
}
BENCHMARK(BM_CaptureAndDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
