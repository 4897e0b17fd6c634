// A terminating signal ends a tool's event loop the ordinary way (so what its
// devices keep is saved on the way out), also when it comes during a busy
// handler, and FlushDevices reaches every device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include "platform/clock.h"
#include "platform/device.h"
#include "ui/form.h"
#include "ui/lifetime.h"

namespace {

struct Counting : usblab::DeviceBackend {
  int flushes = 0;
  DWORD Ioctl(const usblab::DeviceRequest&, DWORD&) override { return ERROR_INVALID_FUNCTION; }
  void Flush() override { ++flushes; }
};

TEST(Lifetime, ATerminatingSignalEndsTheEventLoopAndTheDevicesAreFlushedOnTheWayOut) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    if (child == 0) {
      int argc = 1;
      char name[] = "lifetime";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      auto device = std::make_shared<Counting>();
      usblab::BindDevice("\\\\.\\counting", device);
      ui::KeepDevicesSafe(app);
      QTimer::singleShot(0, [signal] { ::raise(signal); });
      const int status = app.exec();
      usblab::FlushDevices();  // as the tool's end does through its devices' destructors
      ::_exit(status == 0 && device->flushes == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by the signal, nothing saved";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The signal comes while a handler waits under WhileBusy (a job's Sleeps),
// whose window drops its closing: the handler ends at its next wait, instead
// of running its job to the end, and then the tool, instead of refusing the
// quit and running on.
TEST(Lifetime, ASignalDuringABusyHandlerEndsItAtItsNextWaitAndThenTheTool) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);  // a tool that runs on dies of SIGALRM
    qputenv("QT_QPA_PLATFORM", "offscreen");
    usblab::UseVirtualTime();
    int argc = 1;
    char name[] = "lifetime";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ui::KeepDevicesSafe(app);
    QWidget window;
    window.show();
    int waits = 0;
    QTimer::singleShot(0, [&] {
      ui::WhileBusy([&] {  // a job of 10,000 steps, each with a wait
        for (int step = 0; step < 10'000; ++step) {
          if (step == 3) ::raise(SIGTERM);
          Sleep(5);  // the windows' events go on meanwhile: the signal's among them
          ++waits;
        }
      });
    });
    const int status = app.exec();
    ::_exit(status == 0 && waits == 3 && !window.isVisible() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "still running after the signal: " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Lifetime, FlushDevicesReachesEveryBoundDevice) {
  auto a = std::make_shared<Counting>(), b = std::make_shared<Counting>();
  usblab::ScopedDevice bindA("\\\\.\\a", a), bindB("\\\\.\\b", b);
  usblab::FlushDevices();
  usblab::FlushDevices();
  EXPECT_EQ(a->flushes, 2);
  EXPECT_EQ(b->flushes, 2);
}

}  // namespace
