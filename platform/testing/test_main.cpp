// main() of every test program: tests run on virtual time, so no test sleeps
// for real; GUI tests get a QApplication on the offscreen platform. State that
// the simulated boards keep per user goes to a folder of the test's own, and
// the boards' surroundings are the documented defaults, whatever the user's
// board.conf says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"

#ifdef USBLAB_GUI_TEST
#include <QApplication>
#endif

int main(int argc, char** argv) {
  usblab::UseVirtualTime();
  const auto state = std::filesystem::temp_directory_path() /
                     ("usblab-test-state-" + std::to_string(getpid()));
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  setenv("USBLAB_BOARD_CONFIG", "/dev/null", 1);  // the boards' documented defaults
  setenv("USBLAB_BOARD", "private", 1);  // neither a board on USB nor the user's shared one
  setenv("XDG_CONFIG_HOME", (state / "config").c_str(), 1);  // the tools' settings
  ::testing::InitGoogleTest(&argc, argv);
#ifdef USBLAB_GUI_TEST
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(state, ec);
  return result;
}
