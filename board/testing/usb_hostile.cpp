// Careless and hostile usbdevfs requests on the emulated board's node, made
// as raw ioctls by a program inside usblab-usb (board/usb_face_test.sh): each
// gets the errno the Linux kernel gives, and neither this program nor the node
// suffers for it; and transfers follow the kernel's packet rules. The board
// runs board/testing/arm_later.c, which arms an IN endpoint only once the host
// writes a byte at 0x1000, by what the byte says.
//   usb_hostile NODE [gtest flags]
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* g_node = "/dev/bus/usb/001/002";
constexpr unsigned char kBulkIn = 0x82, kBulkOut = 0x02;
constexpr std::uint16_t kGoCell = 0x1000, kCpucs = 0x7F92;
constexpr unsigned char kInterruptIn = 0x81;  // 16-byte packets in alternate setting 1

int Call(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg) == -1 ? errno : 0; }

// A page that was mapped and is not any more, and one that may only be read.
void* Unmapped() {
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ::munmap(p, 4096);
  return p;
}
void* ReadOnly() {
  static void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p;
}

void Pause(long micros) {
  timespec t{micros / 1000000, (micros % 1000000) * 1000};
  ::nanosleep(&t, nullptr);
}

class Node : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open(g_node, O_RDWR);
    ASSERT_GE(fd_, 0) << g_node << ": " << std::strerror(errno);
    unsigned interface = 0;
    ASSERT_EQ(Call(fd_, USBDEVFS_CLAIMINTERFACE, &interface), 0);
    usbdevfs_setinterface setting{0, 1};
    ASSERT_EQ(Call(fd_, USBDEVFS_SETINTERFACE, &setting), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // A synchronous control transfer: the bytes moved, or -errno.
  int Control(int fd, std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
              void* data, std::uint16_t length) {
    usbdevfs_ctrltransfer t{type, request, value, index, length, 1000, data};
    const int n = ::ioctl(fd, USBDEVFS_CONTROL, &t);
    return n < 0 ? -errno : n;
  }
  // The firmware starts again from its reset, waiting for its byte.
  void Restart() {
    std::uint8_t hold = 1, run = 0;
    ASSERT_EQ(Control(fd_, 0x40, 0xA0, kCpucs, 0, &hold, 1), 1);
    ASSERT_EQ(Control(fd_, 0x40, 0xA0, kCpucs, 0, &run, 1), 1);
  }
  void Go(std::uint8_t what) { ASSERT_EQ(Control(fd_, 0x40, 0xA0, kGoCell, 0, &what, 1), 1); }
  // The URB `urb` reaped within five seconds, or nullptr.
  void* ReapWithin5s() {
    void* reaped = nullptr;
    for (int i = 0; i < 500; ++i) {
      if (Call(fd_, USBDEVFS_REAPURBNDELAY, &reaped) != EAGAIN) return reaped;
      Pause(10'000);
    }
    return nullptr;
  }
  // GET_STATUS of a recipient: its two bytes, or -errno.
  int Status(std::uint8_t recipient, std::uint16_t index) {
    std::uint8_t d[2] = {};
    const int n = Control(fd_, 0x80 | recipient, 0, 0, index, d, 2);
    return n < 0 ? n : d[0] | d[1] << 8;
  }

  // The node still answers: the device descriptor, whole.
  void StillAnswers() {
    std::uint8_t d[18] = {};
    EXPECT_EQ(Control(fd_, 0x80, 6, 0x0100, 0, d, sizeof d), 18);
    EXPECT_EQ(d[1], 1);
  }

  int fd_ = -1;
};

struct Case {
  const char* what;
  std::function<int(int fd)> request;
  int errno_;
};

usbdevfs_urb Urb(unsigned char type, unsigned char endpoint, void* buffer, int length, unsigned flags = 0) {
  usbdevfs_urb u{};
  u.type = type;
  u.endpoint = endpoint;
  u.buffer = buffer;
  u.buffer_length = length;
  u.flags = flags;
  return u;
}

int Submit(int fd, usbdevfs_urb u) {
  static usbdevfs_urb kept[64];  // a URB that is accepted must outlive its reaping
  static int next = 0;
  usbdevfs_urb& at = kept[next++ % 64];
  at = u;
  return Call(fd, USBDEVFS_SUBMITURB, &at);
}

int Bulk(int fd, unsigned endpoint, unsigned length, void* data) {
  usbdevfs_bulktransfer b{endpoint, length, 200, data};
  return Call(fd, USBDEVFS_BULK, &b);
}

TEST_F(Node, HostileRequestsGetTheKernelsErrnoAndHarmNothing) {
  static std::uint8_t setup[8 + 64] = {0x40, 0xA0, 0x00, 0x10, 0, 0, 64, 0};  // 0xA0 OUT, 64 bytes
  static std::uint8_t block[64];
  const Case cases[] = {
      {"CONNECTINFO into NULL", [](int fd) { return Call(fd, USBDEVFS_CONNECTINFO, nullptr); }, EFAULT},
      {"CONNECTINFO into an unmapped page", [](int fd) { return Call(fd, USBDEVFS_CONNECTINFO, Unmapped()); }, EFAULT},
      {"GET_CAPABILITIES into read-only memory",
       [](int fd) { return Call(fd, USBDEVFS_GET_CAPABILITIES, ReadOnly()); }, EFAULT},
      {"CLAIMINTERFACE from NULL", [](int fd) { return Call(fd, USBDEVFS_CLAIMINTERFACE, nullptr); }, EFAULT},
      {"CLAIMINTERFACE 40", [](int fd) { unsigned i = 40; return Call(fd, USBDEVFS_CLAIMINTERFACE, &i); }, EINVAL},
      {"CLAIMINTERFACE 3, which the device hasn't",
       [](int fd) { unsigned i = 3; return Call(fd, USBDEVFS_CLAIMINTERFACE, &i); }, ENOENT},
      {"RELEASEINTERFACE 5, never claimed",
       [](int fd) { unsigned i = 5; return Call(fd, USBDEVFS_RELEASEINTERFACE, &i); }, EINVAL},
      {"SUBMITURB of NULL", [](int fd) { return Call(fd, USBDEVFS_SUBMITURB, nullptr); }, EFAULT},
      {"SUBMITURB of an unmapped URB", [](int fd) { return Call(fd, USBDEVFS_SUBMITURB, Unmapped()); }, EFAULT},
      {"a control URB shorter than its set-up",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_CONTROL, 0, setup, 4)); }, EINVAL},
      {"a control URB shorter than 8 + wLength",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_CONTROL, 0, setup, 8 + 2)); }, EINVAL},
      {"a control URB in an unmapped buffer",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_CONTROL, 0, Unmapped(), 72)); }, EFAULT},
      {"a bulk URB of 64 bytes at NULL",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_BULK, kBulkOut, nullptr, 64)); }, EINVAL},
      {"a bulk OUT URB from an unmapped buffer",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_BULK, kBulkOut, Unmapped(), 64)); }, EFAULT},
      {"a bulk URB of a negative length",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_BULK, kBulkOut, block, -1)); }, EINVAL},
      {"a URB with flags usbfs does not know",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_BULK, kBulkOut, block, 64, 0x1000)); }, EINVAL},
      {"an isochronous URB", [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_ISO, 0x88, block, 16)); }, EINVAL},
      {"a bulk URB to endpoint 0x83, which no setting has",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_BULK, 0x83, block, 64)); }, ENOENT},
      {"an interrupt URB to a bulk endpoint",
       [](int fd) { return Submit(fd, Urb(USBDEVFS_URB_TYPE_INTERRUPT, kBulkIn, block, 64)); }, EINVAL},
      {"a synchronous CONTROL of wLength 65535",
       [](int fd) {
         usbdevfs_ctrltransfer t{0xC0, 0xA0, 0, 0, 65535, 1000, block};
         return Call(fd, USBDEVFS_CONTROL, &t);
       },
       EINVAL},
      {"a synchronous CONTROL into an unmapped buffer",
       [](int fd) {
         usbdevfs_ctrltransfer t{0xC0, 0xA0, 0, 0, 16, 1000, Unmapped()};
         return Call(fd, USBDEVFS_CONTROL, &t);
       },
       EFAULT},
      {"a synchronous CONTROL into read-only memory",
       [](int fd) {
         usbdevfs_ctrltransfer t{0xC0, 0xA0, 0, 0, 16, 1000, ReadOnly()};
         return Call(fd, USBDEVFS_CONTROL, &t);
       },
       EFAULT},
      {"a synchronous BULK of 0x7FFFFFFF bytes", [](int fd) { return Bulk(fd, kBulkIn, 0x7FFFFFFF, block); }, EINVAL},
      {"a synchronous BULK of 32 MiB", [](int fd) { return Bulk(fd, kBulkIn, 32u << 20, block); }, ENOMEM},
      {"a synchronous BULK from an unmapped buffer",
       [](int fd) { return Bulk(fd, kBulkOut, 64, Unmapped()); }, EFAULT},
      {"a synchronous BULK to endpoint 0x93", [](int fd) { return Bulk(fd, 0x93, 64, block); }, EINVAL},
      {"a synchronous BULK to endpoint 0x83", [](int fd) { return Bulk(fd, 0x83, 64, block); }, ENOENT},
      {"CLEAR_HALT of endpoint 0x83", [](int fd) { unsigned e = 0x83; return Call(fd, USBDEVFS_CLEAR_HALT, &e); },
       ENOENT},
      {"REAPURBNDELAY with nothing submitted",
       [](int fd) { void* u = nullptr; return Call(fd, USBDEVFS_REAPURBNDELAY, &u); }, EAGAIN},
      {"DISCARDURB of a URB never submitted", [](int fd) { return Call(fd, USBDEVFS_DISCARDURB, block); }, EINVAL},
      {"a request usbfs does not have", [](int fd) { return Call(fd, _IO('U', 99), nullptr); }, ENOTTY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request(fd_), c.errno_) << c.what;
    StillAnswers();
  }
}

