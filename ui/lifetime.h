// What keeps a tool's devices safe while it runs and as it ends: what they
// keep between runs (a simulated board of the tool's own: its EEPROMs) is
// written once a second, and a terminating signal (SIGTERM, SIGINT, SIGHUP)
// ends the event loop the ordinary way, so that everything is saved on the
// way out as when the window is closed; one that comes while a busy handler
// runs (a sweep, a device job) ends that handler at its next wait (what it
// did so far stays done) and the program then.
#pragma once

class QCoreApplication;

namespace ui {

constexpr int kFlushEveryMs = 1000;

// Installs both for `app`; call once, before its event loop.
void KeepDevicesSafe(QCoreApplication& app);

}  // namespace ui
