// The board process as the programs meet it: one board shared by every
// connection, and what happens when the process, its socket or its peers
// misbehave. Each test runs board processes of its own (forked, or the built
// program) on a socket folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include "board/serve.h"
#include "contract/board.h"
#include "contract/ezusb_regs.h"
#include "platform/board_link.h"
#include "platform/clock.h"
#include "platform/ezusb_driver.h"
#include "platform/ezusb_wire.h"
#include "platform/trace.h"
#include "sim/board/state_file.h"
#include "sim/mcs51/ihex.h"

namespace fs = std::filesystem;
using namespace usblab;
namespace wire = usblab::board_wire;

namespace {

constexpr std::uint8_t kVendorOut = 0x40, kVendorIn = 0xC0, kRamAccess = 0xA0;

class BoardProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    folder = fs::temp_directory_path() /
             ("usblab-board-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count)) /
             "usblab";
    fs::create_directories(folder.parent_path());
  }
  void TearDown() override {
    for (const pid_t pid : forked) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // A board process a client started with the built program.
    if (fs::exists(folder / wire::kSocketName)) board::Command("stop", folder);
    fs::remove_all(folder.parent_path());
  }

  // A board process forked from the test; it runs on the test's virtual time.
  pid_t Fork(board::ServeOptions options = {}) {
    options.folder = folder;
    if (options.allowedUid == 0) options.allowedUid = ::getuid();
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      options.readyFd = ready[1];
      ::_exit(board::Serve(options));
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the board process did not start";
    EXPECT_EQ(byte, 'R') << "another board process served the folder";
    ::close(ready[0]);
    forked.push_back(pid);
    return pid;
  }

  void Kill(pid_t pid, int signal) {
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(forked, pid);
  }

  std::unique_ptr<BoardProcessPort> Port() {
    return std::make_unique<BoardProcessPort>(USBLAB_BOARD_PROGRAM, folder);
  }

  fs::path folder;
  std::vector<pid_t> forked;
};

DWORD Poke(UsbPort& port, std::uint16_t address, std::uint8_t value) {
  DWORD moved = 0;
  return port.Control({kVendorOut, kRamAccess, address, 0, 1}, &value, moved);
}

int Peek(UsbPort& port, std::uint16_t address) {
  std::uint8_t value = 0;
  DWORD moved = 0;
  if (port.Control({kVendorIn, kRamAccess, address, 0, 1}, &value, moved) != ERROR_SUCCESS || moved != 1)
    return -1;
  return value;
}

// Holds the 8051 and loads the Intel HEX image at `path` into its RAM through
// 0xA0, 64 bytes a transfer, as a download tool does; `image` is what was loaded.
void LoadHeld(UsbPort& port, const char* path, mcs51::HexImage& image) {
  ASSERT_EQ(Poke(port, ezusb::CPUCS, CPUCS_8051RES), ERROR_SUCCESS);
  std::string error;
  ASSERT_TRUE(mcs51::LoadHexFile(path, image, error)) << error;
  for (std::uint32_t at = 0; at < image.end; at += 64) {
    const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(64, image.end - at));
    DWORD moved = 0;
    ASSERT_EQ(port.Control({kVendorOut, kRamAccess, static_cast<std::uint16_t>(at), 0, length},
                           image.bytes.data() + at, moved),
              ERROR_SUCCESS);
  }
}

// Writes `data` at `address` of the 24C02 as firmware does it, through the
// chip's I2C controller: a few instructions of 8051 code loaded into RAM and
// run (the host itself reaches no register but CPUCS).
// False when a request failed (the board process gone, say).
bool WroteSmallEeprom(UsbPort& port, std::uint8_t address, std::uint8_t data) {
  // clang-format off
  const std::uint8_t program[] = {
      0x90, 0x7F, 0xA5,        // 0000 mov dptr,#I2CS
      0x74, I2CS_START,        //      mov a,#START
      0xF0,                    //      movx @dptr,a
      0xA3,                    //      inc dptr (I2DAT)
      0x74, BOARD_I2C_EEPROM_SMALL,
      0xF0,                    //      movx @dptr,a
      0x12, 0x00, 0x30,        // 000A lcall done
      0x90, 0x7F, 0xA6,        //      mov dptr,#I2DAT
      0x74, address,
      0xF0,
      0x12, 0x00, 0x30,        // 0013 lcall done
      0x90, 0x7F, 0xA6,
      0x74, data,
      0xF0,
      0x12, 0x00, 0x30,        // 001C lcall done
      0x90, 0x7F, 0xA5,        //      mov dptr,#I2CS
      0x74, I2CS_STOP,
      0xF0,
      0x80, 0xFE,              // 0025 sjmp $
  };
  const std::uint8_t done[] = {
      0x90, 0x7F, 0xA5,        // 0030 mov dptr,#I2CS
      0xE0,                    //      movx a,@dptr
      0x30, 0xE0, 0xF9,        //      jnb acc.0,done
      0x22,                    //      ret
  };
  // clang-format on
  static_assert(ezusb::I2CS == 0x7FA5 && ezusb::I2DAT == 0x7FA6);
  if (Poke(port, ezusb::CPUCS, CPUCS_8051RES) != ERROR_SUCCESS) return false;
  // Two requests' 6 ms inside the job: an earlier write cycle (5 ms) has
  // ended, another program's too (the part would not acknowledge its control
  // byte, and this program does not look). Before the hold, another
  // program's whole job could come between them and this one's write.
  for (int i = 0; i < 2; ++i) {
    port.RequestBegins();
    if (Peek(port, 0) < 0) return false;
  }
  for (std::size_t i = 0; i < sizeof program; ++i)
    if (Poke(port, static_cast<std::uint16_t>(i), program[i]) != ERROR_SUCCESS) return false;
  for (std::size_t i = 0; i < sizeof done; ++i)
    if (Poke(port, static_cast<std::uint16_t>(0x30 + i), done[i]) != ERROR_SUCCESS) return false;
  if (Poke(port, ezusb::CPUCS, 0) != ERROR_SUCCESS) return false;
  port.RequestBegins();  // a request's 3 ms: the three bytes and the STOP take under 0.5 ms
  const int status = Peek(port, ezusb::I2CS);
  if (status < 0 || (status & I2CS_STOP) != 0) return false;
  if (Poke(port, ezusb::CPUCS, CPUCS_8051RES) != ERROR_SUCCESS) return false;
  return EndBoardJob() == JobOutcome::Done;  // the next program's job may begin
}

