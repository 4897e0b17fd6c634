// scopebasic's "Start", N times, on the user's shared board, in a program of
// its own: the other program of the tests of two programs at one board
// (tools/i2cmem/testing/shared_jobs.cpp). Prints every error report; exits 1
// after one.
#include <QApplication>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "devices/devices.h"
#include "tools/scopebasic/scopebasic.h"
#include "ui/form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: sweeps N\n");
    return 2;
  }
  devices::InstallDevices();
  bool reported = false;
  ui::SetErrorSink([&](const QString& text) {
    std::printf("error: %s\n", text.toLocal8Bit().constData());
    reported = true;
  });
  TForm1 form;
  for (int i = std::atoi(argv[1]); i > 0; --i) form.Messung->click();
  return reported ? 1 : 0;
}
