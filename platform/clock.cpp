#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/win32.h"

namespace usblab {
namespace {

bool virtualTime = false;
std::uint64_t virtualNow = 0;
WaitHook waitHook = nullptr;
HeldHook heldHook = nullptr;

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

WaitHook SetWaitHook(WaitHook hook) {
  auto* old = waitHook;
  waitHook = hook;
  return old;
}

bool PumpFor(int ms) {
  using namespace std::chrono;
  if (!waitHook) return false;
  const auto end = steady_clock::now() + milliseconds(ms);
  for (auto left = end - steady_clock::now(); left > steady_clock::duration::zero();
       left = end - steady_clock::now())
    waitHook(static_cast<int>(ceil<milliseconds>(left).count()));
  return true;
}

HeldHook SetHeldHook(HeldHook hook) {
  auto* old = heldHook;
  heldHook = hook;
  return old;
}

void WaitWhileHeld(const std::function<void()>& wait) {
  if (waitHook)
    wait();
  else if (heldHook)
    heldHook(wait);
}

}  // namespace usblab

void Sleep(DWORD ms) {
  using namespace std::chrono;
  if (usblab::VirtualTimeActive()) {
    usblab::AdvanceTime(std::uint64_t{ms} * 1000);
    if (usblab::waitHook) usblab::waitHook(0);
    return;
  }
  const auto end = steady_clock::now() + milliseconds(ms);
  if (!usblab::waitHook) {
    std::this_thread::sleep_until(end);
    return;
  }
  // The hook waits, woken early by what it has to handle (a repaint, say).
  for (auto left = end - steady_clock::now();; left = end - steady_clock::now()) {
    const auto waitMs = left > steady_clock::duration::zero() ? ceil<milliseconds>(left).count() : 0;
    usblab::waitHook(static_cast<int>(std::min<std::int64_t>(waitMs, INT_MAX)));  // Sleep(INFINITE)
    if (steady_clock::now() >= end) break;
  }
}
