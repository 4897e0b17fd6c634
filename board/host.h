// The boards of the board process and how it serves one connection's
// requests: the EZ-USB board at the bus's level (through the chip's bus side,
// sim/chip/ezusb_bus.h), the second I/O board and the thermometer at the level
// of their device-control codes. Knows nothing of sockets (board/serve.h).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/hold.h"
#include "platform/board_wire.h"
#include "platform/capture.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/other/io_board.h"
#include "sim/other/thermometer.h"

namespace board {

using usblab::board_wire::Device;
using usblab::board_wire::Reply;
using usblab::board_wire::Request;

// What the board process knows of one connection.
struct Client {
  bool greeted = false;  // its Hello was accepted
  Device device = Device::EzUsb;
  bool tracing = false;
  std::string program = "?";  // the program's name and pid, as ps shows them
  int pid = 0;
  Holding holding;  // EZ-USB: its part in who holds the 8051 for a job
  // The other devices: the connection's handle numbers to the device's own,
  // and the output buffers of requests left pending, which the device
  // writes when they complete.
  std::map<std::uint32_t, HANDLE> handles;
  std::map<HANDLE, std::unique_ptr<std::vector<std::uint8_t>>> pending;
};

class Host {
 public:
  Host();  // the boards as the user's board.conf sets them up
  ~Host();

  // The reply to one request of `client`; nothing when the connection must
  // end (a first request other than Hello, a version or a request the
  // connection's device does not take). Status, Reset and Stop are the
  // board process's own, served by its loop.
  std::optional<Reply> Serve(Client& client, const Request& request);
  // The connection ended: the handles it left open are closed.
  void Disconnected(Client& client);

  // Unplugs the EZ-USB board and plugs it in again: a fresh power-up, with
  // the EEPROMs' contents saved before and read again.
  void PowerCycle();
  // Presses the push-button on INT0# (0) or INT1# (1) of the EZ-USB board;
  // false when board.conf fits none there.
  bool Press(int button) { return board_->PressButton(button); }
  // Whether the EZ-USB board left the bus or came back on it since the last
  // look (its firmware turning the pull-up off or on, USBCS): the programs
  // that had it open then see it unplugged, as after a reset.
  bool Replugged();
  // The board's firmware has it off the bus.
  bool Unplugged();
  // A debugging session is on: board time follows the clock, so that the
  // program runs to its breakpoints with no other program's requests.
  bool Debugging() const { return debugger_ != nullptr; }
  // Writes what the boards remember between runs, where it changed.
  void Save();
  // The EZ-USB board's state in lines of "name: value".
  std::string Describe();

  // What the board window draws, one "key value" a line (board/look.cpp):
  // read as it stands, without advancing board time or touching what the
  // firmware sees.
  // `what`: "" the whole board; "eeprom 0xA0" (or 0xA2) an EEPROM's bytes and
  // the addresses written in the last kRecentMicros of board time; "cpu" the
  // 8051's registers; "sfr" its SFRs (while it does not run); "usb N" the
  // USB transfers after the N-th, one UsbTransfer::Line a line.
  // The whole board's look names the last transfer ("usb.last N") and the
  // last image a program loaded into the 8051's RAM ("image ...").
  std::string Look(const std::string& what = "");
  static constexpr std::uint64_t kRecentMicros = 3'000'000;
  // A change of the boards' surroundings while they run, "key = value" as
  // in board.conf (or "button.int0 = down|up", or "eeprom.0xA0 = ADDRESS
  // HEXBYTES" to put bytes into an EEPROM); "save" writes the settings
  // changed so far into the user's board.conf. Empty when done, else why not.
  std::string Touch(const std::string& setting);

  sim::EzUsbBoard& EzUsb() { return *board_; }

 private:
  std::optional<Reply> ServeEzUsb(const Client& client, const Request& request);
  // Keeps a transfer served for the window's list (the last kKeptTransfers),
  // and follows a download into the 8051's RAM.
  void Log(const Client& client, const Request& request, const Reply& reply, std::uint64_t submitted);
  void FollowDownload(const Client& client, const Request& request);
  std::string LookAtTransfers(std::uint64_t after) const;
  std::string LookAtSfrs();
  void NoteBootImage();
  std::optional<Reply> ServeDevice(Client& client, const Request& request);
  usblab::DeviceBackend& BackendOf(Device device);

  // A setting changed on the running boards (a reset's fresh board reads
  // them from the live settings).
  std::string LookAtEeprom(std::uint8_t address8);
  bool StoreInEeprom(const std::string& key, const std::string& value, std::string& why);
  bool ApplySetting(const std::string& key, const std::string& value, std::string& why);
  void NoteIdentity(const Request& request, const Reply& reply);

  std::shared_ptr<sim::EzUsbBoard> board_;
  std::map<std::string, std::string> touched_;  // settings changed while running, by key
  // The device's identity as the host last saw it enumerate: its device
  // descriptor's numbers and the configuration it set.
  struct Identity {
    std::optional<std::uint16_t> vendor, product;
    int configuration = 0;
    unsigned plugging = 0;  // the plugging-in it belongs to (UsbControl::Pluggings)
  } seen_;
  static constexpr std::size_t kKeptTransfers = 1000;
  std::deque<usblab::UsbTransfer> transfers_;
  std::uint64_t transfersServed_ = 0;
  // The download a program is making (it holds the 8051 in reset and
  // writes its RAM), and the last one it finished by letting the 8051 run.
  struct Image {
    std::string program;
    int pid = 0;
    std::uint32_t bytes = 0, low = 0xFFFF, high = 0, crc = 0xFFFFFFFF;  // crc: running, not yet inverted
    std::uint64_t at = 0;  // wall-clock microseconds
    // Bytes written at `address`, those in the RAM the code runs from.
    void Take(std::uint32_t address, const std::uint8_t* data, std::size_t count);
  };
  std::optional<Image> loading_, loaded_;
  std::unique_ptr<sim::BusPort> port_;
  sim::IoBoardDevice ioBoard_;
  sim::ThermometerDevice thermometer_;
  HANDLE nextHandle_ = 1;
  Hold hold_;
  const Client* debugger_ = nullptr;  // the one debugging session's connection
  bool pluggedSeen_ = true;
  unsigned pluggingsSeen_ = 0;
};

}  // namespace board
