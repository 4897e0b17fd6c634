// What the two oscilloscopes share: the sample store, fetching it from the
// firmware's sample area, and drawing the frame and the trace.
#pragma once

#include <array>
#include <cstdint>

#include "ui/surface.h"
#include "contract/cells.h"

namespace scope {

// The samples of the last sweep, unsigned bytes, all zeros before the first.
constexpr std::size_t SampleCount = 4096;
using SampleBuffer = std::array<std::uint8_t, SampleCount>;

// Where the firmware leaves its samples: the byte at SampleArea + i is sample i.
constexpr std::uint16_t SampleArea = cells::SampleArea;
constexpr std::uint16_t BlockLength = 1024;

// The trace shows samples 0..499.
constexpr int DisplayedSamples = 500;

// Four block reads of 1024 bytes at 0x0200, 0x0600, 0x0A00 and 0x0E00, each
// copied out of ReceiveBuffer before the next, whether it succeeded or not.
void ReadSampleArea(SampleBuffer& samples);

// The texts under the time axis: "5ms" .. "50ms", or the bare numbers 5 .. 50
// set 5 pixels further right.
enum class TimeTexts { Milliseconds, BareNumbers };

// The empty scope: a white field in a black frame (x 30..530, y 0..256),
// silver lines every 31 counts and every 50 samples, volt texts on the left
// and time texts below. Leaves pen and brush silver.
void DrawGrid(ui::Surface& surface, TimeTexts times);

// Samples 0..499 as one black polyline: sample i at x = 31 + i, y = 256 - value.
void DrawTrace(ui::Surface& surface, const SampleBuffer& samples);

}  // namespace scope
