#include "ui/lifetime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/device.h"
#include "ui/form.h"

namespace ui {

namespace {

int signalPipe[2] = {-1, -1};

// Only what is safe in a signal handler: one byte into the pipe.
void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void KeepDevicesSafe(QCoreApplication& app) {
  auto* flush = new QTimer(&app);
  QObject::connect(flush, &QTimer::timeout, [] { usblab::FlushDevices(); });
  flush->start(kFlushEveryMs);

  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    ui::EndSoon();  // a handler that waits ends at its next wait
    // A dialog or message box the handler has open is dismissed, as its
    // Cancel would: the handler then goes on to its end, or to its next wait.
    if (qobject_cast<QApplication*>(&app))
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    ui::WhenNotBusy([&app] { app.quit(); });
  });
  struct sigaction action{};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace ui
