// The kit's one time source. Sleep and the simulated boards' clocks read it:
// real (monotonic) time in the programs, virtual time in tests.
#pragma once

#include <cstdint>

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
// board). False, at once, when no hook is set: the caller has no windows
// that could repaint meanwhile and must not block them.
bool PumpFor(int ms);

}  // namespace usblab
