// `usblab debug` as a user drives it: the example built with sdcc --debug, a
// script of commands on standard input, the user's board process (one of the
// test's own), and a host program that reads what the debugger set.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/board_link.h"
#include "platform/testing/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class UsblabDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* ext : {".cdb", ".ihx", ".map"})
      fs::copy_file(std::string(USBLAB_DEBUG_EXAMPLE) + ext, std::string("example") + ext);
    fs::copy_file(USBLAB_DEBUG_EXAMPLE_SOURCE, "example.c");
    char run[] = "/tmp/usblab-run-XXXXXX";
    ASSERT_NE(::mkdtemp(run), nullptr);
    runFolder = run;
    ::setenv("XDG_RUNTIME_DIR", run, 1);
  }
  void TearDown() override {
    Run({USBLAB_BOARD_PROGRAM, "stop"}, "");
    fs::remove_all(runFolder);
  }
  // Runs a program with `input` on its standard input: what it printed.
  std::string Run(std::vector<std::string> args, const std::string& input) {
    usblab::WriteFile("input.txt", input);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "input.txt", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "output.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
    return usblab::ReadFile("output.txt");
  }

  // Starts `usblab debug example` reading a pipe (left open, so that it waits
  // for more commands) and printing into `output`: its pid and the pipe's end.
  std::pair<pid_t, int> StartOnAPipe(const char* output) {
    int input[2];
    EXPECT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input[0], 0);
    posix_spawn_file_actions_addclose(&files, input[1]);
    posix_spawn_file_actions_addopen(&files, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&files);
    ::close(input[0]);
    return {pid, input[1]};
  }
  static void Say(int fd, const std::string& commands) {
    ASSERT_EQ(::write(fd, commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
  }
  // Until `file` holds `text` (a yield each look, no sleeping).
  static bool AwaitText(const char* file, const std::string& text) {
    for (int i = 0; i < 1'000'000; ++i)
      if (usblab::ReadFile(file).find(text) != std::string::npos) return true;
      else std::this_thread::yield();
    return false;
  }

  usblab::ScratchDir dir;
  fs::path runFolder;
  std::string program = USBLAB_DEBUG_PROGRAM, name = "example";
  char* argv[3] = {program.data(), name.data(), nullptr};
};

TEST_F(UsblabDebug, AScriptedSessionStopsStepsPrintsAndSetsWhatAHostProgramThenSees) {
  const std::string out = Run({USBLAB_DEBUG_PROGRAM, "example"},
                              "break example.c:26\n"
                              "run\n"
                              "print i\n"
                              "print total\n"
                              "set var total = 5\n"
                              "step\n"
                              "print value\n"
                              "print shift\n"
                              "where\n"
                              "finish\n"
                              "next\n"
                              "print total\n"
                              "print samples[0]\n"
                              "print last\n"
                              "set var mailbox = 77\n"
                              "continue\n"
                              "print i\n"
                              "info breakpoints\n"
                              "print nothing\n"
                              "finish\n"
                              "delete\n"
                              "break example.c:32\n"
                              "continue\n"
                              "print *latest\n"
                              "print latest->channel\n"
                              "print cursor\n"
                              "print cursor[1]\n"
                              "set var latest->channel = 9\n"
                              "print last.channel\n"
                              "print *total\n"
                              "list scaled\n"
                              "detach\n");
  // Each answer, in order.
  const char* expected[] = {
      "Breakpoint 1 at 0x",  ": file example.c, line 26.",
      "Breakpoint 1, 0x",    " in main () at example.c:26",
      "i = 0",               "total = 0",
      " in scaled () at example.c:18",  // stepped into the reentrant function
      "value = 5",           "shift = 1",   // its argument in registers, and on the stack
      "#0  0x",              " in scaled () at example.c:18",
      "#1  0x",              " in main () at example.c:26",  // its caller, found on the stack
      "Run till exit from ",
      " in main () at example.c:26",
      " in main () at example.c:",
      "total = 10",          "samples[0] = 0",
      "last = {level = 0, channel = 0}",
      "Breakpoint 1, 0x",    "i = 1",
      "1\t0x",
      "No symbol \"nothing\" in current context.",
      "\"finish\" not meaningful in the outermost frame.",
      "Breakpoint 2, 0x",    " in main () at example.c:32",
      "*latest = {level = ", ", channel = 3}",  // a generic pointer into internal RAM
      "latest->channel = 3",
      "cursor = 0x100E (xdata)",  "cursor[1] = 15",  // a pointer into external RAM
      "last.channel = 9",    // set through the pointer
      "Attempt to take contents of a non-pointer value.",
      "17\tint scaled(int value",  // a function's source
      "Detached: the program runs on.",
  };
  std::size_t at = 0;
  for (const char* e : expected) {
    const auto found = out.find(e, at);
    ASSERT_NE(found, std::string::npos) << "\"" << e << "\" after offset " << at << " in:\n" << out;
    at = found + std::string(e).size();
  }
  // A host program's request sees the byte the debugger set.
  usblab::BoardProcessPort port(USBLAB_BOARD_PROGRAM);
  ASSERT_EQ(port.Connect(), ERROR_SUCCESS);
  std::ifstream cdb("example.cdb");
  std::string line, address;
  while (std::getline(cdb, line))
    if (line.rfind("L:G$mailbox$", 0) == 0) address = line.substr(line.rfind(':') + 1);
  ASSERT_FALSE(address.empty());
  std::uint8_t byte = 0;
  DWORD moved = 0;
  ASSERT_EQ(port.Control({0xC0, 0xA0, static_cast<std::uint16_t>(std::stoul(address, nullptr, 16)), 0, 1}, &byte, moved),
            ERROR_SUCCESS);
  EXPECT_EQ(byte, 77);
}

TEST_F(UsblabDebug, ASecondSessionIsRefusedWhileOneHoldsTheBoard) {
  const auto [first, input] = StartOnAPipe("first.txt");
  // Told once it holds the board: its answer to a first command.
  Say(input, "info breakpoints\n");
  ASSERT_TRUE(AwaitText("first.txt", "info breakpoints"));
  // The second is refused...
  posix_spawn_file_actions_t refusedFiles;
  posix_spawn_file_actions_init(&refusedFiles);
  posix_spawn_file_actions_addopen(&refusedFiles, 2, "second.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t refused = -1;
  ASSERT_EQ(posix_spawn(&refused, argv[0], &refusedFiles, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&refusedFiles);
  int status = 0;
  ::waitpid(refused, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(usblab::ReadFile("second.txt").find("another debugging session holds the board"), std::string::npos);
  // ...and let in once the first is killed, with the 8051 running on.
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  ::close(input);
  const std::string out = Run({USBLAB_DEBUG_PROGRAM, "example"}, "halt\ndetach\n");
  EXPECT_NE(out.find("Detached"), std::string::npos) << out;
}

TEST_F(UsblabDebug, CtrlCHaltsARunningProgramWhereItIs) {
  // A program with no breakpoint runs until the user presses Ctrl-C (SIGINT).
  const auto [debugger, input] = StartOnAPipe("session.txt");
  Say(input, "run\n");
  // Echoed as it starts; then the program runs (loaded and released) until interrupted.
  ASSERT_TRUE(AwaitText("session.txt", "(usblab-debug) run"));
  ::kill(debugger, SIGINT);
  Say(input, "where\nquit\n");
  ::close(input);
  int status = 0;
  ::waitpid(debugger, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it halted the program and lived on";
  const std::string out = usblab::ReadFile("session.txt");
  EXPECT_NE(out.find("Program halted (Ctrl-C)."), std::string::npos) << out;
  EXPECT_NE(out.find("#0  0x"), std::string::npos) << out;
}

}  // namespace
