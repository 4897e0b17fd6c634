#include "platform/trace.h"

#include "platform/capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace usblab {
namespace {

struct TraceState {
  bool initialised = false;
  int fd = -1;
  bool started = false;
  std::uint64_t start = 0;
  bool writeFailed = false;
};

TraceState state;
TraceSink sink = nullptr;
void* sinkContext = nullptr;

// Opened for appending, so that the lines of several programs tracing into
// one file never mix, and without waiting: a FIFO nobody reads is refused at
// once (ENXIO), and one whose reader falls behind loses lines, with a warning,
// rather than holding the program.
bool TraceFile() {
  if (!state.initialised) {
    state.initialised = true;
    const char* name = std::getenv("USBLAB_TRACE");
    if (name && *name) {
      state.fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
      if (state.fd < 0) {
        std::fprintf(stderr, "usblab: cannot open trace file %s: %s; tracing is off\n", name,
                     errno == ENXIO ? "a FIFO with no reader" : std::strerror(errno));
      }
    }
  }
  return state.fd >= 0;
}

std::uint64_t Stamp() {
  const std::uint64_t now = NowMicros();
  if (!state.started) {
    state.started = true;
    state.start = now;
  }
  return now - state.start;
}

void AppendHex(std::string& line, const std::uint8_t* bytes, DWORD count) {
  static const char digits[] = "0123456789abcdef";
  for (DWORD i = 0; bytes && i < count; ++i) {
    line += digits[bytes[i] >> 4];
    line += digits[bytes[i] & 15];
  }
}

void AppendJsonString(std::string& line, const char* text) {
  line += '"';
  for (const char* p = text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      line += esc;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '"';
}

void AppendOutcome(std::string& line, DWORD error) {
  line += ",\"ok\":";
  line += error == 0 ? "true" : "false";
  line += ",\"error\":" + std::to_string(error) + "}\n";
}

// One line, in one write: on a descriptor opened for appending, another
// program's lines land before or after it, never inside.
// A trace whose writes fail (a full disk) warns once on stderr; the program
// works on.
void Emit(const std::string& line) {
  ssize_t n;
  do n = ::write(state.fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  const bool written = n == static_cast<ssize_t>(line.size());
  if (!written && n >= 0) errno = EAGAIN;  // a reader that cannot take the whole line now
  if (!written && !state.writeFailed) {
    state.writeFailed = true;
    std::fprintf(stderr, "usblab: cannot write the trace file: %s; trace lines are lost\n",
                 std::strerror(errno));
  }
}

std::string Begin(const char* op) {
  return "{\"t\":" + std::to_string(Stamp()) + ",\"op\":\"" + op + "\"";
}

}  // namespace

void TraceOpen(const char* path, HANDLE handle, DWORD error) {
  if (!TraceFile()) return;
  std::string line = Begin("open");
  line += ",\"path\":";
  AppendJsonString(line, path ? path : "");
  line += ",\"handle\":" + std::to_string(handle);
  AppendOutcome(line, error);
  Emit(line);
}

void TraceIoctl(HANDLE handle, DWORD code, const std::uint8_t* in, DWORD inLen,
                const std::uint8_t* payload, DWORD payloadLen, DWORD cap,
                const std::uint8_t* out, DWORD returned, DWORD error) {
  if (!TraceFile()) return;
  std::string line = Begin("ioctl");
  line += ",\"handle\":" + std::to_string(handle);
  line += ",\"code\":" + std::to_string(code);
  line += ",\"in\":\"";
  AppendHex(line, in, inLen);
  line += '"';
  if ((code & 3) == METHOD_IN_DIRECT) {
    line += ",\"payload\":\"";
    AppendHex(line, payload, payloadLen);
    line += '"';
  }
  line += ",\"cap\":" + std::to_string(cap);
  line += ",\"out\":\"";
  AppendHex(line, out, returned);
  line += "\",\"returned\":" + std::to_string(returned);
  AppendOutcome(line, error);
  Emit(line);
}

void TraceClose(HANDLE handle, DWORD error) {
  if (!TraceFile()) return;
  std::string line = Begin("close");
  line += ",\"handle\":" + std::to_string(handle);
  AppendOutcome(line, error);
  Emit(line);
}

// A capture (platform/capture.h) wants the I2C lines too.
bool Tracing() { return sink || TraceFile() || Capturing(); }

void SetTraceSink(TraceSink newSink, void* context) {
  sink = newSink;
  sinkContext = context;
}

void TraceEvent(const char* op, const std::string& fields) {
  if (sink) return sink(sinkContext, op, fields);
  if (std::strcmp(op, "i2c") == 0 && Capturing()) CaptureI2cLine(fields);
  if (!TraceFile()) return;
  Emit(Begin(op) + fields + "}\n");
}

void ResetTrace() {
  if (state.fd >= 0) ::close(state.fd);
  state = TraceState{};
}

}  // namespace usblab
