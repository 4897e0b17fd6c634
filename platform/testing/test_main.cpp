// main() of every test program: tests run on virtual time, so no test sleeps
// for real; GUI tests get a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include "platform/clock.h"

#ifdef USBLAB_GUI_TEST
#include <QApplication>
#endif

int main(int argc, char** argv) {
  usblab::UseVirtualTime();
  ::testing::InitGoogleTest(&argc, argv);
#ifdef USBLAB_GUI_TEST
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
