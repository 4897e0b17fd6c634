// usblab board show: the user's simulated boards in a window, live, and the
// surroundings the boards run in changed while they run.
#include <QApplication>
#include <filesystem>

#include "boardview/window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("usblab board");
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  boardview::Window window(ec ? std::filesystem::path("usblab-board") : self.parent_path() / "usblab-board");
  window.show();
  return app.exec();
}