void WriteSmallEeprom(UsbPort& port, std::uint8_t address, std::uint8_t data) {
  ASSERT_TRUE(WroteSmallEeprom(port, address, data));
}

// Watches a file's folder from its making on; Await waits, with no fixed
// sleep, until the file is written (closed after writing or renamed into
// place), for at most `ms`.
class FileWatch {
 public:
  explicit FileWatch(fs::path file) : file_(std::move(file)) {
    fs::create_directories(file_.parent_path());
    fd_ = ::inotify_init1(IN_CLOEXEC);
    ::inotify_add_watch(fd_, file_.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FileWatch() { ::close(fd_); }
  bool Await(int ms) {
    while (true) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return false;
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(fd_, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len && file_.filename() == e->name) return true;
        at += static_cast<ssize_t>(sizeof *e + e->len);
      }
    }
  }

 private:
  fs::path file_;
  int fd_;
};

std::vector<std::uint8_t> SmallEepromFile() {
  std::vector<std::uint8_t> bytes(256);
  sim::LoadStateFile(sim::StateFile("eeprom-24c02-a2.bin"), bytes);  // erased when missing
  return bytes;
}

TEST_F(BoardProcess, EveryConnectionSeesTheOneBoardAndItOutlivesThem) {
  Fork();
  {
    auto writer = Port();
    ASSERT_EQ(writer->Connect(), ERROR_SUCCESS);
    ASSERT_EQ(Poke(*writer, 0x1234, 0x5A), ERROR_SUCCESS);
    ASSERT_EQ(Poke(*writer, ezusb::IN2BUF, 0xA5), ERROR_SUCCESS);
    auto beside = Port();  // a second program, open at the same time
    ASSERT_EQ(beside->Connect(), ERROR_SUCCESS);
    EXPECT_EQ(Peek(*beside, 0x1234), 0x5A);
  }
  auto later = Port();  // a program started after the others ended
  ASSERT_EQ(later->Connect(), ERROR_SUCCESS);
  EXPECT_EQ(Peek(*later, 0x1234), 0x5A);
  EXPECT_EQ(Peek(*later, ezusb::IN2BUF), 0xA5);
  // The status names each program connected, by its name and pid.
  ::testing::internal::CaptureStdout();
  board::Command("status", folder);
  const std::string status = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(status.find("programs connected: 1\n  board_test (pid " + std::to_string(::getpid()) +
                        "): EZ-USB board\n"),
            std::string::npos)
      << status;
}

// The interface's setting a program chose stays what it asks for next: the
// end of its job (Release) tells the port the setting as every reply does.
TEST_F(BoardProcess, TheAlternateSettingChosenOutlivesTheEndOfTheJob) {
  Fork();
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  DWORD moved = 0;
  ASSERT_EQ(port->Control({0x01, 11, 1, 0, 0}, nullptr, moved), ERROR_SUCCESS);  // SET_INTERFACE 0, alternate 1
  ASSERT_EQ(port->AlternateSetting(), 1);
  ASSERT_EQ(EndBoardJob(), JobOutcome::Done);
  EXPECT_EQ(port->AlternateSetting(), 1);
}

TEST_F(BoardProcess, AResetIsAnUnplugThatEveryOpenBoardSees) {
  Fork();
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  ASSERT_EQ(Poke(*port, 0x0100, 0x77), ERROR_SUCCESS);
  const unsigned before = port->Connection();
  EXPECT_EQ(board::Command("reset", folder), 0);
  EXPECT_EQ(Peek(*port, 0x0100), -1) << "the handle's board was unplugged";
  EXPECT_FALSE(port->Connected());
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS) << "the next open finds it again";
  EXPECT_NE(port->Connection(), before);
  EXPECT_EQ(Peek(*port, 0x0100), 0x00) << "a fresh power-up";
}

TEST_F(BoardProcess, TheTraceShowsTheI2cTransfersOfItsOwnRequests) {
  Fork();
  const fs::path trace = folder.parent_path() / "trace.jsonl";
  ::setenv("USBLAB_TRACE", trace.c_str(), 1);
  ResetTrace();
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  WriteSmallEeprom(*port, 0x10, 0x42);
  ::unsetenv("USBLAB_TRACE");
  ResetTrace();
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find(R"("op":"i2c")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("addr":162,"dir":"write","bytes":"1042")"), std::string::npos) << text;
}

TEST_F(BoardProcess, TheOtherDevicesAreSharedTooAndAPendingRequestCompletesIntoItsBuffer) {
  Fork();
  BoardProcessDevice first(wire::Device::IoBoard, USBLAB_BOARD_PROGRAM, folder);
  BoardProcessDevice second(wire::Device::IoBoard, USBLAB_BOARD_PROGRAM, folder);
  ASSERT_EQ(first.Open(1, 0, 0), ERROR_SUCCESS);
  ASSERT_EQ(second.Open(1, 0, 0), ERROR_SUCCESS);  // the same number in another program
  std::uint8_t startUp[3] = {23, 0, 0}, poll[2] = {6, 0x81}, reply[8] = {};
  DWORD returned = 0;
  ASSERT_EQ(first.Ioctl({1, 4, startUp, 3, reply, 8, nullptr}, returned), ERROR_SUCCESS);
  ASSERT_EQ(first.Ioctl({1, 8, poll, 2, reply, 8, nullptr}, returned), ERROR_SUCCESS);
  std::uint8_t look[2] = {6, 0x81};
  ASSERT_EQ(second.Ioctl({1, 8, look, 2, reply, 8, nullptr}, returned), ERROR_SUCCESS)
      << "the second program finds the board started";
  EXPECT_EQ(returned, 8u);
  EXPECT_EQ(reply[1], 0x81) << "the inputs follow the outputs the first program set";

  BoardProcessDevice thermometer(wire::Device::Thermometer, USBLAB_BOARD_PROGRAM, folder);
  ASSERT_EQ(thermometer.Open(5, 0, FILE_FLAG_OVERLAPPED), ERROR_SUCCESS);
  std::uint8_t later[4] = {}, now[4] = {};
  OVERLAPPED overlapped{};
  EXPECT_EQ(thermometer.Ioctl({5, 8, nullptr, 0, later, 4, &overlapped}, returned), ERROR_IO_PENDING);
  EXPECT_EQ(thermometer.Ioctl({5, 4, nullptr, 0, now, 4, nullptr}, returned), ERROR_SUCCESS);
  const std::uint8_t celsius[4] = {0x66, 0x08, 0, 0};  // 21.50
  EXPECT_EQ(std::vector(later, later + 4), std::vector(celsius, celsius + 4));
  EXPECT_EQ(std::vector(now, now + 4), std::vector(celsius, celsius + 4));
  thermometer.Close(5);
}

