// usblab debug PROG [--no-load]: a source-level debugger for one's own
// firmware on the user's shared simulated board, with gdb's habits. PROG.cdb
// (SDCC --debug) and PROG.ihx; "run" loads and starts it, or with --no-load
// the firmware already on the board is debugged. Commands come from the
// terminal (with line editing and history; an empty line repeats a step, as
// gdb's does), or from a script on standard input; the answers are printed in
// a stable form.
#include <editline/readline.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "debug/cdb.h"
#include "debug/commands.h"
#include "debug/session.h"

namespace fs = std::filesystem;

volatile sig_atomic_t interruptedAtPrompt = 0;

// The commands an empty line repeats: the steps, as in gdb.
bool IsRepeatable(const std::string& line) {
  const std::string command = line.substr(0, line.find(' '));
  for (const char* c : {"step", "s", "next", "n", "stepi", "si", "continue", "c", "x", "list", "l"})
    if (command == c) return true;
  return command.rfind("x/", 0) == 0;
}

int main(int argc, char** argv) {
  std::string prog;
  bool load = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-load") load = false;
    else if (prog.empty()) prog = a;
  }
  if (prog.empty()) {
    std::cerr << "usage: usblab debug PROG [--no-load]   (PROG.cdb and PROG.ihx, from sdcc --debug)\n";
    return 2;
  }
  for (const char* ext : {".cdb", ".ihx"})
    if (fs::path(prog).extension() == ext) prog = fs::path(prog).replace_extension().string();
  std::string why;
  auto loaded = debug::DebugInfo::Load(prog, why);
  if (!loaded) {
    std::cerr << "usblab debug: " << why << "\n";
    return 1;
  }
  debug::DebugInfo info = std::move(*loaded);
  if (info.Skipped() > 0)
    std::cerr << "usblab debug: " << info.Skipped() << " records of " << prog << ".cdb not understood\n";

  std::error_code ec;
  const fs::path board = fs::read_symlink("/proc/self/exe", ec).parent_path() / "usblab-board";
  debug::Session session;
  if (!session.Open(board, why)) {
    std::cerr << "usblab debug: " << why << "\n";
    return 1;
  }
  // Ctrl-C halts a running program, as gdb's does; at the prompt it does nothing.
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {
    debug::Session::Interrupt();
    interruptedAtPrompt = 1;
  };
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = SA_RESTART;  // the prompt's read goes on
  sigaction(SIGINT, &interrupt, nullptr);
  debug::Debugger debugger(std::move(info), session, prog);
  if (!load) std::cout << "Debugging the firmware on the board (not loaded): \"halt\" stops it.\n";
  const bool terminal = ::isatty(0) && ::isatty(1);
  std::string line, last;
  while (true) {
    if (terminal) {
      interruptedAtPrompt = 0;
      char* typed = ::readline("(usblab-debug) ");
      if (!typed && interruptedAtPrompt) {  // Ctrl-C: the line typed so far goes, the session stays
        std::cout << "\n";
        continue;
      }
      if (!typed) {  // Ctrl-D
        std::cout << "quit\n";
        break;
      }
      line = typed;
      std::free(typed);
      if (line.find_first_not_of(" \t") == std::string::npos) {
        line = last;  // Enter again: the same step once more
      } else {
        ::add_history(line.c_str());
        last = IsRepeatable(line) ? line : "";
      }
    } else if (!std::getline(std::cin, line)) {
      break;
    }
    debug::Session::ClearInterrupt();  // a Ctrl-C at the prompt is forgotten; one from here on halts
    if (!terminal) std::cout << "(usblab-debug) " << line << std::endl;  // before a command that waits
    if (!debugger.Execute(line, std::cout)) break;
    std::cout << std::flush;
  }
  return 0;  // the session ends with the connection: breakpoints go, the 8051 runs on
}
