#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32.h"

namespace usblab {
namespace {

bool virtualTime = false;
std::uint64_t virtualNow = 0;
void (*waitHook)() = nullptr;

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

void UseRealTime() { virtualTime = false; }

void AdvanceTime(std::uint64_t micros) {
  if (virtualTime) virtualNow += micros;
}

void (*SetWaitHook(void (*hook)()))() {
  auto* old = waitHook;
  waitHook = hook;
  return old;
}

}  // namespace usblab

void Sleep(DWORD ms) {
  using namespace std::chrono;
  if (usblab::VirtualTimeActive()) {
    usblab::AdvanceTime(std::uint64_t{ms} * 1000);
    if (usblab::waitHook) usblab::waitHook();
    return;
  }
  // With a hook, the wait goes in slices of at most 20 ms with the hook between.
  const auto end = steady_clock::now() + milliseconds(ms);
  while (true) {
    if (usblab::waitHook) usblab::waitHook();
    const auto now = steady_clock::now();
    if (now >= end) break;
    std::this_thread::sleep_for(usblab::waitHook ? std::min<steady_clock::duration>(end - now, milliseconds(20))
                                                 : end - now);
  }
}
