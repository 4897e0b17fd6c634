#include "sim/other/io_board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "sim/board/board_config.h"

namespace sim {

namespace {



}  // namespace

IoBoardSetup IoBoardSetup::FromUser() { return From(BoardConfig::User()); }

IoBoardSetup IoBoardSetup::From(const BoardConfig& config) {
  IoBoardSetup setup;
  const std::string inputs = config.Text("ioboard.inputs", "outputs");
  if (inputs != "outputs") {
    // A fixed byte, or the default (wired to the outputs) when it isn't one.
    const std::int64_t fixed = config.Number("ioboard.inputs", -1, 0, 255);
    if (fixed >= 0) setup.fixedInputs = static_cast<std::uint8_t>(fixed);
  }
  // The analog inputs measure 0 to 5 V.
  setup.analogA = config.SignalSetting("ioboard.a", "sawtooth 0.1 0 5", 0.0, 5.0);
  setup.analogB = config.SignalSetting("ioboard.b", "dc 3.3", 0.0, 5.0);
  return setup;
}

int IoBoardDevice::Raw(double volts) {
  return static_cast<int>(std::lround(std::clamp(volts, 0.0, 5.0) / 5.0 * 1023.0));
}

std::array<std::uint8_t, 3> IoBoardDevice::AnalogBytes(int a, int b) {
  return {static_cast<std::uint8_t>(a >> 2), static_cast<std::uint8_t>(b >> 2),
          static_cast<std::uint8_t>((b & 3) << 4 | (a & 3))};
}

DWORD IoBoardDevice::Ioctl(const usblab::DeviceRequest& r, DWORD& returned) {
  const std::uint64_t now = usblab::NowMicros();
  if (!clockStarted_) clockStarted_ = true, startMicros_ = now;
  if (r.code != 4 && r.code != 8) return ERROR_INVALID_FUNCTION;
  if (r.inLen < 2 || r.in[0] != (r.code == 4 ? 23 : 6)) return ERROR_INVALID_PARAMETER;
  if (r.outCap < 8) return ERROR_INSUFFICIENT_BUFFER;
  std::uint8_t reply[8] = {};
  if (r.code == 4) {
    started_ = true;
    parameters_[0] = r.in[1];
    parameters_[1] = r.inLen > 2 ? r.in[2] : 0;
    reply[0] = 23;
  } else {
    if (!started_) return ERROR_NOT_READY;
    outputs_ = r.in[1];
    const double seconds = static_cast<double>(now - startMicros_) / 1e6;
    const int a = Raw(setup_.analogA.Volts(seconds)), b = Raw(setup_.analogB.Volts(seconds));
    reply[1] = setup_.fixedInputs.value_or(outputs_);
    const auto analog = AnalogBytes(a, b);
    std::copy(analog.begin(), analog.end(), reply + 2);
  }
  std::copy(reply, reply + 8, r.out);
  returned = 8;
  return ERROR_SUCCESS;
}

}  // namespace sim
