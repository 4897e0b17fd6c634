/*
 * Turns requests and replies into bytes and back, moves whole frames over a connected socket, and
 * picks and checks the folder that socket lives in. A message goes out through Encode and
 * SendFrame, which puts the length in front, and comes in through ReceiveFrame, whose body then
 * goes to ParseRequest or ParseReply. Writer and Reader hold the byte layout, so an Encode and its
 * parser must name the same fields in the same order and widths. The folder functions stand apart
 * and report a problem as text, an empty string meaning none.
 */
#include "platform/board_wire.h"

#include <sys/un.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>


namespace usblab::board_wire {
namespace {

class Writer {
 public:
  void U8(std::uint8_t v) { bytes.push_back(v); }
  // Low byte first, whatever the machine's own order: 0x1234 goes out as 34 12, and U32, built
  // from two of these, sends 0x12345678 as 78 56 34 12.
  void U16(std::uint16_t v) { U8(static_cast<std::uint8_t>(v)), U8(static_cast<std::uint8_t>(v >> 8)); }
  void U32(std::uint32_t v) { U16(static_cast<std::uint16_t>(v)), U16(static_cast<std::uint16_t>(v >> 16)); }
  void Bytes(const std::vector<std::uint8_t>& b) {
    U32(static_cast<std::uint32_t>(b.size()));
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  // The count is 16 bits here and 32 in Text32. ParseReply reads the count itself before calling
  // Reader::Text, so the width chosen for a field must match there.
  void Text16(const std::string& s) {
    U16(static_cast<std::uint16_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void Text32(const std::string& s) {
    U32(static_cast<std::uint32_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  std::vector<std::uint8_t> bytes;
};

// Reads fields in order; once a read runs past the end, every later one fails too.
class Reader {
 public:
  Reader(const std::uint8_t* bytes, std::size_t size) : p_(bytes), left_(size) {}
  bool U8(std::uint8_t& v) {
    if (!Need(1)) return false;
    v = *p_++, --left_;
    return true;
  }
  bool U16(std::uint16_t& v) {
    std::uint8_t a, b;
    if (!U8(a) || !U8(b)) return false;
    v = static_cast<std::uint16_t>(a | b << 8);
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint16_t a, b;
    if (!U16(a) || !U16(b)) return false;
    // `b` is widened before the shift; left to itself it would become a signed int, which cannot
    // hold 0x8000 << 16.
    v = a | std::uint32_t{b} << 16;
    return true;
  }
  bool Bytes(std::vector<std::uint8_t>& b, std::uint32_t limit) {
    std::uint32_t n;
    // The count is held against `limit` and the bytes left before anything is allocated. A count
    // above `limit` returns false without clearing ok_, so callers must stop at the first false.
    if (!U32(n) || n > limit || !Need(n)) return false;
    b.assign(p_, p_ + n);
    p_ += n, left_ -= n;
    return true;
  }
  bool Text(std::string& s, std::uint32_t n) {
    if (!Need(n)) return false;
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n, left_ -= n;
    return true;
  }
  bool Done() const { return ok_ && left_ == 0; }

 private:
  // Compares counts rather than moving the pointer, so even n = 0xFFFFFFFF cannot overflow
  // anything.
  bool Need(std::size_t n) {
    if (!ok_ || n > left_) ok_ = false;
    return ok_;
  }
  const std::uint8_t* p_;
  std::size_t left_;
  bool ok_ = true;
};

// Vets the raw byte before it is cast to Kind. The upper bound is the last enumerator, so a kind
// added after Watch is refused until this bound moves with it.
bool KnownKind(std::uint8_t k) {
  return k >= static_cast<std::uint8_t>(Kind::Hello) && k <= static_cast<std::uint8_t>(Kind::Watch) &&
         k != 2;  // the number no kind has
}

}  // namespace

// Writes only the fields the kind uses; whatever else the Request holds is dropped, and
// ParseRequest leaves those fields at their defaults.
std::vector<std::uint8_t> Encode(const Request& r) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(r.kind));
  switch (r.kind) {
    case Kind::Hello:
      w.U16(r.version), w.U8(static_cast<std::uint8_t>(r.device)), w.U8(r.tracing ? 1 : 0);
      break;
    case Kind::Control:
      w.U8(r.begins ? 1 : 0);
      w.U8(r.requestType), w.U8(r.request), w.U16(r.value), w.U16(r.index), w.U16(r.length);
      w.Bytes(r.data);
      break;
    case Kind::Bulk:
      // Two flags share the byte: `begins` alone gives 1, `poll` alone 2, both 3.
      w.U8(static_cast<std::uint8_t>((r.begins ? 1 : 0) | (r.poll ? 2 : 0)));
      w.U8(r.endpoint), w.U32(r.bulkLength), w.Bytes(r.data);
      break;
    case Kind::Open:
      w.U32(r.handle), w.U32(r.access), w.U32(r.flags);
      break;
    case Kind::Ioctl:
      w.U32(r.handle), w.U32(r.code), w.U32(r.outCap), w.U8(r.overlapped ? 1 : 0), w.Bytes(r.data);
      break;
    case Kind::Close:
    case Kind::Cancel:
      w.U32(r.handle);
      break;
    case Kind::Press:
      w.U8(static_cast<std::uint8_t>(r.value));
      break;
    case Kind::Look:
    case Kind::Touch:
      w.Bytes(r.data);
      break;
    default:
      // The commas keep all five writes under the one `if`. Other kinds that arrive here, such as
      // Status or Stop, travel as the kind byte alone.
      if (IsDebugKind(r.kind)) w.U16(r.value), w.U16(r.index), w.U16(r.length), w.U32(r.flags), w.Bytes(r.data);
      break;
  }
  // `w.bytes` is a member rather than a local variable, so without std::move the return would copy
  // it.
  return std::move(w.bytes);
}

std::optional<Request> ParseRequest(const std::uint8_t* bytes, std::size_t size) {
  Reader in(bytes, size);
  Request r;
  std::uint8_t kind = 0;
  if (!in.U8(kind) || !KnownKind(kind)) return std::nullopt;
  r.kind = static_cast<Kind>(kind);
  std::uint8_t u8 = 0;
  switch (r.kind) {
    case Kind::Hello: {
      std::uint8_t device = 0;
      if (!in.U16(r.version) || !in.U8(device) || !in.U8(u8)) return std::nullopt;
      // A flag must be exactly 0 or 1. If 2 also counted as true, it would encode back as 1, and
      // two different frames would mean one request.
      if (device > static_cast<std::uint8_t>(Device::Debugger) || u8 > 1) return std::nullopt;
      r.device = static_cast<Device>(device);
      r.tracing = u8 == 1;
      break;
    }
    case Kind::Control:
      if (!in.U8(u8) || u8 > 1) return std::nullopt;
      r.begins = u8 == 1;
      if (!in.U8(r.requestType) || !in.U8(r.request) || !in.U16(r.value) || !in.U16(r.index) ||
          !in.U16(r.length) || !in.Bytes(r.data, kMaxData))
        return std::nullopt;
      // A host-to-device transfer carries its data stage; the other way, none.
      if (r.data.size() != ((r.requestType & 0x80) ? 0u : r.length)) return std::nullopt;
      break;
    case Kind::Bulk:
      if (!in.U8(u8) || u8 > 3) return std::nullopt;
      r.begins = u8 & 1;
      r.poll = u8 & 2;
      if (!in.U8(r.endpoint) || !in.U32(r.bulkLength) || !in.Bytes(r.data, kMaxData))
        return std::nullopt;
      // For endpoint 0x02 and bulkLength 512 the data must be 512 bytes; for 0x82, where bit 7
      // marks IN, it must be empty and 512 is only the amount asked for.
      if (r.bulkLength > kMaxData || r.data.size() != ((r.endpoint & 0x80) ? 0u : r.bulkLength))
        return std::nullopt;
      break;
    case Kind::Open:
      if (!in.U32(r.handle) || !in.U32(r.access) || !in.U32(r.flags)) return std::nullopt;
      break;
    case Kind::Ioctl:
      if (!in.U32(r.handle) || !in.U32(r.code) || !in.U32(r.outCap) || !in.U8(u8) ||
          !in.Bytes(r.data, kMaxData))
        return std::nullopt;
      // outCap sizes the answer, not bytes in this frame, so the Reader cannot bound it;
      // ParseReply accepts at most kMaxData bytes of output.
      if (r.outCap > kMaxData || u8 > 1) return std::nullopt;
      r.overlapped = u8 == 1;
      break;
    case Kind::Close:
    case Kind::Cancel:
      if (!in.U32(r.handle)) return std::nullopt;
      break;
    case Kind::Press:
      if (!in.U8(u8) || u8 > 1) return std::nullopt;
      r.value = u8;
      break;
    case Kind::Look:
    case Kind::Touch:
      if (!in.Bytes(r.data, kMaxTouch)) return std::nullopt;
      break;
    default:
      if (IsDebugKind(r.kind) && (!in.U16(r.value) || !in.U16(r.index) || !in.U16(r.length) ||
                                  !in.U32(r.flags) || !in.Bytes(r.data, kMaxData)))
        return std::nullopt;
      break;
  }
  // Bytes left over after the last field make the whole request malformed.
  if (!in.Done()) return std::nullopt;
  return r;
}

// One layout serves all replies, whatever their kind, so fields a kind has no use for are still
// sent.
std::vector<std::uint8_t> Encode(const Reply& r) {
  Writer w;
  w.U8(static_cast<std::uint8_t>(r.kind));
  w.U32(r.error), w.U32(r.value);
  w.Bytes(r.data);
  w.U8(r.completed ? 1 : 0);
  w.Bytes(r.completion);
  w.U8(r.alternate);
  w.U32(r.serviceMicros);
  w.U16(static_cast<std::uint16_t>(r.trace.size()));
  for (const auto& line : r.trace) w.Text16(line.op), w.Text32(line.fields);
  return std::move(w.bytes);
}

std::optional<Reply> ParseReply(const std::uint8_t* bytes, std::size_t size) {
  Reader in(bytes, size);
  Reply r;
  std::uint8_t kind = 0, completed = 0;
  std::uint16_t lines = 0;
  if (!in.U8(kind) || !KnownKind(kind) || !in.U32(r.error) || !in.U32(r.value) ||
      !in.Bytes(r.data, kMaxData) || !in.U8(completed) || completed > 1 ||
      !in.Bytes(r.completion, kMaxData) || !in.U8(r.alternate) ||
      !in.U32(r.serviceMicros) || !in.U16(lines))
    return std::nullopt;
  r.kind = static_cast<Kind>(kind);
  r.completed = completed == 1;
  // The vector grows only as lines are read. Each line takes at least 6 bytes for its two counts,
  // so a count of 65535 in a short body fails at the first missing line.
  for (std::uint16_t i = 0; i < lines; ++i) {
    TraceLine line;
    std::uint16_t opLength = 0;
    std::uint32_t fieldsLength = 0;
    if (!in.U16(opLength) || !in.Text(line.op, opLength) || !in.U32(fieldsLength) ||
        !in.Text(line.fields, fieldsLength))
      return std::nullopt;
    r.trace.push_back(std::move(line));
  }
  if (!in.Done()) return std::nullopt;
  return r;
}

std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& body) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(body.size()));
  w.bytes.insert(w.bytes.end(), body.begin(), body.end());
  return std::move(w.bytes);
}

std::optional<std::size_t> FrameLength(const std::uint8_t* bytes) {
  // Bytes 00 02 00 00 give 512. The top byte is widened first because 0x80 << 24 does not fit a
  // signed int.
  const std::size_t n = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::size_t{bytes[3]} << 24;
  if (n == 0 || n > kMaxFrame) return std::nullopt;
  return n;
}

bool SendFrame(int fd, const std::vector<std::uint8_t>& body) {
  // Refuses the same sizes FrameLength refuses, before the peer sees a single byte.
  if (body.empty() || body.size() > kMaxFrame) return false;
  const auto frame = Frame(body);
  // send may take only part of the frame, so the loop goes on from what was accepted.
  for (std::size_t sent = 0; sent < frame.size();) {
    // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would by default end the
    // process.
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Reads exactly `count` bytes, first spinning without sleep, then sleeping in poll. Both limits
// start afresh on each pass, so `timeoutMs` bounds one wait for more bytes. With spinMicros 0 the
// spin loop is skipped.
bool ReceiveAll(int fd, std::uint8_t* bytes, std::size_t count, int timeoutMs, int spinMicros) {
  for (std::size_t got = 0; got < count;) {
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    while (std::chrono::steady_clock::now() < spinEnd) {
      const ssize_t n = ::recv(fd, bytes + got, count - got, MSG_DONTWAIT);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        if (got == count) return true;
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Zero means the peer closed the connection. EAGAIN only means nothing has come yet, so
        // the spin goes on.
        return false;
      }
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // A hang-up also wakes poll; this recv then returns 0 or an error and ends the read.
    const ssize_t n = ::recv(fd, bytes + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ReceiveFrame(int fd, std::vector<std::uint8_t>& body, int timeoutMs, int spinMicros) {
  std::uint8_t head[4];
  if (!ReceiveAll(fd, head, sizeof head, timeoutMs, spinMicros)) return false;
  const auto length = FrameLength(head);
  if (!length) return false;
  // Sized only after the length passed its check, so a peer's prefix cannot ask for more than
  // kMaxFrame. When the second read fails, `body` keeps this size with incomplete contents.
  body.resize(*length);
  return ReceiveAll(fd, body.data(), body.size(), timeoutMs, spinMicros);
}

std::filesystem::path SocketFolder() {
  // A relative or empty value is treated as unset. The user id keeps users apart in the shared
  // /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return std::filesystem::path(runtime) / "usblab";
  return std::filesystem::path("/tmp") / ("usblab-" + std::to_string(::getuid()));
}

std::string PrepareFolder(const std::filesystem::path& folder) {
  // lstat looks at a link itself, so a link put in the folder's place fails the S_ISDIR test
  // instead of being followed.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return "cannot look at " + folder.string() + ": " + std::strerror(errno);
    // EEXIST means another process made it in between; the second lstat then examines whatever is
    // there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot make " + folder.string() + ": " + std::strerror(errno);
    if (::lstat(folder.c_str(), &st) != 0) return "cannot look at " + folder.string() + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
  if (st.st_uid != ::getuid()) return folder.string() + " belongs to another user";
  // Masks the group and other bits: 0700 leaves 0 and is done, 0755 leaves 055 and must be
  // narrowed.
  if ((st.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), 0700) != 0)
    return "cannot narrow the mode of " + folder.string() + ": " + std::strerror(errno);
  // While it was open to others, they could put things in it (a link named
  // board.log to a file of the user's): what is not the user's own goes.
  std::error_code ec;
  // Runs after the chmod, so other users can no longer add entries while the list is read. unlink
  // does not remove folders, so another user's folder in here ends in the error below.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    struct stat e {};
    if (::lstat(entry.path().c_str(), &e) == 0 && e.st_uid != ::getuid() && ::unlink(entry.path().c_str()) != 0)
      return "cannot remove " + entry.path().string() + ", which another user put there: " + std::strerror(errno);
  }
  return {};
}

std::string SocketPathProblem(const std::filesystem::path& folder) {
  const auto path = folder / kSocketName;
  // Strictly less, to leave room for the ending zero: where sun_path has 108 bytes, as on Linux,
  // 107 fit.
  if (path.native().size() < sizeof(sockaddr_un::sun_path)) return {};
  return path.string() + " is too long a path for a socket (at most " +
         std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes; set XDG_RUNTIME_DIR to a shorter folder)";
}

}  // namespace usblab::board_wire
