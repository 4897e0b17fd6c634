// The host's own cost of programming and reading an EEPROM against the
// simulated board. The 8051's fixed run times (2 ms a byte, 100 ms a page) are
// taken out by running on virtual time, so what remains is the requests and
// the file work around them. With the argument 8051:1 the board also simulates
// its 8051 through those run times (work the real board does in hardware);
// with 8051:0 the program stops at once, leaving the host's cost alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>

#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "devices/devices.h"
#include "sim/board/ezusb_board.h"
#include "devices/testing/bench_board.h"
#include "tools/i2cmem/i2cmem.h"

namespace {

namespace fs = std::filesystem;

std::string TempFile(const char* name) { return (fs::temp_directory_path() / name).string(); }

// A fresh simulated board on virtual time. Unless the 8051 is to run, its RAM
// starts with an undefined opcode, on which the core stops at once.
void SetUpBoard(const benchmark::State& state) {
  devices::testing::BenchBoard([] {});
  EZUSB::WriteRamByte(0, state.range(0) ? 0x00 : 0xA5);
}

void BM_ProgramByte(benchmark::State& state) {
  SetUpBoard(state);
  std::uint16_t address = 0;
  for (auto _ : state) {
    i2cmem::ProgramByte(address, static_cast<std::uint8_t>(address));
    ++address;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramByte)->ArgName("8051")->Arg(0)->Arg(1);

void BM_ReadPage(benchmark::State& state) {
  SetUpBoard(state);
  std::uint16_t address = 0;
  for (auto _ : state) {
    i2cmem::ReadPage(address);
    benchmark::DoNotOptimize(EZUSB::ReceiveBuffer.data());
    address = static_cast<std::uint16_t>(address + i2cmem::PageSize);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPage)->ArgName("8051")->Arg(0)->Arg(1);

// A whole 8192-byte job, file included; items are bytes programmed.
void BM_ProgramFromFile8K(benchmark::State& state) {
  SetUpBoard(state);
  const auto file = TempFile("usblab-i2cmem-bench-in.bin");
  std::ofstream(file, std::ios::binary) << std::string(8192, '\x5A');
  for (auto _ : state)
    i2cmem::ProgramFromFile(0, 160, i2cmem::EepromFamily::Large, [&] { return file; });
  state.SetItemsProcessed(state.iterations() * 8192);
  fs::remove(file);
}
BENCHMARK(BM_ProgramFromFile8K)->ArgName("8051")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A whole 8192-byte job, file included; items are pages read (32 a job).
// Second argument 1: the file is new each time; 0: it replaces the last job's file.
void BM_ReadToFile8K(benchmark::State& state) {
  SetUpBoard(state);
  const auto file = TempFile("usblab-i2cmem-bench-out.bin");
  for (auto _ : state) {
    if (state.range(1)) {
      state.PauseTiming();
      fs::remove(file);
      state.ResumeTiming();
    }
    i2cmem::ReadToFile(0, 8192, 160, i2cmem::EepromFamily::Large, [&] { return file; });
  }
  state.SetItemsProcessed(state.iterations() * 32);
  fs::remove(file);
}
BENCHMARK(BM_ReadToFile8K)
    ->ArgNames({"8051", "new"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// Whole 8 KiB jobs with the kit's own images on the board's 24C256, the 8051
// simulated through every step: what the simulation costs against the board
// time the job takes (host_share: host seconds per board second).
// Argument 0: "Programmieren"; 1: "Auslesen".
void BM_ImageJob8K(benchmark::State& state) {
  devices::testing::BenchBoard([] {});
  const auto here = fs::current_path();
  fs::current_path(USBLAB_FIRMWARE_DIR);  // the jobs download their images by bare name
  const auto file = TempFile("usblab-i2cmem-bench-job.bin");
  std::ofstream(file, std::ios::binary) << std::string(8192, '\x3C');
  double boardSeconds = 0;
  for (auto _ : state) {
    const auto before = sim::TheEzUsbBoard()->Micros();
    if (state.range(0) == 0) {
      i2cmem::ProgramFromFile(0, 160, i2cmem::EepromFamily::Large, [&] { return file; });
    } else {
      i2cmem::ReadToFile(0, 8192, 160, i2cmem::EepromFamily::Large, [&] { return file; });
    }
    boardSeconds += static_cast<double>(sim::TheEzUsbBoard()->Micros() - before) / 1e6;
  }
  fs::current_path(here);
  fs::remove(file);
  state.counters["board_s"] = boardSeconds / static_cast<double>(state.iterations());
  state.counters["host_share"] =
      benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImageJob8K)->ArgName("read")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