// Two programs write the EEPROM, each its own byte: the board process holds
// the one copy, so the file keeps both (with a board in each program, the
// last to close would write its copy over the other's).
TEST_F(BoardProcess, TheEepromContentsAreOneCopySavedWithinASecondAndAtATerminatingSignal) {
  const fs::path file = sim::StateFile("eeprom-24c02-a2.bin");
  fs::remove(file);
  const struct {
    const char* what;
    int signal;
    bool awaitTheSecond;
    std::uint8_t value;
  } cases[] = {
      {"SIGTERM at once", SIGTERM, false, 0x11},
      {"SIGHUP at once", SIGHUP, false, 0x22},
      {"SIGKILL after the save tick", SIGKILL, true, 0x33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t pid = Fork();
    auto port = Port(), other = Port();
    ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
    ASSERT_EQ(other->Connect(), ERROR_SUCCESS);
    FileWatch watch(file);
    WriteSmallEeprom(*other, 0x21, static_cast<std::uint8_t>(~c.value));
    WriteSmallEeprom(*port, 0x20, c.value);
    const auto bothSaved = [&] {
      const auto bytes = SmallEepromFile();
      return bytes[0x20] == c.value && bytes[0x21] == static_cast<std::uint8_t>(~c.value);
    };
    if (c.awaitTheSecond) {
      bool saved = bothSaved();
      while (!saved && watch.Await(5000)) saved = bothSaved();
      ASSERT_TRUE(saved) << "no save within the second";
    }
    Kill(pid, c.signal);
    const auto saved = SmallEepromFile();
    EXPECT_EQ(saved[0x20], c.value);
    EXPECT_EQ(saved[0x21], static_cast<std::uint8_t>(~c.value));
  }
}

TEST_F(BoardProcess, AKilledBoardProcessLosesNoWriteAcknowledgedASecondBeforeTheKill) {
  // Two writers, programs of their own, on the 24C02's two halves, pass after
  // pass, each pass's bytes one more than the last pass's; each write is
  // acknowledged on a pipe as its request returns. The board process is
  // killed 1.2 to 2 s into the writing, as the acknowledgements show.
  using Clock = std::chrono::steady_clock;
  std::mt19937 random(45);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(sim::StateFile("eeprom-24c02-a2.bin"));
    const pid_t board = Fork();
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    for (int half = 0; half < 2; ++half) {
      const pid_t writer = ::fork();
      if (writer == 0) {
        ::close(acks[0]);
        // As a tool in a job: a write the other writer's job holds off waits.
        SetWaitHook([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
        auto port = Port();
        if (port->Connect() != ERROR_SUCCESS) ::_exit(1);
        for (int k = 0; k < 128 * 250; ++k) {
          const std::uint8_t at[2] = {static_cast<std::uint8_t>(half * 128 + k % 128),
                                      static_cast<std::uint8_t>(k / 128 + 1)};
          if (!WroteSmallEeprom(*port, at[0], at[1])) break;  // the board process is gone
          if (::write(acks[1], at, 2) != 2) break;
        }
        ::_exit(0);
      }
      forked.push_back(writer);
    }
    ::close(acks[1]);
    const auto begun = Clock::now();
    const auto killAt = begun + std::chrono::milliseconds(std::uniform_int_distribution<int>(1200, 2000)(random));
    // Per address: the last value acknowledged over a second before the kill
    // (known only once the kill's time is), and the last acknowledged at all.
    std::vector<std::pair<Clock::time_point, std::array<std::uint8_t, 2>>> acknowledged;
    std::array<std::uint8_t, 2> at{};
    while (Clock::now() < killAt && ::read(acks[0], at.data(), 2) == 2) acknowledged.push_back({Clock::now(), at});
    Kill(board, SIGKILL);
    const auto killed = Clock::now();
    for (pid_t writer : std::vector<pid_t>(forked)) Kill(writer, SIGKILL);
    // Acknowledgements still in the pipe came before the kill too, however
    // late this process read them: they count among the last ones.
    while (::read(acks[0], at.data(), 2) == 2) acknowledged.push_back({killed, at});
    ::close(acks[0]);
    std::array<int, 256> old{}, last{};  // 0: none
    for (const auto& [when, write] : acknowledged) {
      last[write[0]] = write[1];
      if (killed - when > std::chrono::seconds(1)) old[write[0]] = write[1];
    }
    const auto saved = SmallEepromFile();
    int checked = 0;
    std::string missing;
    for (int a = 0; a < 256; ++a) {
      if (old[a] == 0) continue;
      ++checked;
      // That write, or a later one (the one in flight at the kill included).
      if (saved[a] < old[a] || saved[a] > last[a] + 1)
        missing += " " + std::to_string(a) + ": " + std::to_string(saved[a]) + " saved, " + std::to_string(old[a]) +
                   " a second before, " + std::to_string(last[a]) + " last;";
    }
    EXPECT_GT(checked, 0) << "some writes were acknowledged over a second before the kill";
    EXPECT_EQ(missing, "") << "of " << checked << " addresses written over a second before the kill";
  }
}

// Sends raw bytes on a connection of its own; true when the board process then
// closes that connection without answering it.
bool ClosedWithoutAnswer(const fs::path& folder, const std::vector<std::uint8_t>& bytes) {
  std::string why;
  const int fd = ConnectToBoard(folder, why);
  if (fd < 0) return false;
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::vector<std::uint8_t> body;
  bool answered = false;
  while (wire::ReceiveFrame(fd, body, 5000)) {
    const auto reply = wire::ParseReply(body.data(), body.size());
    if (!reply || reply->kind != wire::Kind::Hello) answered = true;  // Hello's answer, or its refusal
  }
  ::close(fd);
  return !answered;
}

std::vector<std::uint8_t> Hello(std::uint16_t version = wire::kVersion, wire::Device d = wire::Device::EzUsb) {
  wire::Request r;
  r.kind = wire::Kind::Hello;
  r.version = version;
  r.device = d;
  return wire::Frame(wire::Encode(r));
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(BoardProcess, AMalformedMessageClosesThatConnectionAndNothingElse) {
  Fork();
  auto good = Port();
  ASSERT_EQ(good->Connect(), ERROR_SUCCESS);
  ASSERT_EQ(Poke(*good, 0x0200, 0x99), ERROR_SUCCESS);

  wire::Request control;
  control.kind = wire::Kind::Control;
  control.requestType = kVendorOut;
  control.request = kRamAccess;
  control.length = 4;
  control.data = {1, 2};  // two bytes short of its length
  auto shortControl = wire::Encode(control);
  wire::Request touch;  // the board window's touch: a line of at most kMaxTouch bytes
  touch.kind = wire::Kind::Touch;
  touch.data.assign(wire::kMaxTouch + 1, 'x');
  const auto longTouch = wire::Encode(touch);
  touch.data.assign({'x', '=', '1'});
  const auto smallTouch = wire::Encode(touch);
  const std::vector<std::vector<std::uint8_t>> shaped = {
      {0, 0, 0, 0},                                      // a frame of no bytes
      {0xFF, 0xFF, 0xFF, 0x7F, 1},                      // far too long
      Join(Hello(), {0x01, 0x00, 0x00, 0x00, 0x63}),   // an unknown kind
      Hello(wire::kVersion + 1),                        // another version
      wire::Frame({2}),                                 // a request before Hello
      Join(Hello(), wire::Frame(shortControl)),         // a data stage of the wrong length
      Join(Hello(), wire::Frame({6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),  // Open on the EZ-USB board
      Join(Hello(wire::kVersion, wire::Device::Control), wire::Frame({2})),  // a board request to the commands
      wire::Frame({1, 1, 0, 9, 0}),                     // Hello for no device
      Join(Hello(), wire::Frame({4, 0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})),  // bulk too long
      Join(Hello(wire::kVersion, wire::Device::Control), wire::Frame(longTouch)),  // a touch too long
      Join(Hello(), wire::Frame(smallTouch)),           // a touch to the EZ-USB board
      Join(Hello(wire::kVersion, wire::Device::Control), wire::Frame({25, 0})),  // a watch with a stray byte
  };
  std::mt19937 rng(20261216);
  int closed = 0, cases = 0;
  for (int i = 0; i < 100; ++i, ++cases) {
    std::vector<std::uint8_t> bytes;
    if (i < static_cast<int>(shaped.size())) {
      bytes = shaped[static_cast<std::size_t>(i)];
    } else {
      // A Hello, then a frame of random bytes whose kind is a real one.
      std::vector<std::uint8_t> body(1 + rng() % 40);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng());
      body[0] = static_cast<std::uint8_t>(3 + rng() % 3);  // Control, Bulk, AlternateSetting
      if (wire::ParseRequest(body.data(), body.size())) body.push_back(0);  // trailing byte
      bytes = Join(Hello(), wire::Frame(body));
    }
    if (ClosedWithoutAnswer(folder, bytes)) ++closed;
    else ADD_FAILURE() << "case " << i << " was answered";
    ASSERT_EQ(Peek(*good, 0x0200), 0x99) << "after case " << i;
  }
  EXPECT_EQ(closed, cases);
  // A program that dies in the middle of a message leaves the board as it was.
  std::string why;
  const int fd = ConnectToBoard(folder, why);
  const auto hello = Hello();
  ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  const std::uint8_t half[] = {20, 0, 0, 0, 3, kVendorOut, kRamAccess};
  ::send(fd, half, sizeof half, MSG_NOSIGNAL);
  ::close(fd);
  EXPECT_EQ(Peek(*good, 0x0200), 0x99);
}

// A program that sends 3,000 requests and reads none of the replies: the
// others are served meanwhile, and when it reads at last, its 3,000 replies
// are all there, in order. (How long the others wait beside it is measured by
// board_bench's BM_WorstRequestBesideAProgramThatReadsNothing.)
TEST_F(BoardProcess, AProgramThatReadsNoRepliesStallsNoOneAndLosesNothing) {
  Fork();
  auto writer = Port();
  ASSERT_EQ(writer->Connect(), ERROR_SUCCESS);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(Poke(*writer, static_cast<std::uint16_t>(0x0400 + i), static_cast<std::uint8_t>(i * 3)), ERROR_SUCCESS);
  std::string why;
  const int stalled = ConnectToBoard(folder, why);
  ASSERT_GE(stalled, 0) << why;
  constexpr int kRequests = 3000;
  std::vector<std::uint8_t> requests = Hello();
  for (int i = 0; i < kRequests; ++i) {
    wire::Request read;
    read.kind = wire::Kind::Control;
    read.requestType = 0xC0;
    read.request = kRamAccess;
    read.value = static_cast<std::uint16_t>(0x0400 + i % 1024);
    read.length = 1024;
    requests = Join(requests, wire::Frame(wire::Encode(read)));
  }
  // Sent from a thread: the board process stops reading this program once
  // its replies pile up, so the sending blocks, as a real program's would.
  std::thread sender([&] {
    for (std::size_t at = 0; at < requests.size();) {
      const ssize_t n = ::send(stalled, requests.data() + at, requests.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  for (int i = 0; i < 200; ++i)  // another program meanwhile
    ASSERT_EQ(Peek(*writer, static_cast<std::uint16_t>(0x0400 + i)), static_cast<std::uint8_t>(i * 3)) << i;
  // The stalled program reads at last: Hello's reply, then every read's, in order.
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(wire::ReceiveFrame(stalled, body, 5000));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(wire::ReceiveFrame(stalled, body, 5000)) << "reply " << i;
    const auto reply = wire::ParseReply(body.data(), body.size());
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->data.size(), 1024u) << i;
    ASSERT_EQ(reply->data[0], static_cast<std::uint8_t>(i % 1024 * 3)) << "reply " << i;
  }
  sender.join();
  ::close(stalled);
}

// A board process out of file descriptors stops taking connections until one
// ends, says so once, and takes the next program after that; a program that
// finds its queue full is told the board process is busy.
TEST_F(BoardProcess, OutOfDescriptorsItWaitsForAConnectionToEnd) {
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit low = before;
  low.rlim_cur = 48;
  ::testing::internal::CaptureStderr();  // the board process's stderr too
  ::setrlimit(RLIMIT_NOFILE, &low);
  const pid_t pid = Fork();
  ::setrlimit(RLIMIT_NOFILE, &before);
  std::vector<int> held;
  std::string why;
  for (int i = 0; i < 200; ++i) {  // more than it can take and its queue holds
    const int fd = ConnectToBoard(folder, why);
    if (fd < 0) break;
    const auto hello = Hello();
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    held.push_back(fd);
  }
  auto late = Port();
  EXPECT_NE(late->Connect(), ERROR_SUCCESS) << "no descriptor left for it";
  for (int fd : held) ::close(fd);
  auto next = Port();
  ASSERT_EQ(next->Connect(), ERROR_SUCCESS) << "taken once connections ended";
  EXPECT_EQ(Poke(*next, 0x0300, 0x42), ERROR_SUCCESS);
  EXPECT_EQ(Peek(*next, 0x0300), 0x42);
  ::testing::internal::GetCapturedStderr();
  std::ifstream logFile(folder / wire::kLogName);
  const std::string told((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  std::size_t times = 0;
  for (std::size_t at = 0; (at = told.find("out of file descriptors", at)) != std::string::npos; ++at) ++times;
  EXPECT_EQ(times, 1u) << told;
  EXPECT_NE(why.find("busy"), std::string::npos) << why;
  Kill(pid, SIGTERM);
}

TEST_F(BoardProcess, TwoProgramsInterleavingTenThousandRequestsLoseNothing) {
  Fork();
  std::atomic<int> wrong{0}, failed{0};
  const auto program = [&](std::uint16_t base) {
    auto port = Port();
    if (port->Connect() != ERROR_SUCCESS) return ++failed, void();
    for (int i = 0; i < 2500; ++i) {
      const auto address = static_cast<std::uint16_t>(base + i % 64);
      const auto value = static_cast<std::uint8_t>(i * 7 + base);
      if (Poke(*port, address, value) != ERROR_SUCCESS) ++failed;
      const int back = Peek(*port, address);  // each answer belongs to its own request
      if (back != value) ++wrong;
    }
  };
  std::thread a(program, 0x0400), b(program, 0x0800);
  a.join();
  b.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
}

TEST_F(BoardProcess, AGoneOrStaleBoardProcessIsAnUnpluggedBoardAndTheNextOpenStartsAnother) {
  const struct {
    const char* what;
    bool midRequest;  // killed while it serves a request, else between two
  } cases[] = {{"killed between requests", false}, {"killed mid-request", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board::ServeOptions options;
    if (c.midRequest)  // the fourth reply: Hello, two writes, then the read below
      options.beforeReply = [](std::uint64_t sent) {
        if (sent == 3) ::raise(SIGKILL);
      };
    const pid_t pid = Fork(options);
    auto port = Port();
    ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
    ASSERT_EQ(Poke(*port, 0x0300, 0x31), ERROR_SUCCESS);
    ASSERT_EQ(Poke(*port, 0x0301, 0x32), ERROR_SUCCESS);
    if (!c.midRequest) Kill(pid, SIGKILL);
    EXPECT_EQ(Peek(*port, 0x0300), -1);
    EXPECT_FALSE(port->Connected());
    if (c.midRequest) Kill(pid, 0);
    // The socket the dead process left behind is stale: the next open starts
    // the built board program, which replaces it.
    EXPECT_TRUE(fs::exists(folder / wire::kSocketName));
    ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
    EXPECT_EQ(Poke(*port, 0x0300, 0x44), ERROR_SUCCESS);
    EXPECT_EQ(Peek(*port, 0x0300), 0x44);
    EXPECT_EQ(board::Command("stop", folder), 0);
    EXPECT_FALSE(fs::exists(folder / wire::kSocketName));
  }
}

// board.conf fits a push-button on INT0# (PC2, with its pull-up); `press int0`
// holds it down for 100 ms of board time. Without the button, press says why.
// The program that starts the board process tells its user what board.conf's
// warnings said, as a tool reading board.conf itself did: the board process
// writes them to its log only.
TEST_F(BoardProcess, TheProgramThatStartsItTellsBoardConfsWarnings) {
  const fs::path conf = folder.parent_path() / "board.conf";
  std::ofstream(conf) << "# the user's settings\nconverter.in0.volts = lots\nnot a setting\n";
  const std::string before = std::getenv("USBLAB_BOARD_CONFIG") ? std::getenv("USBLAB_BOARD_CONFIG") : "";
  ::setenv("USBLAB_BOARD_CONFIG", conf.c_str(), 1);
  ::testing::internal::CaptureStderr();
  auto port = Port();  // no board process yet: this one starts it
  const DWORD connected = port->Connect();
  const std::string told = ::testing::internal::GetCapturedStderr();
  ::setenv("USBLAB_BOARD_CONFIG", before.c_str(), 1);
  ASSERT_EQ(connected, ERROR_SUCCESS);
  EXPECT_NE(told.find(conf.string() + ":3: not \"key = value\"; line ignored"), std::string::npos) << told;
  EXPECT_EQ(told.find("usblab-board: pid"), std::string::npos) << "its own lines stay in its log\n" << told;
  ::testing::internal::CaptureStderr();
  auto second = Port();  // one that finds it running is told nothing again
  ASSERT_EQ(second->Connect(), ERROR_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("line ignored"), std::string::npos);
}

// A program started with its standard input and output closed: the
// start-up pipe's ends are then 0 and 1, and the board process still tells it
// that it listens (the write end is not the /dev/null the child puts there).
TEST_F(BoardProcess, AFolderTooLongForASocketIsToldAndStartsNoBoardProcess) {
  const fs::path deep = folder.parent_path() / std::string(100, 'd') / "usblab";
  fs::create_directories(deep.parent_path());
  std::string why;
  EXPECT_FALSE(StartBoard(USBLAB_BOARD_PROGRAM, deep, why));
  EXPECT_NE(why.find("too long a path for a socket"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(deep / wire::kLogName)) << "no board process was started";
}

// One debugging session's connection, at the level of the board's messages.
class DebugSession {
 public:
  explicit DebugSession(const fs::path& folder) {
    std::string why;
    fd_ = ConnectToBoard(folder, why);
    wire::Request hello;
    hello.kind = wire::Kind::Hello;
    hello.version = wire::kVersion;
    hello.device = wire::Device::Debugger;
    helloError_ = Exchange(hello).error;
  }
  ~DebugSession() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint32_t HelloError() const { return helloError_; }
  wire::Reply Ask(wire::Kind kind, std::uint16_t value = 0, char space = 0, std::uint16_t length = 0,
                  std::uint32_t flags = 0, std::vector<std::uint8_t> data = {}) {
    wire::Request r;
    r.kind = kind;
    r.value = value;
    r.index = static_cast<std::uint16_t>(space);
    r.length = length;
    r.flags = flags;
    r.data = std::move(data);
    return Exchange(r);
  }
  std::string State() {
    const auto reply = Ask(wire::Kind::DebugState);
    return std::string(reply.data.begin(), reply.data.end());
  }
  // Asks again and again (no sleeping: each is a round trip) until the state says `what`.
  bool AwaitState(const std::string& what) {
    for (int i = 0; i < 200'000; ++i)
      if (State().find("state: " + what + "\n") != std::string::npos) return true;
    return false;
  }

 private:
  wire::Reply Exchange(const wire::Request& r) {
    std::vector<std::uint8_t> body;
    if (fd_ < 0 || !wire::SendFrame(fd_, wire::Encode(r)) || !wire::ReceiveFrame(fd_, body, 5000)) return {};
    return wire::ParseReply(body.data(), body.size()).value_or(wire::Reply{});
  }
  int fd_ = -1;
  std::uint32_t helloError_ = 0;
};

TEST_F(BoardProcess, ADebuggerHaltsTheProgramAtABreakpointWhileOtherProgramsGoOnOneSessionAtATime) {
  // The built board process, on real time: a forked one would follow the
  // test's virtual clock, and the program would never run to its breakpoint.
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  // 0000 inc 30h ; 0002 inc 31h ; 0004 sjmp 0000
  const std::uint8_t loop[] = {0x05, 0x30, 0x05, 0x31, 0x80, 0xFA};
  ASSERT_EQ(Poke(*port, ezusb::CPUCS, CPUCS_8051RES), ERROR_SUCCESS);
  for (std::uint16_t i = 0; i < sizeof loop; ++i) ASSERT_EQ(Poke(*port, i, loop[i]), ERROR_SUCCESS);
  ASSERT_EQ(Poke(*port, ezusb::CPUCS, 0), ERROR_SUCCESS);
  ASSERT_EQ(EndBoardJob(), JobOutcome::Done);

  DebugSession session(folder);
  ASSERT_EQ(session.HelloError(), 0u);
  EXPECT_EQ(session.Ask(wire::Kind::DebugBreak, 0x0002, 0, 0, 1).error, 0u);
  ASSERT_TRUE(session.AwaitState("halted")) << session.State();
  EXPECT_EQ(session.Ask(wire::Kind::DebugState).value, 0x0002u);
  // Halted, the chip still answers other programs, and the status says who holds it.
  EXPECT_EQ(Peek(*port, 0x0004), 0x80);
  ::testing::internal::CaptureStdout();
  board::Command("status", folder);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("halted at 0x0002 (debugger)"), std::string::npos);
  // Memory by space; a step runs one instruction.
  EXPECT_EQ(session.Ask(wire::Kind::DebugWrite, 0x31, 'D', 0, 0, {0x42}).error, 0u);
  EXPECT_EQ(session.Ask(wire::Kind::DebugRead, 0x31, 'I', 1).data, std::vector<std::uint8_t>{0x42});
  EXPECT_EQ(session.Ask(wire::Kind::DebugStep, 0, 0, 0, 1).value, 1u);
  EXPECT_EQ(session.Ask(wire::Kind::DebugState).value, 0x0004u);
  EXPECT_EQ(session.Ask(wire::Kind::DebugRead, 0x31, 'D', 1).data, std::vector<std::uint8_t>{0x43});
  EXPECT_EQ(session.Ask(wire::Kind::DebugRead, 0x0000, 'X', 2).data, (std::vector<std::uint8_t>{0x05, 0x30}));
  for (const auto& [space, at, length] : {std::tuple{'Q', 0, 1}, {'D', 0xFF, 2}, {'I', 0x100, 1}, {'X', 0xFFFF, 2}})
    EXPECT_EQ(session.Ask(wire::Kind::DebugRead, static_cast<std::uint16_t>(at), space,
                          static_cast<std::uint16_t>(length)).error, ERROR_INVALID_PARAMETER)
        << space << " " << at;
  // A second session is refused while this one holds the board.
  DebugSession second(folder);
  EXPECT_EQ(second.HelloError(), ERROR_BUSY);
  // A session that ends (or dies) lets the 8051 run on, and the next one is let in.
  session.Close();
  DebugSession third(folder);
  ASSERT_EQ(third.HelloError(), 0u);
  EXPECT_TRUE(third.AwaitState("running")) << third.State();
}

TEST_F(BoardProcess, AProgramWithoutStandardInputAndOutputStartsIt) {
  const int in = ::dup(0), out = ::dup(1);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ::close(0);
  ::close(1);
  auto port = Port();
  const DWORD connected = port->Connect();
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::close(in);
  ::close(out);
  EXPECT_EQ(connected, ERROR_SUCCESS) << "the start-up pipe's byte never came";
}

TEST_F(BoardProcess, ThePushButtonOnInt0IsPressedFromTheCommandLine) {
  const fs::path conf = folder.parent_path() / "board.conf";
  std::ofstream(conf) << "button.int0 = yes\n";
  const std::string before = std::getenv("USBLAB_BOARD_CONFIG") ? std::getenv("USBLAB_BOARD_CONFIG") : "";
  ::setenv("USBLAB_BOARD_CONFIG", conf.c_str(), 1);
  const pid_t pid = Fork();
  ::setenv("USBLAB_BOARD_CONFIG", before.c_str(), 1);
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  EXPECT_EQ(Peek(*port, ezusb::PINSC) & PORTC_INT0, PORTC_INT0) << "the pull-up";
  EXPECT_EQ(board::Command("press", folder, "int0"), 0);
  EXPECT_EQ(Peek(*port, ezusb::PINSC) & PORTC_INT0, 0) << "held down";
  for (int i = 0; i < 40; ++i) port->RequestBegins(), Peek(*port, ezusb::PINSC);  // 120 ms
  EXPECT_EQ(Peek(*port, ezusb::PINSC) & PORTC_INT0, PORTC_INT0) << "let go after 100 ms";
  EXPECT_EQ(board::Command("press", folder, "int1"), 1) << "no button there";
  EXPECT_EQ(board::Command("press", folder, "int2"), 2);
  Kill(pid, SIGTERM);
}

// What a terminal reads from `tty` until it has `count` bytes or 20 s pass
// (the board process keeps real time while a terminal listens).
std::string ReadTerminal(int tty, std::size_t count) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{tty, POLLIN, 0};
    if (::poll(&p, 1, 100) != 1) continue;
    char buffer[256];
    const ssize_t n = ::read(tty, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// The firmware's serial port 0 is the board process's serial0, a terminal any
// terminal program opens: the README's example greets with printf and sends
// back what is typed, in capitals, at its baud rate's pace.
TEST_F(BoardProcess, ASerialPortIsAPseudoTerminalThatTerminalProgramsOpen) {
  if (const int pty = ::posix_openpt(O_RDWR | O_NOCTTY); pty >= 0)
    ::close(pty);
  else
    GTEST_SKIP() << "this machine gives no pseudo-terminals (" << std::strerror(errno) << ")";
  auto port = Port();  // starts the built board program, which keeps real time
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  mcs51::HexImage image;
  ASSERT_NO_FATAL_FAILURE(LoadHeld(*port, USBLAB_SERIAL_EXAMPLE, image));
  const int tty = ::open((folder / "serial0").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0) << std::strerror(errno);
  ASSERT_EQ(Poke(*port, ezusb::CPUCS, 0), ERROR_SUCCESS);
  const std::string greeting = "Hello from the 8051 at 9600 baud\r\n";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadTerminal(tty, greeting.size()), greeting);
  // 34 bytes of 10 bits at 9615 baud take 35 ms: the line keeps its pace.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  ASSERT_EQ(::write(tty, "abc 1!", 6), 6);
  EXPECT_EQ(ReadTerminal(tty, 6), "ABC 1!");

  ::testing::internal::CaptureStdout();
  board::Command("status", folder);
  const std::string status = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(status.find("serial 0: " + (folder / "serial0").string() + " (-> /dev/pts/"), std::string::npos)
      << status;
  EXPECT_NE(status.find("a terminal listens"), std::string::npos) << status;
  ::close(tty);
}

TEST_F(BoardProcess, ItEndsByItselfWhenNoProgramIsConnectedForItsIdleTime) {
  board::ServeOptions options;
  options.idleSeconds = 0;
  const pid_t pid = Fork(options);
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::erase(forked, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(folder / wire::kSocketName));
}

TEST_F(BoardProcess, OnlyTheUsersOwnProgramsGetIn) {
  // Another user's programs: a board process that serves some other uid
  // refuses this one's connection.
  board::ServeOptions options;
  options.allowedUid = ::getuid() + 1;
  options.logToFile = true;
  Fork(options);
  auto port = Port();
  EXPECT_EQ(port->Connect(), ERROR_FILE_NOT_FOUND);
  std::ifstream log(folder / wire::kLogName);
  const std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("refused a connection of uid " + std::to_string(::getuid())), std::string::npos)
      << text;
}

TEST_F(BoardProcess, LooseModesOfTheUsersOwnFolderAndSocketAreNarrowed) {
  Fork();
  ::chmod(folder.c_str(), 0755);
  ::chmod((folder / wire::kSocketName).c_str(), 0666);
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat((folder / wire::kSocketName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Poke(*port, 0x0010, 1), ERROR_SUCCESS);
  // What another user put in it while it was open goes before it is used
  // (only root can make another user's file here to show it).
  if (::getuid() == 0) {
    ::chmod(folder.c_str(), 0777);
    const fs::path planted = folder / "planted";
    fs::create_symlink("/etc/hostname", planted);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(wire::PrepareFolder(folder), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted))) << "another user's link left in the folder";
    EXPECT_TRUE(fs::exists(folder / wire::kSocketName)) << "the board's own files stay";
  }
  // A folder of the user's that is no folder is refused, not followed.
  const fs::path elsewhere = folder.parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path link = folder.parent_path() / "linked";
  fs::create_directory_symlink(elsewhere, link);
  EXPECT_NE(wire::PrepareFolder(link), "");
}

// The board process takes none of an emulated USB bus the program that starts
// it runs in; usblab-usb's command takes only umockdev's library of its own list.
TEST(PreloadLibraries, SplitsAListIntoUmockdevsLibraryAndTheOthers) {
  const struct {
    const char* list;
    const char* umockdev;
    const char* others;
  } cases[] = {
      {"/usr/lib/libasan.so:libumockdev-preload.so.0", "libumockdev-preload.so.0", "/usr/lib/libasan.so"},
      {"libumockdev-preload.so.0", "libumockdev-preload.so.0", ""},
      {"a.so b.so::libumockdev-preload.so.0:", "libumockdev-preload.so.0", "a.so:b.so"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreloadLibraries(c.list, true), c.umockdev) << c.list;
    EXPECT_EQ(PreloadLibraries(c.list, false), c.others) << c.list;
  }
}

}  // namespace

// The README's own-device example on the shared board: loaded and released
// through 0xA0, it leaves the bus (every program that had the board open sees
// it unplugged), comes back with its own descriptors, and serves endpoint 0
// and the bulk pair from its autovectored USB interrupt.
TEST_F(BoardProcess, FirmwareOfOnesOwnReEnumeratesAndServesItsRequests) {
  Fork();
  auto port = Port();
  ASSERT_EQ(port->Connect(), ERROR_SUCCESS);
  mcs51::HexImage image;
  ASSERT_NO_FATAL_FAILURE(LoadHeld(*port, USBLAB_OWN_DEVICE_EXAMPLE, image));
  ASSERT_EQ(Poke(*port, ezusb::CPUCS, 0), ERROR_SUCCESS);

  // The handle opened before goes with the old device.
  bool unplugged = false;
  for (int i = 0; i < 200 && !unplugged; ++i) {
    port->RequestBegins();
    unplugged = Peek(*port, 0) < 0;
  }
  ASSERT_TRUE(unplugged);
  EXPECT_LT(Peek(*port, 0), 0);
  EXPECT_FALSE(port->Connected()) << "the board process let the connection go";

  // A program that opens it anew finds the firmware's device once it is back.
  const auto descriptor = [](UsbPort& p, std::uint8_t* d) {
    DWORD moved = 0;
    p.RequestBegins();
    return p.Control({0x80, 6, 0x0100, 0, 18}, d, moved) == ERROR_SUCCESS && moved == 18;
  };
  std::uint8_t d[18] = {};
  bool back = false;
  for (int i = 0; i < 2000 && !back; ++i) {
    if (!port->Connected()) port->Connect();
    back = descriptor(*port, d) && (d[8] | d[9] << 8) == 0x1209;
  }
  ASSERT_TRUE(back) << "the device never came back with its own descriptor";
  std::shared_ptr<BoardProcessPort> own = Port();  // opened after the ReNumeration: it stays
  ASSERT_EQ(own->Connect(), ERROR_SUCCESS);

  // Through the kit's driver, as descprobe asks.
  usblab::EzUsbDriver driver(own);
  ASSERT_EQ(driver.Open(1, 0, 0), ERROR_SUCCESS);
  DWORD returned = 0;
  ASSERT_EQ(driver.Ioctl({1, ezusb_wire::CodeGetDeviceDescriptor, nullptr, 0, d, 18, nullptr}, returned),
            ERROR_SUCCESS);
  EXPECT_EQ(returned, 18u);
  EXPECT_EQ(d[8] | d[9] << 8, 0x1209);
  EXPECT_EQ(d[10] | d[11] << 8, 0x0001);

  // Its vendor requests: port C's latch out, then the pins and the count back.
  DWORD moved = 0;
  std::uint8_t latch = 0xA5, reply[2] = {};
  ASSERT_EQ(own->Control({kVendorOut, 0x02, 0, 0, 1}, &latch, moved), ERROR_SUCCESS);
  ASSERT_EQ(own->Control({kVendorIn, 0x01, 0, 0, 2}, reply, moved), ERROR_SUCCESS);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(reply[0], 0xA5);
  EXPECT_EQ(reply[1], 0);
  EXPECT_EQ(own->Control({kVendorIn, 0x03, 0, 0, 2}, reply, moved), ERROR_GEN_FAILURE)
      << "a request the firmware does not know stalls";
  // 0xA0 stays the core's: RAM yes, a register other than CPUCS no.
  EXPECT_EQ(Peek(*own, 0x0000), image.bytes[0]);
  ASSERT_EQ(Poke(*own, ezusb::OUTC, 0x00), ERROR_SUCCESS);
  EXPECT_EQ(Peek(*own, ezusb::OUTC), 0xA5);

  // The bulk pair, in the firmware's own alternate setting 0: pipe 0 is 0x82, pipe 1 is 0x02.
  std::uint8_t text[] = "hello, usb";
  ASSERT_EQ(own->Bulk(0x02, text, sizeof text, moved), ERROR_SUCCESS);
  std::uint8_t back_[64] = {};
  ASSERT_EQ(own->Bulk(0x82, back_, sizeof back_, moved), ERROR_SUCCESS);
  EXPECT_EQ(moved, sizeof text);
  EXPECT_STREQ(reinterpret_cast<const char*>(back_), "HELLO, USB");
  ASSERT_EQ(own->Control({kVendorIn, 0x01, 0, 0, 2}, reply, moved), ERROR_SUCCESS);
  EXPECT_EQ(reply[1], 1) << "one packet served";
  EXPECT_EQ(own->Bulk(0x84, back_, sizeof back_, moved), ERROR_SEM_TIMEOUT)
      << "endpoint 4 is valid but nobody arms it";
  EXPECT_EQ(own->Bulk(0x83, back_, sizeof back_, moved), ERROR_IO_DEVICE)
      << "endpoint 3 is not valid: no answer at all";
}
