// scopebasic's "Start", N times, on the user's shared board, in a program of
// its own: the other program of the tests of two programs at one board
// (tools/i2cmem/testing/shared_jobs.cpp), and the board window's test's
// scope. Prints every error report, exiting 1 after one, and then the lowest
// and highest of the 500 samples the last sweep drew ("samples LOW HIGH").
#include <QApplication>
#include <QPushButton>
#include <algorithm>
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
  const auto [low, high] = std::minmax_element(form.SampleBuffer.begin(), form.SampleBuffer.begin() + 500);
  std::printf("samples %d %d\n", *low, *high);
  return reported ? 1 : 0;
}
