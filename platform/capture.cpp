/*
 * Builds pcapng captures of USB transfers, as usbmon records, and of I2C messages, on a second
 * interface. CaptureControl, CaptureBulk and CaptureI2cLine append to one file named by
 * USBLAB_CAPTURE; they share a single CaptureState, lock its mutex and open the file at first
 * need. CaptureFile builds a whole capture in memory from a list of UsbTransfer, using the same
 * block builders but none of that state. UsbTransfer also goes to a line of text and back through
 * Line and Parse. Times differ between the two paths: the live one converts clock readings to wall
 * time, while CaptureFile takes its stamps as wall time already.
 */
#include "platform/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/ezusb_driver.h"
#include "platform/files.h"

namespace usblab {
namespace {

constexpr std::uint16_t kLinkUsbLinuxMmapped = 220, kLinkI2cLinux = 209;
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A, kInterfaceDescription = 1, kEnhancedPacket = 6;
// These are positions, not free choices: packets name an interface by its place among the
// interface blocks, so they must follow the order in which FileHeader writes them.
constexpr std::uint32_t kUsbInterface = 0, kI2cInterface = 1;
constexpr std::uint16_t kUsbBus = 1;
constexpr std::uint8_t kUsbDevice = 2;
constexpr std::uint8_t kControl = 2, kBulk = 3;  // usbmon's transfer types

// `mutex` guards all the other members. The helpers that take a CaptureState do not lock it
// themselves; the public functions do so before calling them.
struct CaptureState {
  std::mutex mutex;
  // Set once the environment was looked at, so a null `file` with this true means no capture until
  // ResetCapture.
  bool checked = false;
  File file;
  std::uint64_t nextId = 1;
  // If the wall clock says 1,000,000 when the time source says 400, this is 999,600, and a later
  // reading of 500 becomes 1,000,100.
  std::int64_t wallOffset = 0;  // wall-clock microseconds at time source 0
};
CaptureState& State() {
  static CaptureState state;
  return state;
}

// Low byte first, for at most 8 bytes: Put(b, 220, 2) appends DC 00. The byte-order magic goes
// through here too, which tells a reader the order of the rest.
void Put(std::string& b, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b += static_cast<char>(value >> (8 * i));
}
// Pads by the length of the whole string, so what comes before the padded part must itself be a
// multiple of 4. A size of 6 gains 2 zeros; a size of 8 gains none, thanks to the outer % 4.
void PadTo4(std::string& b) { b.append((4 - b.size() % 4) % 4, '\0'); }

// A pcapng option: code, length, value padded to 4 bytes.
void Option(std::string& b, std::uint16_t code, const std::string& value) {
  Put(b, code, 2);
  // The length without padding: "usb" is written as length 3, then three letters and one zero.
  Put(b, value.size(), 2);
  b += value;
  PadTo4(b);
}
void EndOfOptions(std::string& b) { Put(b, 0, 4); }

// Wraps a body in its type and total length, which is repeated at the end so that a reader can
// also step backwards. A 5-byte body is padded to 8 and gives a total of 20.
std::string Block(std::uint32_t type, std::string body) {
  PadTo4(body);
  const std::uint32_t total = static_cast<std::uint32_t>(body.size() + 12);
  std::string b;
  Put(b, type, 4);
  Put(b, total, 4);
  b += body;
  Put(b, total, 4);
  return b;
}

std::string InterfaceBlock(std::uint16_t linkType, const char* name) {
  std::string body;
  Put(body, linkType, 2);
  Put(body, 0, 2);  // reserved
  Put(body, 0, 4);  // no snapshot limit
  Option(body, 2, name);                  // if_name
  Option(body, 9, std::string(1, '\6'));  // if_tsresol: microseconds
  EndOfOptions(body);
  return Block(kInterfaceDescription, body);
}

// The section header and the two interfaces every capture file begins with.
std::string FileHeader() {
  std::string header;
  Put(header, 0x1A2B3C4D, 4);  // byte-order magic
  Put(header, 1, 2);           // version 1.0
  Put(header, 0, 2);
  // With no length promised, blocks can be appended without coming back to change the header.
  Put(header, ~std::uint64_t{0}, 8);  // section length not given
  Option(header, 4, "usblab");        // shb_userappl
  EndOfOptions(header);
  return Block(kSectionHeader, header) + InterfaceBlock(kLinkUsbLinuxMmapped, "usb") +
         InterfaceBlock(kLinkI2cLinux, "i2c");
}

void Write(CaptureState& s, const std::string& bytes) {
  if (!s.file) return;
  // Flushing after each write means the packets so far are out of the process's buffer if it ends
  // abruptly.
  if (std::fwrite(bytes.data(), 1, bytes.size(), s.file.get()) != bytes.size() ||
      std::fflush(s.file.get()) != 0) {
    std::fprintf(stderr, "usblab: cannot write the capture file: %s; the capture ends here\n",
                 std::strerror(errno));
    // `checked` stays true, so Open does not try again and the message appears once.
    s.file.reset();
  }
}

// The capture file, opened (and its section and interfaces written) at the first need.
bool Open(CaptureState& s) {
  if (!s.checked) {
    // Set before the attempt, so a file that cannot be created is reported once rather than at
    // each transfer.
    s.checked = true;
    const char* name = std::getenv("USBLAB_CAPTURE");
    if (name && *name) {
      s.file = CreateOutputFile(name);
      if (!s.file) {
        std::fprintf(stderr, "usblab: cannot write the capture file %s: %s; no capture\n", name,
                     std::strerror(errno));
      } else {
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        s.wallOffset = static_cast<std::int64_t>(wall) - static_cast<std::int64_t>(NowMicros());
        Write(s, FileHeader());
      }
    }
  }
  // Tested afresh because writing the header may itself have failed and closed the file.
  return s.file != nullptr;
}

// Wall-clock microseconds of the time source's reading `at`.
std::uint64_t Wall(const CaptureState& s, std::uint64_t at) {
  return static_cast<std::uint64_t>(s.wallOffset + static_cast<std::int64_t>(at));
}

// An enhanced packet block stamped `wall` (microseconds since 1970).
std::string PacketBlock(std::uint32_t interface, std::uint64_t wall, const std::string& data) {
  std::string body;
  Put(body, interface, 4);
  // The stamp is split into halves, high one first: 4294967301 is written as 1, then 5.
  Put(body, wall >> 32, 4);
  Put(body, wall & 0xFFFFFFFF, 4);
  // Captured and original length, both without the padding that Block adds.
  Put(body, data.size(), 4);
  Put(body, data.size(), 4);
  body += data;
  return Block(kEnhancedPacket, body);
}

void Packet(CaptureState& s, std::uint32_t interface, std::uint64_t at, const std::string& data) {
  Write(s, PacketBlock(interface, Wall(s, at), data));
}

// The status usbmon gives for the driver's outcome (negative errno values).
std::int32_t UsbStatus(DWORD error) { return -ch9::Errno(error); }

// What UsbPacket needs for one record. `setup` and `data` are borrowed and must outlive the call
// that formats them.
struct UsbRecord {
  std::uint64_t id = 0;
  char type = 'S';
  std::uint8_t transfer = kControl, endpoint = 0;
  const UsbSetup* setup = nullptr;  // a control transfer's submission only
  std::int32_t status = 0;
  // The bytes asked for in a submission, the bytes moved in a completion.
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;  // the bytes captured, or null
  std::uint32_t captured = 0;
  char noData = '<';  // the data flag when no bytes are captured
};

// One usbmon record stamped `wall`: the 64-byte header of the mmapped
// interface, then the data.
std::string UsbPacket(const UsbRecord& r, std::uint64_t wall) {
  std::string b;
  Put(b, r.id, 8);
  b += r.type;
  Put(b, r.transfer, 1);
  Put(b, r.endpoint, 1);
  Put(b, kUsbDevice, 1);
  Put(b, kUsbBus, 2);
  // A zero byte says that the set-up packet is present in the header; the next byte says the same
  // of the data.
  b += r.setup ? '\0' : '-';
  b += r.data && r.captured ? '\0' : r.noData;
  Put(b, wall / 1000000, 8);
  Put(b, wall % 1000000, 4);
  // Negative values go out in two's complement: -115 becomes 8D FF FF FF.
  Put(b, static_cast<std::uint32_t>(r.status), 4);
  Put(b, r.length, 4);
  Put(b, r.captured, 4);
  if (r.setup) {
    Put(b, r.setup->requestType, 1);
    Put(b, r.setup->request, 1);
    Put(b, r.setup->value, 2);
    Put(b, r.setup->index, 2);
    Put(b, r.setup->length, 2);
  } else {
    // Zeros hold the set-up packet's place, so the header stays 64 bytes long.
    Put(b, 0, 8);
  }
  Put(b, 0, 4);   // interval
  Put(b, 0, 4);   // start frame
  Put(b, 0, 4);   // transfer flags
  Put(b, 0, 4);   // iso descriptors
  if (r.data && r.captured) b.append(reinterpret_cast<const char*>(r.data), r.captured);
  return b;
}

// Lower-case digits only, as Line writes them. Anything else gives -1, the ending zero included,
// which is what stops the loop in CaptureI2cLine.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text after "name": in a trace line's fields.
const char* Field(const std::string& fields, const char* name) {
  // The quotes and colon are part of the key, so "addr" is not found inside a longer name. The
  // result points into `fields` and is valid only while that string is unchanged.
  const std::string key = std::string("\"") + name + "\":";
  const auto at = fields.find(key);
  return at == std::string::npos ? nullptr : fields.c_str() + at + key.size();
}

}  // namespace

// Not a mere query: the first call may create the file and write its header.
bool Capturing() {
  CaptureState& s = State();
  std::lock_guard lock(s.mutex);
  return Open(s);
}

// A raw reading of the time source, the kind of value CaptureControl and CaptureBulk expect as
// `submitted`.
std::uint64_t CaptureNow() { return NowMicros(); }

namespace {

// A transfer's submission record, then its completion with the driver's
// outcome, stamped with wall-clock times; `kept` bytes of its data are there.
std::string TransferBlocks(UsbRecord submit, std::uint64_t submitted, std::uint64_t done,
                           const std::uint8_t* data, DWORD kept, DWORD moved, DWORD error) {
  const bool in = submit.endpoint & 0x80;
  submit.status = -115;  // EINPROGRESS
  // OUT data belongs to the submission, IN data to the completion. An IN transfer asking for 64
  // bytes and getting 18 yields a submission of length 64 without data, then a completion of
  // length 18 with 18 bytes.
  if (!in) submit.data = data, submit.captured = std::min<DWORD>(kept, submit.length);
  std::string blocks = PacketBlock(kUsbInterface, submitted, UsbPacket(submit, submitted));
  // The copy keeps id, transfer type and endpoint, by which a reader pairs the two records.
  UsbRecord complete = submit;
  complete.type = 'C';
  complete.setup = nullptr;
  complete.status = UsbStatus(error);
  complete.length = moved;
  complete.data = in ? data : nullptr;
  // `kept` can be below `moved` when only the start of the data was stored; the length above still
  // tells the full amount.
  complete.captured = in ? std::min(kept, moved) : 0;
  complete.noData = '>';
  return blocks + PacketBlock(kUsbInterface, done, UsbPacket(complete, done));
}

void Transfer(CaptureState& s, UsbRecord submit, std::uint64_t submitted, const std::uint8_t* data,
              DWORD moved, DWORD error) {
  // Called once the outcome is known, so ids follow the order in which transfers are recorded, not
  // submitted.
  submit.id = s.nextId++;
  // `data` must hold this many bytes: those that arrived for IN, the full requested length for
  // OUT.
  const DWORD kept = (submit.endpoint & 0x80) ? moved : submit.length;
  Write(s, TransferBlocks(submit, Wall(s, submitted), Wall(s, NowMicros()), data, kept, moved, error));
}

}  // namespace

void CaptureControl(std::uint64_t submitted, const UsbSetup& setup, const std::uint8_t* data,
                    DWORD moved, DWORD error) {
  CaptureState& s = State();
  std::lock_guard lock(s.mutex);
  if (!Open(s)) return;
  UsbRecord submit;
  // Only the direction bit is kept, on endpoint 0: a requestType of 0xC0 gives 0x80, and 0x40
  // gives 0x00.
  submit.endpoint = (setup.requestType & 0x80) ? 0x80 : 0x00;
  submit.setup = &setup;
  submit.length = setup.length;
  Transfer(s, submit, submitted, data, moved, error);
}

void CaptureBulk(std::uint64_t submitted, std::uint8_t endpoint, const std::uint8_t* data,
                 DWORD length, DWORD moved, DWORD error) {
  CaptureState& s = State();
  std::lock_guard lock(s.mutex);
  if (!Open(s)) return;
  UsbRecord submit;
  submit.transfer = kBulk;
  submit.endpoint = endpoint;
  submit.length = length;
  Transfer(s, submit, submitted, data, moved, error);
}

void CaptureI2cLine(const std::string& fields) {
  CaptureState& s = State();
  std::lock_guard lock(s.mutex);
  if (!Open(s)) return;
  const char* addr = Field(fields, "addr");
  const char* dir = Field(fields, "dir");
  const char* hex = Field(fields, "bytes");
  // A line lacking one of the three fields, or whose bytes are not a quoted string, is left out of
  // the capture.
  if (!addr || !dir || !hex || *hex != '"') return;
  const bool read = std::strncmp(dir, "\"read\"", 6) == 0;
  const std::uint8_t address8 = static_cast<std::uint8_t>(std::strtoul(addr, nullptr, 10));
  std::string packet;
  packet += static_cast<char>(0);  // bus 0, not an event
  Put(packet, 0, 3);                // flags, big-endian: the read flag is bit 0
  packet += static_cast<char>(read ? 1 : 0);
  // The address is in its 8-bit form, with the low bit telling the direction. Address 160, a read,
  // with bytes "0aff" makes the packet 00 00 00 00 01 A1 0A FF.
  packet += static_cast<char>(address8 | (read ? 1 : 0));
  // Stops at the closing quote. The second digit is looked at only if the first is valid, so the
  // loop cannot step over the string's end.
  for (const char* p = hex + 1; HexDigit(p[0]) >= 0 && HexDigit(p[1]) >= 0; p += 2)
    packet += static_cast<char>(HexDigit(p[0]) << 4 | HexDigit(p[1]));
  // Stamped with the time of this call, as no time is taken from the line.
  Packet(s, kI2cInterface, NowMicros(), packet);
}

// Closes the file and lets the next capture call read USBLAB_CAPTURE again; wallOffset is worked
// out anew when a file opens.
void ResetCapture() {
  CaptureState& s = State();
  std::lock_guard lock(s.mutex);
  s.file.reset();
  s.checked = false;
  s.nextId = 1;
}

std::string UsbTransfer::Line() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : data) hex += kDigits[b >> 4], hex += kDigits[b & 15];
  char head[200];
  std::snprintf(head, sizeof head, "%llu %llu %llu %s %d %d %u %u %u %u %u %u %u %u %lu ",
                static_cast<unsigned long long>(seq), static_cast<unsigned long long>(submitted),
                static_cast<unsigned long long>(done), program.c_str(), pid, static_cast<int>(type),
                setup.requestType, setup.request, setup.value, setup.index, setup.length, endpoint,
                length, moved, static_cast<unsigned long>(error));
  // Empty data becomes "-" because Parse needs a sixteenth field to be there.
  return head + (hex.empty() ? std::string("-") : hex);
}

