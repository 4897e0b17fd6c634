// What a firmware that runs all the time costs the host, at its worst:
// advancing the board by 100 ms of board time with a program that copies a
// RAM cell to port C in a tight loop. Every pass writes the bus, so no wait
// can be passed over; the kit's images, which mostly wait, cost far less (see
// the tools' benchmarks).
#include <benchmark/benchmark.h>

#include "contract/ezusb_regs.h"
#include "sim/board/ezusb_board.h"

namespace {

void BM_LiveFirmware100ms(benchmark::State& state) {
  sim::EzUsbBoard board;
  const std::uint8_t program[] = {0x90, 0x7F, 0x9E, 0x74, 0xFF, 0xF0, 0x90, 0x7F,
                                  0x98, 0x74, 0x00, 0xF0, 0x02, 0x00, 0x09};
  std::copy(std::begin(program), std::end(program), board.Ram().begin());
  board.Write(ezusb::CPUCS, 0);
  std::uint64_t host = 0;
  for (auto _ : state) {
    host += 100'000;
    board.Advance(host);
  }
  // Share of one host core that keeps the board in real time.
  state.counters["host_share_of_board_time"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.1, benchmark::Counter::kIsRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveFirmware100ms)->Unit(benchmark::kMillisecond);

}  // namespace
