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
#include <string>

#include "platform/win32.h"

namespace usblab {

namespace ch9 {
struct Setup;
}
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

// Reads USBLAB_CAPTURE again (for tests); an empty name turns the capture off.
void ResetCapture();

}  // namespace usblab
