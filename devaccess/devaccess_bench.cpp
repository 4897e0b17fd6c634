// The host's own cost of the library's requests, against the simulated board.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "devaccess/ezusb.h"
#include "sim/devices.h"

namespace {

void BM_WriteRamByte(benchmark::State& state) {
  sim::InstallSimulatedDevices();
  std::uint8_t v = 0;
  for (auto _ : state) EZUSB::WriteRamByte(0x01FF, v++);
}
BENCHMARK(BM_WriteRamByte);

void BM_ReadRamBlock1024(benchmark::State& state) {
  sim::InstallSimulatedDevices();
  for (auto _ : state) {
    EZUSB::ReadRamBlock(0x0200, 1024);
    benchmark::DoNotOptimize(EZUSB::ReceiveBuffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ReadRamBlock1024);

void BM_LoadHexFirmwareFile8K(benchmark::State& state) {
  sim::InstallSimulatedDevices();
  const auto file = (std::filesystem::temp_directory_path() / "usblab-bench-8k.hex").string();
  {
    std::ofstream out(file);
    char line[64];
    for (int address = 0; address < 8192; address += 16) {
      unsigned sum = 16 + (address >> 8) + (address & 255);
      std::snprintf(line, sizeof line, ":10%04X00", address);
      out << line;
      for (int i = 0; i < 16; ++i) {
        const unsigned b = (address + i * 7) & 255;
        sum += b;
        std::snprintf(line, sizeof line, "%02X", b);
        out << line;
      }
      std::snprintf(line, sizeof line, "%02X\n", (256 - sum % 256) % 256);
      out << line;
    }
    out << ":00000001FF\n";
  }
  for (auto _ : state) EZUSB::LoadHexFirmwareFile(file);
  std::filesystem::remove(file);
}
BENCHMARK(BM_LoadHexFirmwareFile8K);

}  // namespace