std::optional<UsbTransfer> UsbTransfer::Parse(const std::string& line) {
  UsbTransfer t;
  unsigned long long seq = 0, submitted = 0, done = 0;
  // The widths in the format below must stay under these sizes: %64s fills `program` exactly, with
  // its ending zero.
  char program[65] = {}, hex[2 * kKeptBytes + 2] = {};
  int type = 0, used = 0;
  unsigned rt = 0, rq = 0, value = 0, index = 0, length = 0, endpoint = 0, asked = 0, moved = 0;
  unsigned long error = 0;
  // `used` must equal the line's length, which refuses trailing text. The ranges are checked
  // before the casts further down, where a value of 65537 would otherwise turn into 1.
  if (line.size() > 200 + sizeof hex ||
      std::sscanf(line.c_str(), "%llu %llu %llu %64s %d %d %u %u %u %u %u %u %u %u %lu %1025s%n", &seq,
                  &submitted, &done, program, &t.pid, &type, &rt, &rq, &value, &index, &length, &endpoint,
                  &asked, &moved, &error, hex, &used) != 16 ||
      static_cast<std::size_t>(used) != line.size() || type < 0 || type > 2 || rt > 0xFF || rq > 0xFF ||
      value > 0xFFFF || index > 0xFFFF || length > 0xFFFF || endpoint > 0xFF)
    return std::nullopt;
  const std::string digits = hex;
  if (digits != "-") {
    // Two digits make a byte, so an odd count means a damaged line.
    if (digits.size() % 2) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int high = HexDigit(digits[i]), low = HexDigit(digits[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      t.data.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
  }
  t.seq = seq;
  t.submitted = submitted;
  t.done = done;
  t.program = program;
  t.type = static_cast<Type>(type);
  t.setup = {static_cast<std::uint8_t>(rt), static_cast<std::uint8_t>(rq), static_cast<std::uint16_t>(value),
             static_cast<std::uint16_t>(index), static_cast<std::uint16_t>(length)};
  t.endpoint = static_cast<std::uint8_t>(endpoint);
  t.length = asked;
  t.moved = moved;
  t.error = static_cast<DWORD>(error);
  return t;
}

std::string UsbTransfer::What() const {
  char text[64];
  switch (type) {
    case Type::Control:
      return ch9::Describe(setup);
    case Type::Bulk:
      std::snprintf(text, sizeof text, "bulk %s 0x%02X, %u %s", endpoint & 0x80 ? "IN" : "OUT", endpoint,
                    static_cast<unsigned>(length), length == 1 ? "byte" : "bytes");
      return text;
    case Type::BusReset:
      return "bus reset";
  }
  return {};
}

std::string UsbTransfer::Outcome() const {
  if (error != ERROR_SUCCESS) return ch9::OutcomeName(error);
  // Without a data stage there is no count worth showing, so success reads "OK"; otherwise 18
  // moved bytes read "18 bytes".
  if (type == Type::BusReset || (type == Type::Control && setup.length == 0)) return "OK";
  return std::to_string(moved) + (moved == 1 ? " byte" : " bytes");
}

std::string CaptureFile(const std::vector<UsbTransfer>& transfers) {
  std::string file = FileHeader();
  for (const UsbTransfer& t : transfers) {
    // A bus reset moves no data and gets no record here.
    if (t.type == UsbTransfer::Type::BusReset) continue;
    UsbRecord submit;
    submit.id = t.seq;
    if (t.type == UsbTransfer::Type::Control) {
      submit.endpoint = t.setup.In() ? 0x80 : 0x00;
      submit.setup = &t.setup;
      submit.length = t.setup.length;
    } else {
      submit.transfer = kBulk;
      submit.endpoint = t.endpoint;
      submit.length = t.length;
    }
    // The stored data may be shorter than `moved`, so its own size is passed as the number of
    // bytes kept.
    file += TransferBlocks(submit, t.submitted, t.done, t.data.data(), static_cast<DWORD>(t.data.size()),
                           t.moved, t.error);
  }
  return file;
}

}  // namespace usblab
