// main() of a tool: one application, one window, the devices bound, the event loop.
#pragma once

#include <QApplication>

#include "ui/form.h"

namespace ui {

template <class Form>
int RunWindow(int argc, char** argv, void (*installDevices)()) {
  QApplication app(argc, argv);
  InitApplication(app);
  installDevices();
  Form form;
  form.show();
  return app.exec();
}

}  // namespace ui