TEST_F(Node, ACompletedUrbReapedIntoBadMemoryFailsWithEfault) {
  static std::uint8_t setup[8 + 18] = {0x80, 6, 0x00, 0x01, 0, 0, 18, 0};
  static usbdevfs_urb urb = Urb(USBDEVFS_URB_TYPE_CONTROL, 0, setup, sizeof setup);
  ASSERT_EQ(Call(fd_, USBDEVFS_SUBMITURB, &urb), 0);
  EXPECT_EQ(Call(fd_, USBDEVFS_REAPURBNDELAY, nullptr), EFAULT);
  void* reaped = nullptr;
  EXPECT_EQ(Call(fd_, USBDEVFS_REAPURBNDELAY, &reaped), EAGAIN);  // it was handed out once
  StillAnswers();
}

TEST_F(Node, TenThousandUrbsInFlightAreDiscardedOnceAndReaped) {
  constexpr int kCount = 10000;
  std::vector<usbdevfs_urb> urbs(kCount);
  std::vector<std::uint8_t> buffers(kCount * 64);
  for (int i = 0; i < kCount; ++i) {
    urbs[i] = Urb(USBDEVFS_URB_TYPE_BULK, kBulkIn, &buffers[i * 64], 64);
    ASSERT_EQ(Call(fd_, USBDEVFS_SUBMITURB, &urbs[i]), 0) << "URB " << i;
  }
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(Call(fd_, USBDEVFS_DISCARDURB, &urbs[i]), 0) << "URB " << i;
  EXPECT_EQ(Call(fd_, USBDEVFS_DISCARDURB, &urbs[0]), EINVAL) << "discarded twice";
  int reaped = 0;
  void* urb = nullptr;
  while (Call(fd_, USBDEVFS_REAPURBNDELAY, &urb) == 0) {
    EXPECT_EQ(static_cast<usbdevfs_urb*>(urb)->status, -ENOENT);
    ++reaped;
  }
  EXPECT_EQ(reaped, kCount);
  StillAnswers();
}

