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

// A function Sleep calls while it waits (at least once, and every 20 ms of a
// real wait), so that a window can repaint during a handler's fixed waits.
// Returns the hook it replaces; null for none.
void (*SetWaitHook(void (*hook)()))();

}  // namespace usblab
