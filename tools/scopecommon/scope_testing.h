// Test helpers of the oscilloscopes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/ezusb_requests.h"
#include "tools/scopecommon/scope.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/scratch_dir.h"

namespace scope::testing {

using usblab::testing::AnswerReads;
using usblab::testing::Describe;
// The default signal on the simulated board's channel 0, a 100 Hz sine from
// 0.5 V to 3.5 V, as a sweep of the board's own image leaves it: 100 samples a
// period from 31 to 218, and the 500 drawn as the trace.
inline void ExpectTheBoardsSine(const scope::SampleBuffer& s, const QImage& picture) {
  std::vector<int> up;
  for (int i = 1; i < 500; ++i)
    if (s[i - 1] < 125 && s[i] >= 125) up.push_back(i);
  ASSERT_GE(up.size(), 4u);
  EXPECT_NEAR(up.back() - up.front(), 100 * int(up.size() - 1), 1) << "a period is 100 samples";
  const auto [low, high] = std::minmax_element(s.begin(), s.begin() + 500);
  EXPECT_NEAR(*low, 31, 2);
  EXPECT_NEAR(*high, 218, 2);
  for (int i = 0; i < 499; ++i)
    ASSERT_EQ(picture.pixel(31 + i, 256 - s[i]), 0xFF000000u) << "trace vertex " << i;
}

#ifdef USBLAB_FIRMWARE_DIR
using usblab::UseImage;
#endif
using usblab::ReadFile;
using usblab::ScratchDir;
using usblab::WriteFile;

}  // namespace scope::testing
