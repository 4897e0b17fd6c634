// Random images thrown at both loaders under the sanitizers: no loader may write
// outside DownloadBuffer, read past a line, or send more than the buffer holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "devaccess/ezusb.h"
#include "devaccess/hex_records.h"
#include "platform/testing/fake_device.h"

using namespace usblab;

namespace {

constexpr int HexInputs = 20000;
constexpr int RawInputs = 300;

// Text that is mostly hex records, with the damage a real file may carry.
std::string RandomHexText(std::mt19937& rng) {
  static const char alphabet[] = "0123456789ABCDEFabcdef:\r\n G\x7f";
  std::string text;
  const int lines = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int l = 0; l < lines; ++l) {
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X00", static_cast<unsigned>(rng() % 256),
                  static_cast<unsigned>(rng() % 65536));
    std::string line = head;
    const int body = std::uniform_int_distribution<int>(0, 600)(rng);
    for (int i = 0; i < body; ++i) line += "0123456789ABCDEF"[rng() % 16];
    // Damage: cut, or sprinkle odd characters.
    if (rng() % 4 == 0) line.resize(rng() % (line.size() + 1));
    for (int k = rng() % 3; k > 0 && !line.empty(); --k)
      line[rng() % line.size()] = alphabet[rng() % (sizeof alphabet - 1)];
    text += line;
    text += rng() % 5 == 0 ? "\r\n" : "\n";
  }
  if (rng() % 2) text += ":00000001FF\n";
  return text;
}

}  // namespace

TEST(LoaderFuzz, RandomHexTextsStayInsideTheBuffer) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < HexInputs; ++i) {
    std::string text = RandomHexText(rng);
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(f, nullptr);
    const std::uint16_t highest = devaccess::StoreHexRecords(f, "fuzz");
    std::fclose(f);
    ASSERT_LT(highest, devaccess::BufferSize) << text;
  }
  RecordProperty("hex_inputs_without_fault", HexInputs);
  std::printf("hex loader: %d random inputs ran without fault\n", HexInputs);
}

TEST(LoaderFuzz, RandomFilesThroughBothLoaders) {
  FakeDeviceBinding fake;
  const auto dir = std::filesystem::temp_directory_path() / "usblab-loader-fuzz";
  std::filesystem::create_directories(dir);
  const auto file = (dir / "image").string();
  std::mt19937 rng(8051);
  for (int i = 0; i < RawInputs; ++i) {
    std::string bytes;
    const int size = std::uniform_int_distribution<int>(0, 8300)(rng);
    for (int k = 0; k < size; ++k) bytes += static_cast<char>(rng());
    std::ofstream(file, std::ios::binary) << (i % 2 ? bytes : RandomHexText(rng));
    for (auto load : {&EZUSB::LoadFirmwareFile, &EZUSB::LoadHexFirmwareFile}) {
      fake->requests.clear();
      load(file);
      for (const auto& r : fake->requests) {
        ASSERT_LE(r.payload.size(), devaccess::BufferSize);
        ASSERT_TRUE(
            std::equal(r.payload.begin(), r.payload.end(), devaccess::DownloadBuffer.begin()));
      }
    }
  }
  std::filesystem::remove_all(dir);
  std::printf("file loaders: %d random files ran without fault\n", RawInputs);
}
