// A core on a plain bus, for the core's own tests: 8 KiB of RAM for code and
// MOVX data from address 0, 64 KiB of external data answering MOVX above it,
// every external write and every SFR access the core hands out recorded. A
// test may answer external reads itself (and say how long each holds), and
// may wire the port SFRs to pins of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/mcs51/mcs51.h"

namespace usblab::mcs51::testing {

struct TestBus {
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(8192);
  std::vector<std::uint8_t> ext = std::vector<std::uint8_t>(65536);
  std::vector<std::pair<std::uint16_t, std::uint8_t>> extWrites;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sfrWrites;
  int sfrReads = 0;
  std::uint8_t pins[128] = {};  // what a port SFR read returns, with portsFromPins
  // An external read's answer (ext[] when unset), and until which cycle it
  // stays the same (0, never steady, when unset).
  std::function<std::uint8_t(std::uint16_t)> readX;
  std::function<std::uint64_t(std::uint16_t)> steadyX;
  Core core;

  // With `portsFromPins` the port SFRs read `pins`; without, their latches.
  explicit TestBus(bool portsFromPins = false) {
    core.bus.ram = ram.data();
    core.bus.ramSize = static_cast<std::uint32_t>(ram.size());
    core.bus.ctx = this;
    core.bus.readX = [](void* ctx, std::uint16_t a) -> std::uint8_t {
      auto* b = static_cast<TestBus*>(ctx);
      return b->readX ? b->readX(a) : b->ext[a];
    };
    core.bus.steadyX = [](void* ctx, std::uint16_t a) -> std::uint64_t {
      auto* b = static_cast<TestBus*>(ctx);
      return b->steadyX ? b->steadyX(a) : 0;
    };
    core.bus.writeX = [](void* ctx, std::uint16_t a, std::uint8_t v) {
      auto* b = static_cast<TestBus*>(ctx);
      b->ext[a] = v;
      b->extWrites.emplace_back(a, v);
    };
    if (portsFromPins) {
      core.bus.readSfr = [](void* ctx, std::uint8_t a, std::uint8_t) {
        auto* b = static_cast<TestBus*>(ctx);
        ++b->sfrReads;
        return b->pins[a - 0x80];
      };
    }
    core.bus.writeSfr = [](void* ctx, std::uint8_t a, std::uint8_t v) {
      static_cast<TestBus*>(ctx)->sfrWrites.emplace_back(a, v);
    };
    PowerOn(core);
  }
  TestBus(const TestBus&) = delete;  // the core holds a pointer to it
  TestBus& operator=(const TestBus&) = delete;
};

}  // namespace usblab::mcs51::testing
