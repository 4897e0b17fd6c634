// The simulated EZ-USB board bound at \\.\ezusb-0 for one test, with its own
// state folder so that its EEPROMs start erased and never touch the user's files.
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/win32.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/chip/ports.h"

namespace sim::testing {

// A fresh folder as $XDG_STATE_HOME while the object lives.
class StateHome {
 public:
  StateHome() {
    static std::atomic<int> serial{0};
    path_ = std::filesystem::temp_directory_path() /
            ("usblab-state-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    setenv("XDG_STATE_HOME", path_.c_str(), 1);
  }
  ~StateHome() {
    setenv("XDG_STATE_HOME", old_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  StateHome(const StateHome&) = delete;
  StateHome& operator=(const StateHome&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path File(const char* name) const { return path_ / "usblab" / name; }

 private:
  std::filesystem::path path_;
  std::string old_;
};

// The board for a test: each request takes at least USBLAB_REQUEST_US of board
// time when the test is run with it (the suite runs the image and tool tests
// at 1000 as well as at the board's own RequestMicros).
inline std::shared_ptr<EzUsbBoard> TestBoard() {
  auto board = std::make_shared<EzUsbBoard>();
  if (const char* us = std::getenv("USBLAB_REQUEST_US"); us && std::atoi(us) > 0)
    board->requestMicros = static_cast<std::uint64_t>(std::atoi(us));
  return board;
}

struct SimBoard {
  StateHome state;
  std::shared_ptr<EzUsbBoard> board = TestBoard();
  usblab::ScopedDevice binding{"\\\\.\\ezusb-0", std::make_shared<EzUsbDevice>(board)};

  // A new board in place of the old one, as a new run of a tool gets (the
  // old board is destroyed first, so it saves what it remembers).
  void PowerCycle() {
    usblab::BindDevice("\\\\.\\ezusb-0", nullptr);
    board.reset();
    board = TestBoard();
    outsideConnected = {};
    usblab::BindDevice("\\\\.\\ezusb-0", std::make_shared<EzUsbDevice>(board));
  }
  // Levels the test puts on the three ports' pins from outside, in place of the
  // board's own parts there (the converter on port A, the logic counter on B).
  // Later calls move the levels straight from the old to the new, as a part
  // driving the pins would (no pin passes through its pull-down meanwhile).
  void SetExternal(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const std::uint8_t levels[] = {a, b, c};
    for (int port = 0; port < 3; ++port) {
      outside[port].levels = levels[port];
      if (outsideConnected[port]) {
        board->IoPorts().Redrive(port, board->Now());
        continue;
      }
      board->IoPorts().Disconnect(port, board->Now());
      board->IoPorts().Connect(port, 0xFF, &outside[port], board->Now());
      outsideConnected[port] = true;
    }
  }
  // A signal the test puts on all pins of `port` as a function of board time.
  void SetSignal(int port, std::function<std::uint8_t(Cycles)> levels) {
    outsideConnected[port] = false;
    signal[port].levels = std::move(levels);
    board->IoPorts().Disconnect(port, board->Now());
    board->IoPorts().Connect(port, 0xFF, &signal[port], board->Now());
  }

 private:
  struct FixedPins : PinDriver {
    std::uint8_t levels = 0;
    std::uint8_t PinLevels(Cycles) const override { return levels; }
  };
  struct SignalPins : PinDriver {
    std::function<std::uint8_t(Cycles)> levels;
    std::uint8_t PinLevels(Cycles now) const override { return levels(now); }
    bool FollowsTime() const override { return true; }
  };
  std::array<FixedPins, 3> outside;
  std::array<bool, 3> outsideConnected{};  // `outside` drives that port now
  std::array<SignalPins, 3> signal;
};

// One request on its own handle, as the library makes it; returns the error (0 on success).
inline DWORD Request(const char* path, DWORD code, const std::vector<std::uint8_t>& in,
                     std::uint8_t* out, DWORD cap, DWORD* returned = nullptr) {
  const HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, 0);
  DWORD count = 0;
  const BOOL ok = DeviceIoControl(h, code, in.data(), static_cast<DWORD>(in.size()), out, cap,
                                  &count, nullptr);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (returned) *returned = count;
  return error;
}

}  // namespace sim::testing