TEST_F(Node, AProgramKilledWithUrbsInFlightLeavesTheNextProgramWorking) {
  ::close(std::exchange(fd_, -1));  // the interface is the dying programs' to claim
  for (int round = 0; round < 4; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(g_node, O_RDWR);
      static std::uint8_t in[4096], setup[8 + 18] = {0x80, 6, 0x00, 0x01, 0, 0, 18, 0};
      static usbdevfs_urb bulk = Urb(USBDEVFS_URB_TYPE_BULK, kBulkIn, in, sizeof in);
      static usbdevfs_urb control = Urb(USBDEVFS_URB_TYPE_CONTROL, 0, setup, sizeof setup);
      usbdevfs_setinterface setting{0, 1};
      const bool ok = fd >= 0 && Call(fd, USBDEVFS_SETINTERFACE, &setting) == 0 &&
                      Call(fd, USBDEVFS_SUBMITURB, &bulk) == 0 && Call(fd, USBDEVFS_SUBMITURB, &control) == 0;
      if (round % 2) ::kill(::getpid(), SIGKILL);
      ::_exit(ok ? 0 : 1);  // neither reaped nor discarded
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (round % 2 == 0) ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The next program at once: its first control transfer, and no URB of the dead one.
    const int fd = ::open(g_node, O_RDWR);
    ASSERT_GE(fd, 0);
    std::uint8_t d[18] = {};
    EXPECT_EQ(Control(fd, 0x80, 6, 0x0100, 0, d, sizeof d), 18) << "round " << round;
    void* urb = nullptr;
    EXPECT_EQ(Call(fd, USBDEVFS_REAPURBNDELAY, &urb), EAGAIN) << "round " << round;
    ::close(fd);
  }
  fd_ = ::open(g_node, O_RDWR);
  StillAnswers();
}

