// i2cmem's jobs beside another program's on the user's one shared board: two
// programs of their own (testing/), a board process of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/scratch_dir.h"

extern char** environ;

using namespace usblab;

namespace {

std::string Pattern(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t k = 0; k < n; ++k) bytes[k] = static_cast<char>(k * 37 + (k >> 3) + seed);
  return bytes;
}

class TwoProgramsAtOneBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* image : {"I2EEwr_2.obj", "I2EErd_2.obj", "MAX186_b.obj"}) UseImage(image);
    // A board process of this test's own, in a folder short enough for its socket.
    char run[] = "/tmp/usblab-run-XXXXXX";
    ASSERT_NE(::mkdtemp(run), nullptr);
    runFolder = run;
    ::setenv("XDG_RUNTIME_DIR", run, 1);
    ::setenv("USBLAB_BOARD", "sim", 1);           // the shared board, not a private one
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    for (const pid_t pid : started) ::kill(pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    Finish(Start({USBLAB_BOARD_PROGRAM, "stop"}, "stop.txt"));
    std::filesystem::remove_all(runFolder);
  }

  pid_t Start(std::vector<std::string> args, const std::string& output) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0) << args[0];
    posix_spawn_file_actions_destroy(&files);
    started.push_back(pid);
    return pid;
  }
  // The program's exit status.
  int Finish(pid_t pid) {
    int status = -1;
    ::waitpid(pid, &status, 0);
    std::erase(started, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string ReadBack(const char* start, std::size_t count) {
    const pid_t pid = Start({USBLAB_SHARED_JOBS, "read", start, std::to_string(count), "back.bin"}, "read.txt");
    EXPECT_EQ(Finish(pid), 0) << ReadFile("read.txt");
    return ReadFile("back.bin");
  }

  ScratchDir dir;
  std::filesystem::path runFolder;
  std::vector<pid_t> started;
};

TEST_F(TwoProgramsAtOneBoard, TwoEepromJobsAtOnceBothLandWhole) {
  const std::string a = Pattern(1500, 11), b = Pattern(1500, 99);
  WriteFile("a.bin", a);
  WriteFile("b.bin", b);
  const pid_t first = Start({USBLAB_SHARED_JOBS, "program", "$1000", "a.bin"}, "a.txt");
  const pid_t second = Start({USBLAB_SHARED_JOBS, "program", "$3000", "b.bin"}, "b.txt");
  EXPECT_EQ(Finish(first), 0) << ReadFile("a.txt");
  EXPECT_EQ(Finish(second), 0) << ReadFile("b.txt");
  EXPECT_EQ(ReadFile("a.txt"), "Brennen OK\n");
  EXPECT_EQ(ReadFile("b.txt"), "Brennen OK\n");
  EXPECT_TRUE(ReadBack("$1000", a.size()) == a) << "the first job's bytes";
  EXPECT_TRUE(ReadBack("$3000", b.size()) == b) << "the second job's bytes";
}

TEST_F(TwoProgramsAtOneBoard, AnEepromJobWhileAScopeSweepsAgainAndAgainLandsWhole) {
  const std::string a = Pattern(1500, 7);
  WriteFile("a.bin", a);
  const pid_t scope = Start({USBLAB_SWEEPS, "40"}, "scope.txt");
  const pid_t job = Start({USBLAB_SHARED_JOBS, "program", "$5000", "a.bin"}, "a.txt");
  EXPECT_EQ(Finish(job), 0) << ReadFile("a.txt");
  EXPECT_EQ(ReadFile("a.txt"), "Brennen OK\n");
  EXPECT_EQ(Finish(scope), 0) << ReadFile("scope.txt") << "each sweep waits for the job, none fails";
  EXPECT_TRUE(ReadBack("$5000", a.size()) == a);
}

TEST_F(TwoProgramsAtOneBoard, AnotherToolsClicksWaitForAnEepromJobAndSpoilNone) {
  // Each click writes 0xEE into the cell the job passes its bytes through.
  const std::string a = Pattern(1500, 3);
  WriteFile("a.bin", a);
  const pid_t job = Start({USBLAB_SHARED_JOBS, "program", "$2000", "a.bin"}, "a.txt");
  const pid_t clicks = Start({USBLAB_SHARED_JOBS, "clicks", "300"}, "clicks.txt");
  EXPECT_EQ(Finish(job), 0) << ReadFile("a.txt");
  EXPECT_EQ(Finish(clicks), 0) << ReadFile("clicks.txt") << "each click waited its turn, none failed";
  EXPECT_TRUE(ReadBack("$2000", a.size()) == a);
}

}  // namespace
