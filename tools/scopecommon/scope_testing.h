// Test helpers of the oscilloscopes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/ezusb_requests.h"
#include "platform/testing/fake_device.h"
#include "platform/testing/scratch_dir.h"

namespace scope::testing {

using usblab::testing::AnswerReads;
using usblab::testing::Describe;
using usblab::ReadFile;
using usblab::ScratchDir;
using usblab::WriteFile;

}  // namespace scope::testing