// A read submitted before the firmware has anything waits in flight, and
// completes with the data once the firmware arms the endpoint.
TEST_F(Node, AReadInFlightCompletesWhenTheFirmwareArmsTheEndpointLater) {
  Restart();
  static std::uint8_t in[64];
  static usbdevfs_urb urb = Urb(USBDEVFS_URB_TYPE_BULK, kBulkIn, in, sizeof in);
  ASSERT_EQ(Call(fd_, USBDEVFS_SUBMITURB, &urb), 0);
  void* reaped = nullptr;
  for (int i = 0; i < 50; ++i) {  // half a second: the first try and many more find nothing
    ASSERT_EQ(Call(fd_, USBDEVFS_REAPURBNDELAY, &reaped), EAGAIN);
    Pause(10'000);
  }
  Go(1);
  EXPECT_EQ(ReapWithin5s(), &urb);
  EXPECT_EQ(urb.status, 0);
  EXPECT_EQ(urb.actual_length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 4), "late");
}

// A transfer moves packets of the endpoint's wMaxPacketSize (16 here): full
// ones go on, a short one ends it (EREMOTEIO where the URB says a short read
// is an error), a longer one is babble.
TEST_F(Node, PacketsOfTheEndpointsSizeShortOnesAndBabble) {
  const struct {
    const char* what;
    std::uint8_t go;
    unsigned flags;
    int status, actual;
  } cases[] = {
      {"a full packet, then a short one", 2, 0, 0, 21},
      {"the same where short reads are errors", 2, USBDEVFS_URB_SHORT_NOT_OK, -EREMOTEIO, 21},
      {"a packet of 20 bytes on a 16-byte endpoint", 3, 0, -EOVERFLOW, -1},
  };
  for (const auto& c : cases) {
    Restart();
    static std::uint8_t in[64];
    std::memset(in, 0, sizeof in);
    static usbdevfs_urb urb;
    urb = Urb(USBDEVFS_URB_TYPE_INTERRUPT, kInterruptIn, in, sizeof in, c.flags);
    ASSERT_EQ(Call(fd_, USBDEVFS_SUBMITURB, &urb), 0) << c.what;
    Go(c.go);
    ASSERT_EQ(ReapWithin5s(), &urb) << c.what;
    EXPECT_EQ(urb.status, c.status) << c.what;
    if (c.actual < 0) continue;
    EXPECT_EQ(urb.actual_length, c.actual) << c.what;
    for (int i = 0; i < c.actual; ++i) EXPECT_EQ(in[i], i < 16 ? 0x10 + i : 0x20 + i - 16) << c.what << ", byte " << i;
  }
}

// CLEAR_HALT and RESET reach the chip as the kernel sends them: the halt's
// CLEAR_FEATURE, and a bus reset after which the setting is put back.
TEST_F(Node, ClearHaltAndResetReachTheChip) {
  ASSERT_EQ(Control(fd_, 0x02, 3, 0, kBulkIn, nullptr, 0), 0);  // SET_FEATURE(ENDPOINT_HALT)
  EXPECT_EQ(Status(0x02, kBulkIn), 1);
  std::uint8_t in[64];
  EXPECT_EQ(Bulk(fd_, kBulkIn, sizeof in, in), EPIPE) << "a halted endpoint stalls";
  unsigned endpoint = kBulkIn;
  ASSERT_EQ(Call(fd_, USBDEVFS_CLEAR_HALT, &endpoint), 0);
  EXPECT_EQ(Status(0x02, kBulkIn), 0) << "CLEAR_HALT cleared the chip's halt";
  ASSERT_EQ(Control(fd_, 0x00, 3, 1, 0, nullptr, 0), 0);  // SET_FEATURE(DEVICE_REMOTE_WAKEUP)
  EXPECT_EQ(Status(0x00, 0), 2);
  ASSERT_EQ(Call(fd_, USBDEVFS_RESET, nullptr), 0);
  EXPECT_EQ(Status(0x00, 0), 0) << "the bus reset reached the chip";
  std::uint8_t alternate = 0xEE;
  EXPECT_EQ(Control(fd_, 0x81, 10, 0, 0, &alternate, 1), 1);  // GET_INTERFACE
  EXPECT_EQ(alternate, 1) << "the setting put back after the reset";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) g_node = argv[1];
  return RUN_ALL_TESTS();
}
