// The host's own cost of the library's requests, against the simulated board.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "devaccess/ezusb.h"
#include "devices/devices.h"
#include "sim/board/ezusb_board.h"
#include "sim/mcs51/ihex.h"

namespace {

void BM_WriteRamByte(benchmark::State& state) {
  setenv("USBLAB_BOARD", "private", 1);  // measured on the simulated board, whatever is plugged in
  devices::InstallDevices();
  std::uint8_t v = 0;
  for (auto _ : state) EZUSB::WriteRamByte(0x01FF, v++);
}
BENCHMARK(BM_WriteRamByte);

void BM_ReadRamBlock1024(benchmark::State& state) {
  setenv("USBLAB_BOARD", "private", 1);  // measured on the simulated board, whatever is plugged in
  devices::InstallDevices();
  for (auto _ : state) {
    EZUSB::ReadRamBlock(0x0200, 1024);
    benchmark::DoNotOptimize(EZUSB::ReceiveBuffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ReadRamBlock1024);

void BM_LoadHexFirmwareFile8K(benchmark::State& state) {
  setenv("USBLAB_BOARD", "private", 1);  // measured on the simulated board, whatever is plugged in
  devices::InstallDevices();
  const auto file = (std::filesystem::temp_directory_path() / "usblab-bench-8k.hex").string();
  std::vector<std::uint8_t> image(8192);
  for (std::size_t a = 0; a < image.size(); ++a) image[a] = static_cast<std::uint8_t>(a * 8 - a % 16);
  std::ofstream(file) << usblab::mcs51::FormatHex(image);
  for (auto _ : state) EZUSB::LoadHexFirmwareFile(file);
  std::filesystem::remove(file);
}
BENCHMARK(BM_LoadHexFirmwareFile8K);

}  // namespace
