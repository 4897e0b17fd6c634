// Reading the chip's three port-input registers with one vendor read.
// Kept apart from the window so that other programs' tests can read the
// ports of a board exactly as portread does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include "contract/ezusb_regs.h"

namespace portread {

// The pin levels of ports A, B and C lie at consecutive 8051 addresses.
constexpr std::uint16_t PortInputsAddress = ezusb::PINSA;
constexpr std::uint16_t PortCount = 3;
// The output buffer offered to the driver, larger than the three bytes asked for.
constexpr std::uint32_t ReadCapacity = 1024;

using PortLevels = std::array<std::uint8_t, PortCount>;  // A, B, C

// One vendor read of 3 bytes from 0x7F99 (open, request, close). Nothing when
// the request fails; the returned byte count is not consulted.
std::optional<PortLevels> ReadPorts();

}  // namespace portread
