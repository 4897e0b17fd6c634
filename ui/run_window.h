// main() of a tool: one application, one window, the devices bound, the event loop.
#pragma once

#include <QApplication>
#include <cstdlib>

#include "platform/clock.h"

#include "ui/form.h"
#include "ui/lifetime.h"

namespace ui {

// With USBLAB_VIRTUAL_TIME set the program runs on virtual time, as the tests
// do (waits pass at once, board time moves only with the requests), so that a
// session can be replayed to the same picture (docs/screenshots.sh).
template <class Form>
int RunWindow(int argc, char** argv, void (*installDevices)()) {
  if (const char* v = std::getenv("USBLAB_VIRTUAL_TIME"); v && *v) usblab::UseVirtualTime();
  QApplication app(argc, argv);
  InitApplication(app);
  installDevices();
  KeepDevicesSafe(app);
  Form form;
  form.show();
  return app.exec();
}

}  // namespace ui
