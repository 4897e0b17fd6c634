// The kit's one time source. Sleep and the simulated boards' clocks read it:
// real (monotonic) time in the programs, virtual time in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace usblab {

// Microseconds since an arbitrary fixed start.
std::uint64_t NowMicros();

// Switches to virtual time starting at `startMicros`: time stands still until
// Sleep or AdvanceTime moves it.
void UseVirtualTime(std::uint64_t startMicros = 0);
bool VirtualTimeActive();
void UseRealTime();  // back from virtual time (benchmarks that measure both)
void AdvanceTime(std::uint64_t micros);  // virtual time only

// A function Sleep waits in, so that a window can repaint during a handler's
// fixed waits: it handles what is pending, then waits up to `waitMs` for more
// and returns once something was handled or the time is up. Sleep calls it at
// least once (with 0 under virtual time) and again until its time is over.
// Returns the hook it replaces; null for none.
using WaitHook = void (*)(int waitMs);
WaitHook SetWaitHook(WaitHook hook);

// Waits `ms` of real time in the wait hook, whatever the time source: for
// what happens outside this program (another program's job on the shared
// board). False, at once, when no hook is set.
bool PumpFor(int ms);

// Runs `wait` (which waits with PumpFor) for a request another program's job
// holds off. Where no wait hook is set, the held hook decides: a program's
// windows set one that runs `wait` as a handler that waits (busy cursor,
// repaints, no input), or not at all for a timer's tick; with none set (a
// program without windows) `wait` does not run and the request fails at once.
using HeldHook = void (*)(const std::function<void()>& wait);
HeldHook SetHeldHook(HeldHook hook);
void WaitWhileHeld(const std::function<void()>& wait);

}  // namespace usblab
