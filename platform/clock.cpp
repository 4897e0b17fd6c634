#include "platform/clock.h"

#include <chrono>
#include <thread>

#include "platform/win32.h"

namespace usblab {
namespace {

bool virtualTime = false;
std::uint64_t virtualNow = 0;

}  // namespace

std::uint64_t NowMicros() {
  if (virtualTime) return virtualNow;
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return static_cast<std::uint64_t>(duration_cast<microseconds>(steady_clock::now() - start).count());
}

void UseVirtualTime(std::uint64_t startMicros) {
  virtualTime = true;
  virtualNow = startMicros;
}

bool VirtualTimeActive() { return virtualTime; }

void AdvanceTime(std::uint64_t micros) {
  if (virtualTime) virtualNow += micros;
}

}  // namespace usblab

void Sleep(DWORD ms) {
  if (usblab::VirtualTimeActive()) {
    usblab::AdvanceTime(std::uint64_t{ms} * 1000);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}
