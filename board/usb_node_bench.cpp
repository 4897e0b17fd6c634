// A 1 KiB read of the chip's RAM with vendor request 0xA0, median host time:
// through the emulated USB node with libusb (as any USB program reads it) and
// through the kit's own socket to the board process. It runs inside
// usblab-usb (./usblab bench starts it so), on the shared board of the bench.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/board_link.h"
#include "platform/testing/bench.h"

namespace {

template <class Read>
void Median(benchmark::State& state, Read read) {
  std::vector<double> micros;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!read()) {
      state.SkipWithError("the read failed");
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
}

void BM_Read1KiBThroughTheUsbNode(benchmark::State& state) {
  libusb_context* context = nullptr;
  libusb_init(&context);
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x0547, 0x2131);
  if (!handle) {
    state.SkipWithError("no 0547:2131 on the bus (run inside usblab-usb)");
    libusb_exit(context);
    return;
  }
  unsigned char buffer[1024];
  Median(state, [&] {
    return libusb_control_transfer(handle, 0xC0, 0xA0, 0x0000, 0, buffer, sizeof buffer, 1000) == 1024;
  });
  libusb_close(handle);
  libusb_exit(context);
}
BENCHMARK(BM_Read1KiBThroughTheUsbNode)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_Read1KiBThroughTheSocket(benchmark::State& state) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  usblab::BoardProcessPort port(self.parent_path().parent_path() / "bin" / "usblab-board");
  if (port.Connect() != ERROR_SUCCESS) {
    state.SkipWithError("no board process");
    return;
  }
  std::uint8_t buffer[1024];
  Median(state, [&] {
    DWORD moved = 0;
    return port.Control({0xC0, 0xA0, 0x0000, 0, 1024}, buffer, moved) == ERROR_SUCCESS && moved == 1024;
  });
}
BENCHMARK(BM_Read1KiBThroughTheSocket)->Iterations(2000)->Unit(benchmark::kMicrosecond);
const bool kNode = usblab::bench::Against("BM_Read1KiBThroughTheUsbNode/iterations:2000",
                                          "BM_Read1KiBThroughTheSocket/iterations:2000");

}  // namespace
