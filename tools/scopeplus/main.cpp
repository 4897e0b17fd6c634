#include <QApplication>

#include "sim/devices.h"
#include "tools/scopeplus/scopeplus.h"
#include "ui/form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ui::InitApplication(app);
  sim::InstallSimulatedDevices();
  TForm1 form;
  form.show();
  return app.exec();
}
