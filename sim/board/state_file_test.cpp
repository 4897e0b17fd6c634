// The EEPROMs' state files: nothing the user has is lost or overwritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "sim/board/state_file.h"
#include "sim/parts/eeprom24.h"
#include "sim/testing/sim_board.h"

namespace {

namespace fs = std::filesystem;

// Writes `text` at `address` of the part as a page write would leave it.
void Program(sim::Eeprom24& part, std::size_t address, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) part.Store(address + i, static_cast<std::uint8_t>(text[i]));
}

std::string Bytes(const fs::path& file, std::size_t at, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.size() >= at + n ? all.substr(at, n) : "";
}

class StateFiles : public ::testing::Test {
 protected:
  sim::testing::StateHome home;
  fs::path file = home.File("eeprom-test.bin");
};

// Two programs with a copy each (boards of their own): what each wrote stays,
// whichever saves last.
TEST_F(StateFiles, TwoCopiesOfOnePartMergeWhatEachWrote) {
  auto a = std::make_unique<sim::Eeprom24>(sim::k24C256, file);
  auto b = std::make_unique<sim::Eeprom24>(sim::k24C256, file);
  Program(*a, 0, "AAAA");
  Program(*b, 0x100, "BBBB");
  b.reset();  // B closes first, then A
  a.reset();
  EXPECT_EQ(Bytes(file, 0, 4), "AAAA");
  EXPECT_EQ(Bytes(file, 0x100, 4), "BBBB");
  // And a third copy, started afterwards, sees both.
  sim::Eeprom24 c(sim::k24C256, file);
  EXPECT_EQ(c.Contents()[0x100], 'B');
  EXPECT_EQ(c.Contents()[0], 'A');
}

// A state file of the wrong size (a 100-byte EEPROM image): the part starts
// erased, and its first save keeps the file beside itself before it writes a
// whole new one.
TEST_F(StateFiles, ADamagedFileIsKeptBesideItselfBeforeTheFirstSave) {
  const std::string damaged(100, 'D');
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << damaged;
  ::testing::internal::CaptureStderr();
  {
    sim::Eeprom24 part(sim::k24C256, file);
    EXPECT_EQ(part.Contents()[0], 0xFF) << "starts erased";
    Program(part, 0, "NEW");
  }  // saves
  const std::string told = ::testing::internal::GetCapturedStderr();
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind(file.filename().string() + ".damaged-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << told;
  EXPECT_EQ(Bytes(kept[0], 0, 100), damaged) << "what the file held is all there";
  EXPECT_EQ(fs::file_size(file), sim::k24C256.size);
  EXPECT_EQ(Bytes(file, 0, 3), "NEW");
  EXPECT_NE(told.find("kept as " + kept[0].string()), std::string::npos) << told;
  // A second damaged file the same second is kept under another name.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
  {
    sim::Eeprom24 again(sim::k24C256, file);
    Program(again, 0, "X");
  }
  int damagedFiles = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    damagedFiles += e.path().filename().string().find(".damaged-") != std::string::npos;
  EXPECT_EQ(damagedFiles, 2);
}

// A file that is there but may not be read or written is left as it is: the
// part keeps its contents in memory and says so once.
TEST_F(StateFiles, AFileThatCannotBeReadOrWrittenIsNeverReplaced) {
  const std::string intact(sim::k24C02.size, 'I');
  const struct {
    const char* what;
    bool needsNonRoot;  // permission bits do not stop root: checked as another user
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"mode 000", true, [&] { std::ofstream(file) << intact; fs::permissions(file, fs::perms::none); },
       "cannot read"},
      {"mode 444", true,
       [&] { std::ofstream(file) << intact; fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
       "may not be written"},
      {"a folder in its place", false, [&] { fs::create_directories(file / "inside"); }, "not a regular file"},
      {"a FIFO in its place", false, [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsNonRoot && ::geteuid() == 0) {
      // Root reads and writes whatever the mode says: the part runs in a child
      // that is another user, and must leave the file as it found it.
      fs::create_directories(file.parent_path());
      c.make();
      for (const fs::path& p : {home.path(), home.path() / "usblab"})
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
      const auto before = fs::status(file).permissions();
      const pid_t child = ::fork();
      if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::testing::internal::CaptureStderr();
        {
          sim::Eeprom24 part(sim::k24C02, file);
          Program(part, 0, "new!");
          part.Save();
        }
        const std::string said = ::testing::internal::GetCapturedStderr();
        ::_exit(said.find(c.says) == std::string::npos ? 4 : std::count(said.begin(), said.end(), '\n') == 1 ? 0 : 5);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        // A root without the right to change user (a restricted container) cannot check this row.
        std::printf("note: %s not checked: this process cannot become another user\n", c.what);
        fs::remove_all(file);
        continue;
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child said no \"" << c.says << "\" (" << status << ")";
      EXPECT_EQ(fs::status(file).permissions(), before);
      EXPECT_EQ(Bytes(file, 0, 4), "IIII") << "the intact contents stay";
      fs::remove_all(file);
      continue;
    }
    fs::create_directories(file.parent_path());
    c.make();
    const auto before = fs::status(file);
    ::testing::internal::CaptureStderr();
    {
      sim::Eeprom24 part(sim::k24C02, file);
      Program(part, 0, "new!");
      part.Save();
      EXPECT_EQ(part.Contents()[0], 'n') << "kept in memory";
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(fs::status(file).type(), before.type());
    EXPECT_EQ(fs::status(file).permissions(), before.permissions());
    if (fs::is_regular_file(file)) {
      fs::permissions(file, fs::perms::owner_read);
      EXPECT_EQ(Bytes(file, 0, 4), "IIII") << "the intact contents stay";
    }
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(file);
  }
}

// A tool's board of its own writes a finished write to disk when the tool
// flushes its devices (once a second), without waiting for board time to pass.
TEST(StateFilesOfABoard, AFlushWritesWhatThePartsChanged) {
  sim::testing::SimBoard sim;
  auto* part = sim.board->I2cPart<sim::Eeprom24>(0xA2);
  ASSERT_NE(part, nullptr);
  Program(*part, 0x10, "kept");
  const fs::path file = sim.state.File("eeprom-24c02-a2.bin");
  EXPECT_FALSE(fs::exists(file));
  usblab::FlushDevices();
  EXPECT_EQ(Bytes(file, 0x10, 4), "kept");
}

// With nowhere to keep the contents, the program says so, once.
TEST(StateFilesOfABoard, NowhereToKeepThemIsSaidOnce) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("HOME");
    ::testing::internal::CaptureStderr();
    const bool empty = sim::StateFile("a.bin").empty() && sim::StateFile("b.bin").empty();
    const std::string said = ::testing::internal::GetCapturedStderr();
    const bool once = std::count(said.begin(), said.end(), '\n') == 1 &&
                      said.find("neither XDG_STATE_HOME nor HOME is set") != std::string::npos;
    ::_exit(empty && once ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A save removes what a program killed mid-save left (its temporary file),
// and nothing of a program still running.
TEST_F(StateFiles, ASaveClearsTheTemporaryFilesOfKilledProgramsOnly) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  fs::create_directories(file.parent_path());
  const fs::path stray = file.string() + ".tmp" + std::to_string(gone);
  const fs::path live = file.string() + ".tmp" + std::to_string(::getppid());
  std::ofstream(stray) << "half";
  std::ofstream(live) << "busy";
  {
    sim::Eeprom24 part(sim::k24C02, file);
    Program(part, 0, "ok");
  }
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(Bytes(file, 0, 2), "ok");
}

}  // namespace
