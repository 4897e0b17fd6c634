// A short random run against the emulated node, inside usblab-usb (its
// test build runs under AddressSanitizer): usbdevfs requests and URBs of
// random kinds, lengths, endpoints, flags and pointers (NULL, unmapped,
// read-only, or buffers of this program's own), in random orders, with files
// opened and closed and children that die with URBs in flight. Every request
// must come back, and the node must still answer at the end.
//   usb_face_fuzz NODE [OPERATIONS] [SEED]
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

std::mt19937 g_random;
std::uint8_t* g_unmapped = nullptr;
std::uint8_t* g_readOnly = nullptr;
// Buffers and URBs live as long as the program: the node may write into a
// URB's buffer until it is reaped, and a URB may never be reaped.
std::vector<std::uint8_t> g_pool(1 << 20);
std::vector<usbdevfs_urb> g_urbs(4096);
std::size_t g_nextUrb = 0;

unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(g_random); }

// A pointer of one of the kinds a careless program passes, with room for `length`.
void* Pointer(std::size_t length) {
  switch (Pick(8)) {
    case 0: return nullptr;
    case 1: return g_unmapped;
    case 2: return length <= 4096 ? g_readOnly : g_unmapped;
    default: {
      const std::size_t room = std::min(length, g_pool.size());
      auto* p = g_pool.data() + Pick(static_cast<unsigned>(g_pool.size() - room + 1));
      for (std::size_t i = 0; i < std::min<std::size_t>(room, 16); ++i) p[i] = static_cast<std::uint8_t>(Pick(256));
      return p;
    }
  }
}

int Length() {
  static const int kLengths[] = {0, 1, 7, 8, 9, 16, 63, 64, 65, 128, 4096, 65535, 65536, 1 << 20, -1, 0x7FFFFFFF};
  return kLengths[Pick(sizeof kLengths / sizeof *kLengths)];
}

unsigned char Endpoint() {
  static const unsigned char kEndpoints[] = {0x00, 0x80, 0x81, 0x82, 0x02, 0x84, 0x04, 0x86, 0x06, 0x88, 0x83, 0x8F, 0x7F, 0xFF};
  return kEndpoints[Pick(sizeof kEndpoints / sizeof *kEndpoints)];
}

usbdevfs_urb* RandomUrb() {
  usbdevfs_urb& u = g_urbs[g_nextUrb++ % g_urbs.size()];
  std::memset(&u, 0, sizeof u);
  u.type = static_cast<unsigned char>(Pick(5));  // iso, interrupt, control, bulk, and one more
  u.endpoint = Endpoint();
  u.buffer_length = Pick(4) ? static_cast<int>(Pick(300)) : Length();
  u.buffer = Pointer(u.buffer_length > 0 ? static_cast<std::size_t>(u.buffer_length) : 1);
  u.flags = Pick(4) ? 0 : (Pick(2) ? USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_ZERO_PACKET : Pick(0x10000));
  if (u.type == USBDEVFS_URB_TYPE_CONTROL && u.buffer && u.buffer != g_unmapped && u.buffer != g_readOnly &&
      u.buffer_length >= 8) {
    auto* setup = static_cast<std::uint8_t*>(u.buffer);
    static const std::uint8_t kTypes[] = {0x80, 0x00, 0x01, 0x02, 0x81, 0x82, 0xC0, 0x40};
    static const std::uint8_t kRequests[] = {0, 1, 3, 5, 6, 8, 9, 10, 11, 0xA0};
    setup[0] = kTypes[Pick(sizeof kTypes)];
    setup[1] = kRequests[Pick(sizeof kRequests)];
    if (setup[1] == 0xA0) setup[3] = static_cast<std::uint8_t>(0x10 + Pick(8));  // RAM above the images
    const unsigned wLength = Pick(3) ? std::min<unsigned>(u.buffer_length - 8, 64) : Pick(65536);
    setup[6] = static_cast<std::uint8_t>(wLength);
    setup[7] = static_cast<std::uint8_t>(wLength >> 8);
  }
  return &u;
}

