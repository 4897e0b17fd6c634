// The host's own cost of programming and reading an EEPROM against the
// simulated board, on virtual time (the 8051's fixed run times, 2 ms a byte and
// 100 ms a page, cost nothing to wait for). With 8051:0 an undefined opcode at
// address 0 stops the core at once, leaving the requests' cost alone; with
// 8051:1 the kit's own image runs through each step on the board's 24C256.
// Every benchmark has a fresh board and state folder, and runs in the kit's
// image folder wherever it is started (devices/testing/bench_board.h).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devaccess/ezusb.h"
#include "devices/testing/bench_board.h"
#include "tools/i2cmem/eeprom_jobs.h"
#include "tools/i2cmem/i2cmem.h"
#include "platform/testing/bench.h"

namespace {

namespace fs = std::filesystem;

std::string TempFile(const char* name) {
  return (fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()))).string();
}

// 8051:0: the core stops at once; 8051:1: `image` is in the RAM, as the jobs leave it.
void Prepare(const benchmark::State& state, const char* image) {
  if (state.range(0)) {
    EZUSB::LoadFirmwareFile(image);
    EZUSB::WriteRamByte(i2cmem::I2cAddressCell, 0xA0);  // the 24C256, as the jobs set it
  } else {
    EZUSB::WriteRamByte(0, 0xA5);
  }
}

void BM_ProgramByte(benchmark::State& state) {
  devices::testing::BenchBoard bench([] {});
  Prepare(state, i2cmem::ProgramImage(i2cmem::EepromFamily::Large));
  std::uint16_t address = 0;
  for (auto _ : state) {
    i2cmem::ProgramByte(address, static_cast<std::uint8_t>(address));
    ++address;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramByte)->ArgName("8051")->Arg(0)->Arg(1);
// With the 8051 running the image, against the host's own cost.
const bool kProgram = usblab::bench::Against("BM_ProgramByte/8051:1", "BM_ProgramByte/8051:0");

void BM_ReadPage(benchmark::State& state) {
  devices::testing::BenchBoard bench([] {});
  Prepare(state, i2cmem::ReadImage(i2cmem::EepromFamily::Large));
  std::uint16_t address = 0;
  for (auto _ : state) {
    i2cmem::ReadPage(address);
    benchmark::DoNotOptimize(EZUSB::ReceiveBuffer.data());
    address = static_cast<std::uint16_t>(address + i2cmem::PageSize);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPage)->ArgName("8051")->Arg(0)->Arg(1);
const bool kRead = usblab::bench::Against("BM_ReadPage/8051:1", "BM_ReadPage/8051:0");

// "Auslesen" of 8 KiB into a file with the kit's image; items are pages read
// (32 a job). new:1: the file is new each time; new:0: it replaces the last
// job's file.
void BM_ReadToFile8K(benchmark::State& state) {
  devices::testing::BenchBoard bench([] {});
  const auto file = TempFile("usblab-i2cmem-bench-out.bin");
  for (auto _ : state) {
    if (state.range(0)) {
      state.PauseTiming();
      fs::remove(file);
      state.ResumeTiming();
    }
    i2cmem::ReadToFile(0, 8192, 160, i2cmem::EepromFamily::Large, [&] { return file; });
  }
  state.SetItemsProcessed(state.iterations() * 32);
  fs::remove(file);
}
BENCHMARK(BM_ReadToFile8K)->ArgName("new")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
const bool kNewFile = usblab::bench::Against("BM_ReadToFile8K/new:1", "BM_ReadToFile8K/new:0");

// Whole 8 KiB jobs with the kit's own images on the board's 24C256, the 8051
// simulated through every step: what the simulation costs against the board
// time the job takes (host_share: host seconds per board second).
// read:0 "Programmieren", read:1 "Auslesen"; skip:0 simulates the 8051
// instruction by instruction (the wait skipping's worth).
void BM_ImageJob8K(benchmark::State& state) {
  devices::testing::BenchBoard bench([] {});
  bench.Board().Cpu().skipWaits = state.range(1) != 0;
  const auto file = TempFile("usblab-i2cmem-bench-job.bin");
  std::ofstream(file, std::ios::binary) << std::string(8192, '\x3C');
  double boardSeconds = 0;
  for (auto _ : state) {
    const auto before = bench.Board().Micros();
    if (state.range(0) == 0) {
      i2cmem::ProgramFromFile(0, 160, i2cmem::EepromFamily::Large, [&] { return file; });
    } else {
      i2cmem::ReadToFile(0, 8192, 160, i2cmem::EepromFamily::Large, [&] { return file; });
    }
    boardSeconds += static_cast<double>(bench.Board().Micros() - before) / 1e6;
  }
  fs::remove(file);
  state.counters["board_s"] = boardSeconds / static_cast<double>(state.iterations());
  state.counters["host_share"] =
      benchmark::Counter(boardSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImageJob8K)
    ->ArgNames({"read", "skip"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
const bool kSkipWrite = usblab::bench::Against("BM_ImageJob8K/read:0/skip:1", "BM_ImageJob8K/read:0/skip:0");
const bool kSkipRead = usblab::bench::Against("BM_ImageJob8K/read:1/skip:1", "BM_ImageJob8K/read:1/skip:0");

}  // namespace
