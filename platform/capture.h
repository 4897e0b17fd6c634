// The bus capture: with USBLAB_CAPTURE=<file> set (a .pcapng name, beside the
// JSON trace of platform/trace.h, which stays), what the program's requests put
// on the buses is written to <file> as a pcapng file that Wireshark and tshark
// open:
// - interface 0, "usb": every USB transfer the EZ-USB driver makes, as Linux
//   usbmon records (link type 220, the 64-byte header of
//   Documentation/usb/usbmon): a submission ('S') and a completion ('C')
//   record each, with the setup packet, the data, the endpoint and direction,
//   the status (0, or -EPIPE for a stall, -ETIMEDOUT, -EOVERFLOW, -EPROTO,
//   -ENODEV), time stamps, bus 1 and device 2;
// - interface 1, "i2c": the simulated board's I2C transfers its requests
//   caused, one packet each (link type 209, Linux's I2C pseudo-header: bus 0,
//   the read flag), the address byte first, then the bytes.
// The file is written as the program goes, each record whole; one that can't
// be opened or written gets one warning on stderr, and the program works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb_ch9.h"
#include "platform/win32.h"

namespace usblab {

using UsbSetup = ch9::Setup;

// Whether a capture is being written.
bool Capturing();
// The time stamp of a transfer's submission, for the Capture* calls below.
std::uint64_t CaptureNow();
// A control transfer that began at `submitted`: `data` holds the data stage
// (sent, or `moved` bytes received), `error` the driver's Win32 outcome.
void CaptureControl(std::uint64_t submitted, const UsbSetup& setup, const std::uint8_t* data,
                    DWORD moved, DWORD error);
// A bulk transfer on `endpoint` (bit 7: IN) of `length` bytes asked, `moved` moved.
void CaptureBulk(std::uint64_t submitted, std::uint8_t endpoint, const std::uint8_t* data,
                 DWORD length, DWORD moved, DWORD error);
// An I2C transfer as the simulated board's trace line gives it (its fields:
// ,"addr":160,"dir":"write","bytes":"7fff5a"...).
void CaptureI2cLine(const std::string& fields);

// One USB transfer the board process served, as the board window lists it
// and saves it: which program asked, what, and how it ended.
struct UsbTransfer {
  enum class Type : std::uint8_t { Control, Bulk, BusReset };
  std::uint64_t seq = 0;                   // counts from 1 in a board process
  std::uint64_t submitted = 0, done = 0;   // wall-clock microseconds since 1970
  std::string program = "?";               // its name, as ps shows it (no spaces)
  int pid = 0;
  Type type = Type::Control;
  UsbSetup setup;                // Control
  std::uint8_t endpoint = 0;     // Bulk; bit 7: IN
  std::uint32_t length = 0;      // asked
  std::uint32_t moved = 0;       // moved
  DWORD error = 0;               // the driver's outcome
  std::vector<std::uint8_t> data;  // what was sent or received, at most kKeptBytes of it
  static constexpr std::size_t kKeptBytes = 512;

  // One line of text, and back (nothing for a malformed line): how the
  // board process hands transfers to the window.
  std::string Line() const;
  static std::optional<UsbTransfer> Parse(const std::string& line);
  // In words: "GET_DESCRIPTOR device, 18 bytes", "bulk OUT 0x02, 64 bytes",
  // "bus reset"; and its outcome: "18 bytes", "stall", "time-out"...
  std::string What() const;
  std::string Outcome() const;
};

// A pcapng file of `transfers`, as a capture of USBLAB_CAPTURE holds them
// (interface "usb", usbmon records; bus resets are no transfers and left out).
std::string CaptureFile(const std::vector<UsbTransfer>& transfers);

// Reads USBLAB_CAPTURE again (for tests); an empty name turns the capture off.
void ResetCapture();

}  // namespace usblab