// One request of a random kind on `fd`: its errno, counted.
void Request(int fd, std::map<int, int>& seen) {
  static const unsigned long kSimple[] = {
      USBDEVFS_CONNECTINFO, USBDEVFS_GET_CAPABILITIES, USBDEVFS_CLAIMINTERFACE, USBDEVFS_RELEASEINTERFACE,
      USBDEVFS_SETCONFIGURATION, USBDEVFS_CLEAR_HALT, USBDEVFS_RESETEP, USBDEVFS_GETDRIVER,
      USBDEVFS_IOCTL, USBDEVFS_DISCONNECT_CLAIM, USBDEVFS_DROP_PRIVILEGES, USBDEVFS_GET_SPEED,
      USBDEVFS_RESET, _IO('U', 99), _IOWR('U', 1, int)};
  int result = 0;
  switch (Pick(10)) {
    case 0:
    case 1:
    case 2:
      result = ::ioctl(fd, USBDEVFS_SUBMITURB, Pick(20) ? static_cast<void*>(RandomUrb()) : Pointer(64));
      break;
    case 3:
      result = ::ioctl(fd, USBDEVFS_DISCARDURB, &g_urbs[Pick(static_cast<unsigned>(g_urbs.size()))]);
      break;
    case 4: {
      void* reaped = nullptr;
      result = ::ioctl(fd, USBDEVFS_REAPURBNDELAY, Pick(10) ? &reaped : Pointer(8));
      break;
    }
    case 5: {
      usbdevfs_ctrltransfer t{static_cast<std::uint8_t>(Pick(2) ? 0xC0 : 0x80), static_cast<std::uint8_t>(Pick(2) ? 0xA0 : 6),
                              static_cast<std::uint16_t>(Pick(2) ? 0x1000 : 0x0100), 0,
                              static_cast<std::uint16_t>(Pick(3) ? Pick(65) : Pick(65536)), 100, nullptr};
      t.data = Pointer(t.wLength);
      result = ::ioctl(fd, USBDEVFS_CONTROL, Pick(10) ? static_cast<void*>(&t) : Pointer(sizeof t));
      break;
    }
    case 6: {
      const int length = Length();
      usbdevfs_bulktransfer b{Endpoint(), static_cast<unsigned>(length), 100,
                              Pointer(length > 0 ? static_cast<std::size_t>(length) : 1)};
      if (b.ep & 0x80 && Pick(2)) b.len = Pick(129);  // reads that may be answered
      result = ::ioctl(fd, USBDEVFS_BULK, &b);
      break;
    }
    case 7: {
      usbdevfs_setinterface s{Pick(3), Pick(4)};
      result = ::ioctl(fd, USBDEVFS_SETINTERFACE, Pick(10) ? static_cast<void*>(&s) : Pointer(8));
      break;
    }
    default: {
      unsigned value = Pick(2) ? Endpoint() : Pick(40);
      result = ::ioctl(fd, kSimple[Pick(sizeof kSimple / sizeof *kSimple)], Pick(4) ? static_cast<void*>(&value) : Pointer(4));
      break;
    }
  }
  ++seen[result < 0 ? errno : 0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: usb_face_fuzz NODE [OPERATIONS] [SEED]\n");
    return 2;
  }
  const char* node = argv[1];
  const long operations = argc > 2 ? std::atol(argv[2]) : 20000;
  g_random.seed(argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 20261217u);
  ::alarm(600);  // a request that never comes back ends the run
  g_unmapped = static_cast<std::uint8_t*>(::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ::munmap(g_unmapped, 4096);
  g_readOnly = static_cast<std::uint8_t*>(::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  std::map<int, int> seen;
  int fd = ::open(node, O_RDWR);
  for (long i = 0; i < operations && fd >= 0; ++i) {
    const unsigned what = Pick(1000);
    if (what == 0) {  // a child that dies with URBs in flight
      const pid_t child = ::fork();
      if (child == 0) {
        for (int k = 0; k < 20; ++k) Request(fd, seen);
        if (Pick(2)) ::kill(::getpid(), SIGKILL);
        ::_exit(0);
      }
      ::waitpid(child, nullptr, 0);
    } else if (what < 4) {  // the file closed with whatever it had, another opened
      ::close(fd);
      fd = ::open(node, O_RDWR);
    } else {
      Request(fd, seen);
    }
  }
  if (fd < 0) {
    std::fprintf(stderr, "usb_face_fuzz: %s: %s\n", node, std::strerror(errno));
    return 1;
  }
  std::printf("%ld requests; errno (count):", operations);
  for (const auto& [e, n] : seen) std::printf(" %s (%d)", e ? strerrorname_np(e) : "0", n);
  std::printf("\n");
  // The node still answers a new file at once.
  ::close(fd);
  fd = ::open(node, O_RDWR);
  std::uint8_t d[18] = {};
  usbdevfs_ctrltransfer t{0x80, 6, 0x0100, 0, 18, 1000, d};
  const int n = ::ioctl(fd, USBDEVFS_CONTROL, &t);
  std::printf("device descriptor afterwards: %d bytes\n", n);
  return n == 18 && d[1] == 1 ? 0 : 1;
}
