// Through the emulated USB node with libusb (as any USB program does it) and
// through the kit's own socket to the board process, median wall time: a 1
// KiB read of the chip's RAM with vendor request 0xA0, and a 64-byte bulk
// write-then-read with "Bulk1.obj" running. It runs inside usblab-usb
// (./usblab bench starts it so), on the shared board of the bench.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/board_link.h"
#include "platform/testing/bench.h"

namespace {

// Times each call of read itself, because the comparisons below use a median and the library
// reports a mean. A call that returns false leaves before the sort, so an empty micros is not
// indexed. With an even count the upper of the two middle values is taken: element 1000 of 2000.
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
    // The clock is read before push_back runs, so the vector's growth stays out of the sample.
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
    // Type 0xC0 is a vendor request that reads from the device. libusb returns the byte count or a
    // negative error, so the comparison with 1024 rejects short reads as well as failures.
    return libusb_control_transfer(handle, 0xC0, 0xA0, 0x0000, 0, buffer, sizeof buffer, 1000) == 1024;
  });
  libusb_close(handle);
  libusb_exit(context);
}
BENCHMARK(BM_Read1KiBThroughTheUsbNode)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_Read1KiBThroughTheSocket(benchmark::State& state) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The board program is found from this program's own path: for build/x/bench it is
  // build/bin/usblab-board.
  usblab::BoardProcessPort port(self.parent_path().parent_path() / "bin" / "usblab-board");
  if (port.Connect() != ERROR_SUCCESS) {
    state.SkipWithError("no board process");
    return;
  }
  std::uint8_t buffer[1024];
  Median(state, [&] {
    DWORD moved = 0;
    // These are the set-up values of the libusb read above, so both benchmarks ask for the same
    // bytes.
    return port.Control({0xC0, 0xA0, 0x0000, 0, 1024}, buffer, moved) == ERROR_SUCCESS && moved == 1024;
  });
}
BENCHMARK(BM_Read1KiBThroughTheSocket)->Iterations(2000)->Unit(benchmark::kMicrosecond);
// The library appends /iterations:2000 to the name of a benchmark registered with
// Iterations(2000), so these names must change along with that count.
const bool kNode = usblab::bench::Against("BM_Read1KiBThroughTheUsbNode/iterations:2000",
                                          "BM_Read1KiBThroughTheSocket/iterations:2000", "median_us");

// "Bulk1.obj" from the kit's image folder, the build's beside this program.
std::vector<std::uint8_t> Bulk1() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream file(self.parent_path().parent_path() / "firmware" / "Bulk1.obj", std::ios::binary);
  // A file that can't be opened gives an empty vector, which both callers test for before they
  // load anything.
  return {std::istreambuf_iterator<char>(file), {}};
}

constexpr std::uint16_t kCpucs = 0x7F92;

void BM_Bulk64WriteThenReadThroughTheUsbNode(benchmark::State& state) {
  const auto image = Bulk1();
  libusb_context* context = nullptr;
  libusb_init(&context);
  libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, 0x0547, 0x2131);
  if (!handle || image.empty()) {
    state.SkipWithError("no 0547:2131 on the bus (run inside usblab-usb), or no Bulk1.obj");
    if (handle) libusb_close(handle);
    libusb_exit(context);
    return;
  }
  // hold is written before the copy and run after it, so that the 8051 doesn't execute a
  // half-written image.
  unsigned char hold = 1, run = 0;
  libusb_control_transfer(handle, 0x40, 0xA0, kCpucs, 0, &hold, 1, 1000);
  // The offset in the image is also the address in the chip. An image of 2500 bytes goes out as
  // 1024 bytes at 0, 1024 at 1024 and 452 at 2048.
  for (std::size_t at = 0; at < image.size(); at += 1024)
    libusb_control_transfer(handle, 0x40, 0xA0, static_cast<std::uint16_t>(at), 0,
                            const_cast<unsigned char*>(image.data() + at),
                            static_cast<std::uint16_t>(std::min<std::size_t>(1024, image.size() - at)), 1000);
  libusb_control_transfer(handle, 0x40, 0xA0, kCpucs, 0, &run, 1, 1000);
  // libusb wants the interface claimed before its alternate setting is changed.
  libusb_claim_interface(handle, 0);
  libusb_set_interface_alt_setting(handle, 0, 1);
  unsigned char out[64] = {}, in[64] = {};
  // One sample is a write and a read on endpoint 2; 0x82 is that number with the IN direction bit
  // set. Byte counts are checked, contents are not compared.
  Median(state, [&] {
    int moved = 0, got = 0;
    return libusb_bulk_transfer(handle, 0x02, out, 64, &moved, 1000) == 0 && moved == 64 &&
           libusb_bulk_transfer(handle, 0x82, in, 64, &got, 1000) == 0 && got == 64;
  });
  libusb_release_interface(handle, 0);
  libusb_close(handle);
  libusb_exit(context);
}
BENCHMARK(BM_Bulk64WriteThenReadThroughTheUsbNode)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_Bulk64WriteThenReadThroughTheSocket(benchmark::State& state) {
  const auto image = Bulk1();
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  usblab::BoardProcessPort port(self.parent_path().parent_path() / "bin" / "usblab-board");
  if (port.Connect() != ERROR_SUCCESS || image.empty()) {
    state.SkipWithError("no board process, or no Bulk1.obj");
    return;
  }
  std::vector<std::uint8_t> bytes = image;
  std::uint8_t hold = 1, run = 0;
  DWORD moved = 0;
  port.Control({0x40, 0xA0, kCpucs, 0, 1}, &hold, moved);
  for (std::size_t at = 0; at < bytes.size(); at += 1024)
    port.Control({0x40, 0xA0, static_cast<std::uint16_t>(at), 0,
                  static_cast<std::uint16_t>(std::min<std::size_t>(1024, bytes.size() - at))},
                 bytes.data() + at, moved);
  port.Control({0x40, 0xA0, kCpucs, 0, 1}, &run, moved);
  // Type 0x01 addresses an interface: the 1 after the request is the alternate setting, the 0
  // after it the interface. There is no data stage, hence the null buffer.
  port.Control({0x01, 11, 1, 0, 0}, nullptr, moved);  // SET_INTERFACE 1
  std::uint8_t out[64] = {}, in[64] = {};
  Median(state, [&] {
    DWORD sent = 0, got = 0;
    port.RequestBegins();
    if (port.Bulk(0x02, out, 64, sent) != ERROR_SUCCESS || sent != 64) return false;
    port.RequestBegins();
    return port.Bulk(0x82, in, 64, got) == ERROR_SUCCESS && got == 64;
  });
}
BENCHMARK(BM_Bulk64WriteThenReadThroughTheSocket)->Iterations(2000)->Unit(benchmark::kMicrosecond);
const bool kBulk = usblab::bench::Against("BM_Bulk64WriteThenReadThroughTheUsbNode/iterations:2000",
                                          "BM_Bulk64WriteThenReadThroughTheSocket/iterations:2000", "median_us");

}  // namespace
