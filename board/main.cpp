// usblab-board: the board process and its commands.
//   usblab-board serve [--ready-fd N] [--folder DIR] [--idle SECONDS]
//   usblab-board status | reset | stop | press int0|int1 [--folder DIR]
// The tools start "serve" themselves; ./usblab board runs the commands.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/serve.h"
#include "platform/board_wire.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: usblab-board serve [--ready-fd N] [--folder DIR] [--idle SECONDS]\n"
                       "       usblab-board status | reset | stop | press int0|int1 [--folder DIR]\n");
  return 2;
}

bool Number(const char* text, int& value) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (!*text || *end || n < 0 || n > 1'000'000'000) return false;
  value = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  board::ServeOptions options;
  options.folder = usblab::board_wire::SocketFolder();
  options.allowedUid = ::getuid();
  std::string what;
  int first = 2;
  if (command == "press") {
    if (argc < 3) return Usage();
    what = argv[2];
    first = 3;
  }
  for (int i = first; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (option == "--folder") options.folder = value;
    else if (option == "--ready-fd" && command == "serve" && Number(value, options.readyFd)) continue;
    else if (option == "--idle" && command == "serve" && Number(value, options.idleSeconds)) continue;
    else return Usage();
  }
  if (command == "serve") {
    // A long-lived process: it holds no program's folder (the build's, say) open.
    // Paths it was given relative to the folder it was started in stay as meant.
    std::error_code ec;
    options.folder = std::filesystem::absolute(options.folder, ec);
    if (const char* config = std::getenv("USBLAB_BOARD_CONFIG"); config && *config && *config != '/')
      ::setenv("USBLAB_BOARD_CONFIG", std::filesystem::absolute(config, ec).c_str(), 1);
    if (ec || ::chdir("/") != 0) return 1;
    return board::Serve(options);
  }
  if (command == "status" || command == "reset" || command == "stop" || command == "press") {
    const int status = board::Command(command, options.folder, what);
    return status == 2 ? Usage() : status;
  }
  return Usage();
}
