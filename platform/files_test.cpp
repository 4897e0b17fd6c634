// Reading the kit's files whole: at their size, within the limit, and never
// waiting on what is not a regular file.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("usblab-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Make(const char* name, std::size_t bytes) {
    const auto path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }
  std::filesystem::path folder_;
};

TEST_F(Files, ReadWholeAtTheirSizeWithinTheLimit) {
  constexpr std::size_t kLimit = 16u << 20;
  const auto fifo = (folder_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    std::size_t limit;
    bool read;
    std::size_t bytes;
    const char* why;
  } cases[] = {
      {Make("empty", 0), kLimit, true, 0, ""},
      {Make("small", 300), kLimit, true, 300, ""},
      {Make("at-limit", 4096), 4096, true, 4096, ""},
      {Make("past-limit", 4097), 4096, false, 0, "larger than 4096 bytes"},
      {fifo, kLimit, false, 0, "not a regular file"},
      {folder_.string(), kLimit, false, 0, "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string text, why;
    EXPECT_EQ(usblab::ReadRegularFile(c.name, c.limit, text, why), c.read) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
    if (!c.read) continue;
    EXPECT_EQ(text, std::string(c.bytes, 'x')) << c.name;
    // The buffer was the file's size, not the limit's.
    EXPECT_LE(text.capacity(), 2 * c.bytes + 64) << c.name;
  }
  std::string text, why;
  bool missing = false;
  EXPECT_FALSE(usblab::ReadRegularFile((folder_ / "none").string(), kLimit, text, why, &missing));
  EXPECT_TRUE(missing);
}

}  // namespace
