// The host's own cost of programming and reading an EEPROM against the
// simulated board. The 8051's fixed run times (2 ms a byte, 100 ms a page) are
// taken out by running on virtual time, so what remains is the requests and
// the file work around them.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devaccess/ezusb.h"
#include "platform/clock.h"
#include "sim/devices.h"
#include "tools/i2cmem/i2cmem.h"

namespace {

namespace fs = std::filesystem;

std::string TempFile(const char* name) { return (fs::temp_directory_path() / name).string(); }

void BM_ProgramByte(benchmark::State& state) {
  usblab::UseVirtualTime();
  sim::InstallSimulatedDevices();
  std::uint16_t address = 0;
  for (auto _ : state) {
    i2cmem::ProgramByte(address, static_cast<std::uint8_t>(address));
    ++address;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramByte);

void BM_ReadPage(benchmark::State& state) {
  usblab::UseVirtualTime();
  sim::InstallSimulatedDevices();
  std::uint16_t address = 0;
  for (auto _ : state) {
    i2cmem::ReadPage(address);
    benchmark::DoNotOptimize(EZUSB::ReceiveBuffer.data());
    address = static_cast<std::uint16_t>(address + i2cmem::PageSize);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPage);

// A whole 8192-byte job, file included; items are bytes programmed.
void BM_ProgramFromFile8K(benchmark::State& state) {
  usblab::UseVirtualTime();
  sim::InstallSimulatedDevices();
  const auto file = TempFile("usblab-i2cmem-bench-in.bin");
  std::ofstream(file, std::ios::binary) << std::string(8192, '\x5A');
  for (auto _ : state)
    i2cmem::ProgramFromFile(0, 160, i2cmem::EepromFamily::Large, [&] { return file; });
  state.SetItemsProcessed(state.iterations() * 8192);
  fs::remove(file);
}
BENCHMARK(BM_ProgramFromFile8K)->Unit(benchmark::kMillisecond);

// A whole 8192-byte job, file included; items are pages read (32 a job).
// Argument 1: the file is new each time; 0: it replaces the last job's file.
void BM_ReadToFile8K(benchmark::State& state) {
  usblab::UseVirtualTime();
  sim::InstallSimulatedDevices();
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

}  // namespace
