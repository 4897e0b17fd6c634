#include "platform/usb_face.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/usb_ch9.h"

namespace usblab {
namespace {

constexpr const char* kHubPath = "/sys/devices/usb1";
constexpr const char* kSysPath = "/sys/devices/usb1/1-1";

// usbfs's own limits: the memory one open file's transfers may hold (the
// kernel's usbfs_memory_mb default), the largest synchronous control data
// stage (a page), and the URB flags it knows.
constexpr std::size_t kMaxTransferMemory = 16u << 20;
constexpr std::size_t kMaxSyncControl = 4096;
constexpr unsigned kKnownFlags = USBDEVFS_URB_SHORT_NOT_OK | USBDEVFS_URB_ISO_ASAP |
                                 USBDEVFS_URB_BULK_CONTINUATION | USBDEVFS_URB_NO_FSBR |
                                 USBDEVFS_URB_ZERO_PACKET | USBDEVFS_URB_NO_INTERRUPT;
// The most one call to the port moves of a transfer whose packets are the
// port's own 64 bytes.
constexpr std::size_t kPortChunk = 16384;

// A program's memory, reached as the kernel's copy_from_user and
// copy_to_user do: an address that is not mapped (or not writable) gives
// EFAULT, and the program never notices the look.
class ClientMemory {
 public:
  explicit ClientMemory(pid_t pid) : pid_(pid) {}
  int Read(gulong address, void* to, std::size_t length) const { return Move(address, to, length, false); }
  int Write(gulong address, const void* from, std::size_t length) const {
    return Move(address, const_cast<void*>(from), length, true);
  }

 private:
  int Move(gulong address, void* local, std::size_t length, bool write) const {
    if (length == 0) return 0;
    if (address == 0 || pid_ <= 0) return EFAULT;
    const iovec here{local, length};
    const iovec there{reinterpret_cast<void*>(address), length};
    const ssize_t n = write ? ::process_vm_writev(pid_, &here, 1, &there, 1, 0)
                            : ::process_vm_readv(pid_, &here, 1, &there, 1, 0);
    if (n == static_cast<ssize_t>(length)) return 0;
    if (n < 0 && errno == EPERM) return EPERM;
    return EFAULT;
  }
  pid_t pid_;
};

// One URB as the program submitted it, and how far it has come.
struct Urb {
  gulong address = 0;  // the program's struct usbdevfs_urb
  std::vector<std::uint8_t> data;  // the data stage (IN: what came so far)
  std::uint16_t maxPacket = 64;
  std::size_t moved = 0;
  bool tried = false, finished = false, zeroSent = false, discarded = false;
  int status = 0;
  usbdevfs_urb head{};  // its fields as submitted (last: its iso frames would follow it)
  bool In() const { return head.endpoint & 0x80; }
};
using UrbHandle = std::shared_ptr<Urb>;

// One open file of the node: its URBs, its claimed interfaces, its process.
struct OpenFile {
  pid_t pid = 0;
  int socket = -1;  // this end of its connection to umockdev
  ino_t inode = 0;  // the socket's: a number closed and used again is another socket
  std::deque<UrbHandle> inFlight, completed;
  std::size_t memory = 0;  // bytes its URBs hold
  std::uint32_t claimed = 0;
  UMockdevIoctlClient* waitingReap = nullptr;  // a blocking REAPURB, completed later
  gulong reapTo = 0;
  ClientMemory Memory() const { return ClientMemory(pid); }
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// A value for umockdev's device text (its "A:" lines are unescaped as C strings).
std::string Escaped(const std::string& text) {
  std::string out;
  char octal[5];
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Format(const char* format, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// An endpoint's sysfs folder (ep_XX), as the kernel writes it.
std::string EndpointLines(const ch9::Endpoint& e) {
  static const char* const kTypes[] = {"Control", "Isoc", "Bulk", "Interrupt"};
  const unsigned micros = e.Type() == ch9::kInterrupt ? e.interval * 1000u
                          : e.Type() == ch9::kIsochronous && e.interval ? (1u << (e.interval - 1)) * 1000u
                                                                       : 0u;
  const std::string ep = "A: ep_" + Format("%02x", e.address) + "/";
  return ep + "bLength=07\\n\n" + ep + "bDescriptorType=05\\n\n" + ep + "bEndpointAddress=" +
         Format("%02x", e.address) + "\\n\n" + ep + "bmAttributes=" + Format("%02x", e.attributes) +
         "\\n\n" + ep + "wMaxPacketSize=" + Format("%04x", e.maxPacket) + "\\n\n" + ep + "bInterval=" +
         Format("%02x", e.interval) + "\\n\n" + ep + "direction=" +
         ((e.address & 0x80) ? "in" : "out") + "\\n\n" + ep + "type=" + kTypes[e.Type()] + "\\n\n" + ep +
         "interval=" + Format("%ums", micros / 1000) + "\\n\n";
}

std::string InterfaceLines(const ch9::Interface& i) {
  std::string lines = "A: bInterfaceNumber=" + Format("%02x", i.number) + "\\n\nA: bAlternateSetting=" +
                      Format("%2u", i.alternate) + "\\n\nA: bNumEndpoints=" +
                      Format("%02x", static_cast<unsigned>(i.endpoints.size())) +
                      "\\n\nA: bInterfaceClass=" + Format("%02x", i.interfaceClass) +
                      "\\n\nA: bInterfaceSubClass=" + Format("%02x", i.subClass) +
                      "\\n\nA: bInterfaceProtocol=" + Format("%02x", i.protocol) + "\\n\n";
  for (const auto& e : i.endpoints) lines += EndpointLines(e);
  return lines;
}

// The emulated world of this process and its children: one for the process's
// lifetime, since the children find it through the environment it sets. Its
// root hub is added with it.
UMockdevTestbed* Testbed() {
  static UMockdevTestbed* testbed = [] {
    UMockdevTestbed* t = umockdev_testbed_new();
    const ch9::Interface hub{0, 0, 9, 0, 0, 0, {{0x81, ch9::kInterrupt, 2, 12}}};
    const std::string root =
        "P: /devices/usb1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\nE: DEVNUM=001\n"
        "A: busnum=1\\n\nA: devnum=1\\n\nA: speed=12\\n\nA: maxchild=1\\n\nA: version= 1.10\\n\n"
        "A: bDeviceClass=09\\n\nA: bDeviceSubClass=00\\n\nA: bDeviceProtocol=00\\n\n"
        "A: bMaxPacketSize0=64\\n\nA: bNumConfigurations=1\\n\nA: idVendor=1d6b\\n\n"
        "A: idProduct=0001\\n\nA: bcdDevice=0601\\n\nA: manufacturer=usblab\\n\n"
        "A: product=usblab emulated root hub\\n\nA: serial=usblab\\n\nA: bNumInterfaces= 1\\n\n"
        "A: bConfigurationValue=1\\n\nA: bmAttributes=e0\\n\nA: bMaxPower=0mA\\n\n"
        "A: authorized=1\\n\nA: removable=unknown\\n\nA: configuration=\\n\nA: rx_lanes=1\\n\n"
        "A: tx_lanes=1\\n\n\n"
        "P: /devices/usb1/1-0:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n" +
        InterfaceLines(hub);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(t, root.c_str(), &error)) {
      std::fprintf(stderr, "usblab: emulated USB root hub: %s\n", error ? error->message : "cannot add it");
      g_clear_error(&error);
    }
    return t;
  }();
  return testbed;
}

}  // namespace

struct UsbFace::Impl {
  std::shared_ptr<UsbPort> port;
  int devnum = 2;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  std::string socketPath;  // umockdev's socket for the node
  bool plugged = false;
  ch9::Configuration configuration;
  std::vector<std::string> interfacePaths;  // the sysfs entries of its interfaces
  std::uint8_t configurationValue = 0;  // as the host set it

  // `bus` is held across each use of the port (the one resource the threads
  // share); `state` over the open files and their URBs, never across a call to
  // the port. `bus` first where both are taken.
  std::mutex bus;
  mutable std::mutex state;
  bool unplugged = false;
  std::function<void()> gone;
  std::map<UMockdevIoctlClient*, std::shared_ptr<OpenFile>> files;
  int controlTransfers = 0, bulkTransfers = 0, discards = 0;

  std::string Node() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
    return node;
  }

  // umockdev's callbacks reach the face through its Life, which outlives it:
  // each runs holding the Life's lock, and finds no face once it has gone (a
  // handler disconnected in one thread may still be called in another).
  struct Life {
    std::mutex mutex;
    Impl* face = nullptr;
  };
  Life* life = nullptr;

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* l = static_cast<Life*>(data);
    std::lock_guard lock(l->mutex);
    if (!l->face) {
      Complete(client, ENODEV);
      return TRUE;
    }
    return l->face->Handle(client);
  }
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* l = static_cast<Life*>(data);
    std::lock_guard lock(l->mutex);
    if (l->face) l->face->Opened(client);
  }
  // umockdev tells of a closed connection only by the client's "connected" property.
  static void OnConnectedChanged(GObject* client, GParamSpec*, gpointer data) {
    auto* l = static_cast<Life*>(data);
    auto* c = reinterpret_cast<UMockdevIoctlClient*>(client);
    std::lock_guard lock(l->mutex);
    if (l->face && !umockdev_ioctl_client_get_connected(c)) l->face->Closed(c);
  }

  static void Complete(UMockdevIoctlClient* client, int error, long result = 0) {
    umockdev_ioctl_client_complete(client, error ? -1 : result, error);
  }

  // ---- open files ----------------------------------------------------------

  // A program opened the node: umockdev has just accepted its connection, so
  // the one socket of ours on the node's path that no open file holds yet is
  // its, and the socket's peer is its process.
  void Opened(UMockdevIoctlClient* client) {
    auto file = std::make_shared<OpenFile>();
    std::lock_guard lock(state);
    std::set<std::pair<int, ino_t>> known;
    for (const auto& [c, f] : files) known.emplace(f->socket, f->inode);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      const int fd = std::atoi(entry.path().filename().c_str());
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || known.count({fd, st.st_ino})) continue;
      sockaddr_un address{};
      socklen_t length = sizeof address;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
          address.sun_family != AF_UNIX || socketPath != address.sun_path)
        continue;
      int listening = 1;
      socklen_t size = sizeof listening;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) continue;
      ucred peer{};
      size = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) continue;
      file->socket = fd;
      file->inode = st.st_ino;
      file->pid = peer.pid;
      break;
    }
    if (file->pid <= 0)
      std::fprintf(stderr, "usblab: cannot tell which program opened %s; its requests fail (EFAULT)\n",
                   Node().c_str());
    // Held until it is closed, so that the key is never another client's.
    files[static_cast<UMockdevIoctlClient*>(g_object_ref(client))] = std::move(file);
    g_signal_connect(client, "notify::connected", G_CALLBACK(OnConnectedChanged), life);
  }

  // The file was closed (or its program ended): its URBs are discarded and
  // its interfaces released, as the kernel does.
  void Closed(UMockdevIoctlClient* client) {
    std::lock_guard b(bus);  // no try of its URBs is under way
    std::lock_guard lock(state);
    Forget(client);
  }

  // Drops an open file with its URBs (both locks held).
  void Forget(UMockdevIoctlClient* client) {
    const auto it = files.find(client);
    if (it == files.end()) return;
    for (auto& urb : it->second->inFlight) urb->finished = urb->discarded = true;
    if (it->second->waitingReap) g_object_unref(std::exchange(it->second->waitingReap, nullptr));
    files.erase(it);
    g_signal_handlers_disconnect_by_data(client, life);
    g_object_unref(client);
  }

  // Whether the program still holds `file` open: umockdev hears of a close
  // only a moment later, but the close has hung up the file's connection.
  static bool StillOpen(const OpenFile& file) {
    struct stat st {};
    if (file.socket < 0 || ::fstat(file.socket, &st) != 0 || st.st_ino != file.inode) return false;
    pollfd p{file.socket, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
  }

  std::shared_ptr<OpenFile> FileOf(UMockdevIoctlClient* client) {
    std::lock_guard lock(state);
    const auto it = files.find(client);
    return it == files.end() ? nullptr : it->second;
  }

  // ---- the bus -------------------------------------------------------------

  // The board went from its port: every transfer in flight ends with ENODEV.
  void Gone() {
    std::function<void()> tell;
    {
      std::lock_guard lock(state);
      if (unplugged) return;
      unplugged = true;
      for (auto& [client, file] : files) {
        for (auto& urb : file->inFlight) {
          urb->status = -ENODEV;
          urb->finished = true;
          file->completed.push_back(urb);
        }
        file->inFlight.clear();
        WakeReaper(*file);
      }
      tell = gone;
    }
    if (tell) tell();
  }

  // One control transfer (the bus held): 0 or an errno, `moved` the data stage.
  int Control(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) {
    port->RequestBegins();
    const DWORD e = port->Control(setup, data, moved);
    if (e == ERROR_DEV_NOT_EXIST) Gone();
    return ch9::Errno(e);
  }

  int ControlNow(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) {
    std::lock_guard b(bus);
    return Control(setup, data, moved);
  }

  // Moves what the endpoint takes or gives now (the bus held): packets of
  // wMaxPacketSize until the length, a short packet, a time-out (the URB
  // stays in flight), or an error. `wait`: the first try, which lets board
  // time pass for the firmware; later tries look once.
  void Try(Urb& urb, bool wait) {
    if (urb.finished) return;
    if (wait || !urb.tried) port->RequestBegins();
    urb.tried = true;
    const std::size_t length = urb.data.size();
    const bool whole = urb.maxPacket == 64;  // the port's own packets: many at a time
    do {
      const std::size_t left = length - urb.moved;
      const std::size_t ask = whole ? std::min(left, kPortChunk) : std::min<std::size_t>(left, urb.maxPacket);
      const bool zero = ask == 0;
      if (zero && length > 0 && (urb.In() || urb.zeroSent || !(urb.head.flags & USBDEVFS_URB_ZERO_PACKET) ||
                                 length % urb.maxPacket != 0)) {
        return Finish(urb, 0);
      }
      std::uint8_t* at = urb.data.data() + urb.moved;
      DWORD got = 0;
      const DWORD e = wait ? port->Bulk(urb.head.endpoint, zero ? nullptr : at, static_cast<DWORD>(ask), got)
                           : port->BulkPoll(urb.head.endpoint, zero ? nullptr : at, static_cast<DWORD>(ask), got);
      urb.moved += std::min<std::size_t>(got, ask);
      if (e == ERROR_SEM_TIMEOUT) return;  // the endpoint is not armed: later
      if (e == ERROR_DEV_NOT_EXIST) Gone();
      if (e != ERROR_SUCCESS) return Finish(urb, -ch9::Errno(e));
      if (zero) {
        urb.zeroSent = true;
        return Finish(urb, 0);
      }
      if (urb.In() && got < ask) {  // a short packet ends the transfer
        return Finish(urb, (urb.head.flags & USBDEVFS_URB_SHORT_NOT_OK) ? -EREMOTEIO : 0);
      }
    } while (true);
  }

  static void Finish(Urb& urb, int status) {
    urb.status = status;
    urb.finished = true;
  }

  // The endpoint the current setting of an interface has at `address`, or nothing.
  std::optional<ch9::Endpoint> EndpointOf(std::uint8_t address) const {
    return configuration.EndpointOf(0, port->AlternateSetting(), address);
  }

  // ---- requests --------------------------------------------------------------

  gboolean Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    gulong value = 0;
    std::memcpy(&value, arg->data, std::min<std::size_t>(sizeof value, arg->data_len));
    const std::shared_ptr<OpenFile> file = FileOf(client);
    if (!file) {
      Complete(client, ENODEV);
      return TRUE;
    }
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
      Reap(client, *file, value, request == USBDEVFS_REAPURB);
      return TRUE;
    }
    {
      std::lock_guard lock(state);
      if (unplugged) {
        Complete(client, ENODEV);
        return TRUE;
      }
    }
    const ClientMemory memory = file->Memory();
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        Complete(client, memory.Write(value, &caps, sizeof caps));
        return TRUE;
      }
      case USBDEVFS_CONNECTINFO: {
        usbdevfs_connectinfo info{};
        info.devnum = static_cast<unsigned>(devnum);
        info.slow = 0;  // full speed
        Complete(client, memory.Write(value, &info, sizeof info));
        return TRUE;
      }
      case USBDEVFS_GET_SPEED:
        Complete(client, 0, USB_SPEED_FULL);
        return TRUE;
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:
        Claim(client, *file, request, value);
        return TRUE;
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
        ClearHalt(client, *file, request == USBDEVFS_CLEAR_HALT, value);
        return TRUE;
      case USBDEVFS_RESET:
        Complete(client, Reset());
        return TRUE;
      case USBDEVFS_GETDRIVER: {
        usbdevfs_getdriver d;
        const int e = memory.Read(value, &d, sizeof d);
        Complete(client, e ? e : ENODATA);  // no kernel driver is bound to the board
        return TRUE;
      }
      case USBDEVFS_IOCTL: {  // a kernel driver's own requests: detach, attach
        usbdevfs_ioctl d;
        const int e = memory.Read(value, &d, sizeof d);
        Complete(client, e ? e : ENODATA);
        return TRUE;
      }
      case USBDEVFS_DROP_PRIVILEGES: {
        std::uint32_t mask = 0;
        Complete(client, memory.Read(value, &mask, sizeof mask));
        return TRUE;
      }
      case USBDEVFS_SETCONFIGURATION:
        SetConfiguration(client, memory, value);
        return TRUE;
      case USBDEVFS_SETINTERFACE:
        SetInterface(client, *file, value);
        return TRUE;
      case USBDEVFS_CONTROL:
        SyncControl(client, memory, value);
        return TRUE;
      case USBDEVFS_BULK:
        SyncBulk(client, memory, value);
        return TRUE;
      case USBDEVFS_SUBMITURB:
        Submit(client, file, value);
        return TRUE;
      case USBDEVFS_DISCARDURB:
        Discard(client, *file, value);
        return TRUE;
      default:
        Complete(client, ENOTTY);
        return TRUE;
    }
  }

  // Whether `interface` may be used by `file`: claimed by it, or free (then
  // claimed for it, as the kernel claims on first use).
  int UseInterface(OpenFile& file, unsigned interface) {
    std::lock_guard lock(state);
    if (interface >= 32) return EINVAL;
    if (file.claimed & (1u << interface)) return 0;
    for (const auto& [c, other] : files)
      if (other.get() != &file && (other->claimed & (1u << interface)) && StillOpen(*other)) return EBUSY;
    bool exists = false;
    for (const auto& s : configuration.settings) exists |= s.number == interface;
    if (!exists) return ENOENT;
    file.claimed |= 1u << interface;
    return 0;
  }

  void Claim(UMockdevIoctlClient* client, OpenFile& file, gulong request, gulong at) {
    unsigned interface = 0;
    if (const int e = file.Memory().Read(at, &interface, sizeof interface)) return Complete(client, e);
    if (request != USBDEVFS_RELEASEINTERFACE) return Complete(client, UseInterface(file, interface));
    std::lock_guard lock(state);
    if (interface >= 32 || !(file.claimed & (1u << interface))) return Complete(client, EINVAL);
    file.claimed &= ~(1u << interface);
    Complete(client, 0);
  }

  void SetConfiguration(UMockdevIoctlClient* client, const ClientMemory& memory, gulong at) {
    int wanted = 0;
    if (const int e = memory.Read(at, &wanted, sizeof wanted)) return Complete(client, e);
    if (wanted == -1) wanted = 0;  // unconfigured
    if (wanted != 0 && wanted != configuration.value) return Complete(client, EINVAL);
    DWORD moved = 0;
    const int e = ControlNow({0x00, ch9::kSetConfiguration, static_cast<std::uint16_t>(wanted), 0, 0}, nullptr, moved);
    if (!e) configurationValue = static_cast<std::uint8_t>(wanted);
    Complete(client, e);
  }

  void SetInterface(UMockdevIoctlClient* client, OpenFile& file, gulong at) {
    usbdevfs_setinterface s{};
    if (const int e = file.Memory().Read(at, &s, sizeof s)) return Complete(client, e);
    if (const int e = UseInterface(file, s.interface)) return Complete(client, e);
    if (s.altsetting > 255 || !configuration.Setting(static_cast<std::uint8_t>(s.interface),
                                                     static_cast<std::uint8_t>(s.altsetting)))
      return Complete(client, EINVAL);
    DWORD moved = 0;
    const int e = ControlNow({ch9::kToInterface, ch9::kSetInterface, static_cast<std::uint16_t>(s.altsetting),
                              static_cast<std::uint16_t>(s.interface), 0},
                             nullptr, moved);
    Complete(client, e == EPIPE ? EINVAL : e);
  }

  // CLEAR_HALT sends CLEAR_FEATURE(ENDPOINT_HALT) to the endpoint; RESETEP
  // only resets the host's data toggle, which travels nowhere.
  void ClearHalt(UMockdevIoctlClient* client, OpenFile& file, bool clear, gulong at) {
    unsigned endpoint = 0;
    if (const int e = file.Memory().Read(at, &endpoint, sizeof endpoint)) return Complete(client, e);
    if (endpoint & ~0x8Fu) return Complete(client, EINVAL);
    if (!EndpointOf(static_cast<std::uint8_t>(endpoint))) return Complete(client, ENOENT);
    if (const int e = UseInterface(file, 0)) return Complete(client, e);
    if (!clear) return Complete(client, 0);
    DWORD moved = 0;
    Complete(client, ControlNow({ch9::kToEndpoint, ch9::kClearFeature, ch9::kEndpointHalt,
                                 static_cast<std::uint16_t>(endpoint), 0},
                                nullptr, moved));
  }

  // A port reset, then the configuration and interface setting put back, as
  // usb_reset_device does.
  int Reset() {
    std::lock_guard b(bus);
    const std::uint8_t alternate = port->AlternateSetting();
    const DWORD e = port->BusReset();
    if (e == ERROR_DEV_NOT_EXIST) Gone();
    if (e && e != ERROR_NOT_SUPPORTED) return ch9::Errno(e);
    DWORD moved = 0;
    if (int c = Control({0x00, ch9::kSetConfiguration, configurationValue, 0, 0}, nullptr, moved)) return c;
    if (alternate != 0)
      return Control({ch9::kToInterface, ch9::kSetInterface, alternate, 0, 0}, nullptr, moved);
    return 0;
  }

  void SyncControl(UMockdevIoctlClient* client, const ClientMemory& memory, gulong at) {
    usbdevfs_ctrltransfer t{};
    if (const int e = memory.Read(at, &t, sizeof t)) return Complete(client, e);
    if (t.wLength > kMaxSyncControl) return Complete(client, EINVAL);
    const UsbSetup setup{t.bRequestType, t.bRequest, t.wValue, t.wIndex, t.wLength};
    const auto data = reinterpret_cast<gulong>(t.data);
    std::vector<std::uint8_t> bytes(t.wLength);
    if (!setup.In())
      if (const int e = memory.Read(data, bytes.data(), bytes.size())) return Complete(client, e);
    {
      std::lock_guard lock(state);
      ++controlTransfers;
    }
    DWORD moved = 0;
    const int e = ControlNow(setup, bytes.empty() ? nullptr : bytes.data(), moved);
    moved = std::min<DWORD>(moved, t.wLength);
    if (!e && setup.In())
      if (const int w = memory.Write(data, bytes.data(), moved)) return Complete(client, w);
    Complete(client, e, static_cast<long>(moved));
  }

  // The checks the kernel makes of a bulk or interrupt transfer: 0, or the errno.
  // `urb`: a URB, which names an endpoint of the current setting or none; a
  // synchronous BULK may name one of another setting (EINVAL, not ENOENT).
  int CheckBulk(std::uint8_t endpoint, bool interruptOnly, long long length, std::uint16_t& maxPacket,
                bool urb) const {
    if (length < 0 || length >= INT_MAX - 1024) return EINVAL;
    if (endpoint & 0x70) return EINVAL;
    bool anywhere = false;
    for (const auto& s : configuration.settings)
      for (const auto& e : s.endpoints) anywhere |= e.address == endpoint;
    const auto e = EndpointOf(endpoint);
    if (!anywhere || (!e && urb)) return ENOENT;
    if (!e) return EINVAL;
    if (e->Type() != ch9::kBulk && e->Type() != ch9::kInterrupt) return EINVAL;
    if (interruptOnly && e->Type() != ch9::kInterrupt) return EINVAL;
    if (e->maxPacket == 0) return EINVAL;
    if (static_cast<unsigned long long>(length) > kMaxTransferMemory) return ENOMEM;
    maxPacket = std::min<std::uint16_t>(e->maxPacket, 64);
    return 0;
  }

  void SyncBulk(UMockdevIoctlClient* client, const ClientMemory& memory, gulong at) {
    usbdevfs_bulktransfer t{};
    if (const int e = memory.Read(at, &t, sizeof t)) return Complete(client, e);
    Urb urb;
    urb.head.endpoint = static_cast<unsigned char>(t.ep);
    if (t.ep > 0xFF) return Complete(client, EINVAL);
    if (const int e = CheckBulk(urb.head.endpoint, false, t.len, urb.maxPacket, false)) return Complete(client, e);
    const auto data = reinterpret_cast<gulong>(t.data);
    urb.data.resize(t.len);
    if (!urb.In())
      if (const int e = memory.Read(data, urb.data.data(), urb.data.size())) return Complete(client, e);
    {
      std::lock_guard lock(state);
      ++bulkTransfers;
    }
    {
      std::lock_guard b(bus);
      Try(urb, true);
    }
    if (!urb.finished) return Complete(client, ETIMEDOUT);
    if (urb.In() && urb.moved)
      if (const int w = memory.Write(data, urb.data.data(), urb.moved)) return Complete(client, w);
    Complete(client, -urb.status, static_cast<long>(urb.moved));
  }

  void Submit(UMockdevIoctlClient* client, const std::shared_ptr<OpenFile>& file, gulong at) {
    const ClientMemory memory = file->Memory();
    auto urb = std::make_shared<Urb>();
    urb->address = at;
    usbdevfs_urb& u = urb->head;
    if (const int e = memory.Read(at, &u, sizeof u)) return Complete(client, e);
    if ((u.flags & ~kKnownFlags) || u.buffer_length < 0 || (u.buffer_length > 0 && !u.buffer))
      return Complete(client, EINVAL);
    const auto buffer = reinterpret_cast<gulong>(u.buffer);
    if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
      if (u.endpoint & 0x7F) return Complete(client, ENOENT);
      if (u.buffer_length < 8) return Complete(client, EINVAL);
      std::uint8_t raw[8];
      if (const int e = memory.Read(buffer, raw, sizeof raw)) return Complete(client, e);
      const UsbSetup setup = UsbSetup::From(raw);
      if (u.buffer_length < 8 + setup.length) return Complete(client, EINVAL);
      urb->data.resize(setup.length);
      if (!setup.In())
        if (const int e = memory.Read(buffer + 8, urb->data.data(), urb->data.size())) return Complete(client, e);
      {
        std::lock_guard lock(state);
        ++controlTransfers;
      }
      DWORD moved = 0;
      const int e = ControlNow(setup, urb->data.empty() ? nullptr : urb->data.data(), moved);
      urb->moved = std::min<std::size_t>(moved, setup.length);
      Finish(*urb, -e);
      urb->head.endpoint = setup.In() ? 0x80 : 0x00;  // where the data goes back at reaping
      Queue(file, urb, true);
      return Complete(client, 0);
    }
    if (u.type != USBDEVFS_URB_TYPE_BULK && u.type != USBDEVFS_URB_TYPE_INTERRUPT)
      return Complete(client, EINVAL);  // isochronous
    if (const int e = CheckBulk(u.endpoint, u.type == USBDEVFS_URB_TYPE_INTERRUPT, u.buffer_length, urb->maxPacket,
                                true))
      return Complete(client, e);
    if (const int e = UseInterface(*file, 0)) return Complete(client, e);
    urb->data.resize(static_cast<std::size_t>(u.buffer_length));
    if (!urb->In())
      if (const int e = memory.Read(buffer, urb->data.data(), urb->data.size())) return Complete(client, e);
    {
      std::lock_guard lock(state);
      if (file->memory + urb->data.size() > kMaxTransferMemory) return Complete(client, ENOMEM);
      file->memory += urb->data.size();
      ++bulkTransfers;
    }
    Queue(file, urb, false);
    Complete(client, 0);
    // The first of its endpoint's URBs goes on the bus at once.
    std::lock_guard b(bus);
    if (IsHead(*file, urb)) Try(*urb, true);
    Settle(*file, urb);
  }

  void Queue(const std::shared_ptr<OpenFile>& file, const UrbHandle& urb, bool done) {
    std::lock_guard lock(state);
    (done ? file->completed : file->inFlight).push_back(urb);
    if (done) WakeReaper(*file);
  }

  // Whether `urb` is the oldest in flight on its endpoint in `file`.
  bool IsHead(const OpenFile& file, const UrbHandle& urb) {
    std::lock_guard lock(state);
    for (const auto& u : file.inFlight)
      if (u->head.endpoint == urb->head.endpoint) return u == urb;
    return false;
  }

  // Moves `urb` to the completed list of `file` once it has finished.
  void Settle(OpenFile& file, const UrbHandle& urb) {
    if (!urb->finished) return;
    std::lock_guard lock(state);
    const auto it = std::find(file.inFlight.begin(), file.inFlight.end(), urb);
    if (it == file.inFlight.end()) return;  // discarded meanwhile, or its file closed
    file.memory -= std::min(file.memory, urb->data.size());
    file.completed.push_back(urb);
    file.inFlight.erase(it);
    WakeReaper(file);
  }

  // A blocking REAPURB waiting in `file` gets the oldest completed URB (the state held).
  void WakeReaper(OpenFile& file) {
    if (!file.waitingReap || file.completed.empty()) return;
    UMockdevIoctlClient* client = file.waitingReap;
    file.waitingReap = nullptr;
    HandOut(client, file, file.reapTo);
    g_object_unref(client);
  }

  void Reap(UMockdevIoctlClient* client, OpenFile& file, gulong to, bool blocking) {
    std::lock_guard lock(state);
    if (file.completed.empty()) {
      if (blocking && !unplugged && !file.inFlight.empty() && !file.waitingReap) {
        file.waitingReap = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
        file.reapTo = to;
        return;
      }
      return Complete(client, unplugged ? ENODEV : EAGAIN);
    }
    HandOut(client, file, to);
  }

  // Gives the program its oldest completed URB: the data that came in, the
  // status and length in its struct, the struct's address at `to` (the state held).
  void HandOut(UMockdevIoctlClient* client, OpenFile& file, gulong to) {
    const UrbHandle urb = file.completed.front();
    file.completed.pop_front();
    const ClientMemory memory = file.Memory();
    const usbdevfs_urb& u = urb->head;
    auto buffer = reinterpret_cast<gulong>(u.buffer);
    if (u.type == USBDEVFS_URB_TYPE_CONTROL) buffer += 8;
    int e = 0;
    if (urb->In() && urb->moved) e = memory.Write(buffer, urb->data.data(), urb->moved);
    const int status = urb->discarded ? -ENOENT : urb->status;
    const int actual = static_cast<int>(urb->moved);
    const int errors = 0;
    if (!e) e = memory.Write(urb->address + offsetof(usbdevfs_urb, status), &status, sizeof status);
    if (!e) e = memory.Write(urb->address + offsetof(usbdevfs_urb, actual_length), &actual, sizeof actual);
    if (!e) e = memory.Write(urb->address + offsetof(usbdevfs_urb, error_count), &errors, sizeof errors);
    const auto address = static_cast<std::uintptr_t>(urb->address);
    if (!e) e = memory.Write(to, &address, sizeof address);
    Complete(client, e);
  }

  void Discard(UMockdevIoctlClient* client, OpenFile& file, gulong address) {
    std::lock_guard b(bus);  // no try of it is under way
    std::lock_guard lock(state);
    const auto it = std::find_if(file.inFlight.begin(), file.inFlight.end(),
                                 [&](const UrbHandle& u) { return u->address == address; });
    if (it == file.inFlight.end()) return Complete(client, EINVAL);  // not in flight (any more)
    ++discards;
    (*it)->discarded = (*it)->finished = true;
    file.memory -= std::min(file.memory, (*it)->data.size());
    file.completed.push_back(*it);
    file.inFlight.erase(it);
    Complete(client, 0);
  }

  // Tries the oldest transfer in flight on each endpoint of each open file again.
  void Retry() {
    std::vector<std::pair<std::shared_ptr<OpenFile>, UrbHandle>> heads;
    {
      std::lock_guard lock(state);
      for (const auto& [client, file] : files) {
        std::set<unsigned char> seen;
        for (const auto& urb : file->inFlight)
          if (seen.insert(urb->head.endpoint).second) heads.emplace_back(file, urb);
      }
    }
    if (heads.empty()) return;
    std::lock_guard b(bus);
    for (auto& [file, urb] : heads) {
      Try(*urb, false);
      Settle(*file, urb);
    }
    // A program blocked in a reap, or killed in one, is not heard closing by
    // umockdev: its hung-up connection tells.
    std::lock_guard lock(state);
    std::vector<UMockdevIoctlClient*> closed;
    for (const auto& [client, file] : files)
      if (!file->inFlight.empty() && !StillOpen(*file)) closed.push_back(client);
    for (UMockdevIoctlClient* client : closed) Forget(client);
  }

  bool Pending() const {
    std::lock_guard lock(state);
    for (const auto& [client, file] : files)
      if (!file->inFlight.empty()) return true;
    return false;
  }

  // ---- plug-in ---------------------------------------------------------------

  // A string descriptor in the device's first language, as UTF-8; empty if it has none.
  std::string StringOf(std::uint8_t index, std::uint16_t language) {
    if (index == 0) return {};
    std::uint8_t bytes[255] = {};
    DWORD moved = 0;
    if (port->Control({ch9::kDirIn, ch9::kGetDescriptor, static_cast<std::uint16_t>(ch9::kStringDescriptor << 8 | index),
                       language, sizeof bytes},
                      bytes, moved) ||
        moved < 2 || bytes[1] != ch9::kStringDescriptor)
      return {};
    std::string text;
    const std::size_t end = std::min<std::size_t>({moved, bytes[0], sizeof bytes});
    for (std::size_t at = 2; at + 1 < end; at += 2) {
      const unsigned c = bytes[at] | bytes[at + 1] << 8;
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | c >> 6), text += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | c >> 12), text += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return text;
  }

  // The device's descriptors as the board gives them (device, then
  // configuration), its strings, and its sysfs entries as the kernel writes them.
  bool Enumerate(std::string& sysfs) {
    std::uint8_t device[18] = {}, head[9] = {};
    DWORD moved = 0;
    if (port->Control({0x80, ch9::kGetDescriptor, 0x0100, 0, sizeof device}, device, moved) || moved != 18)
      return false;
    if (port->Control({0x80, ch9::kGetDescriptor, 0x0200, 0, sizeof head}, head, moved) || moved != 9)
      return false;
    const std::uint16_t total = static_cast<std::uint16_t>(head[2] | head[3] << 8);
    std::vector<std::uint8_t> config(total);
    if (total < 9 || port->Control({0x80, ch9::kGetDescriptor, 0x0200, 0, total}, config.data(), moved) ||
        moved != total)
      return false;
    const auto parsed = ch9::Configuration::Parse(config);
    if (!parsed) return false;
    configuration = *parsed;
    std::uint8_t languages[4] = {};
    std::uint16_t language = 0x0409;
    if ((device[14] || device[15] || device[16]) &&
        !port->Control({0x80, ch9::kGetDescriptor, ch9::kStringDescriptor << 8, 0, sizeof languages}, languages,
                       moved) &&
        moved >= 4)
      language = static_cast<std::uint16_t>(languages[2] | languages[3] << 8);
    std::vector<std::uint8_t> descriptors(device, device + 18);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    const std::string node = Node();
    const auto word = [&](int at) { return static_cast<unsigned>(device[at] | device[at + 1] << 8); };
    sysfs = std::string("P: ") + (kSysPath + 4) + "\nN: " + (node.c_str() + 5) +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" +
            node.substr(node.size() - 3) + "\nE: DEVNAME=" + node + "\nE: PRODUCT=" +
            Format("%x/", word(8)) + Format("%x/", word(10)) + Format("%x", word(12)) +
            "\nA: busnum=1\\n\nA: devnum=" + std::to_string(devnum) +
            "\\n\nA: speed=12\\n\nA: maxchild=0\\n\nA: version=" + Format("%2x.", device[3]) +
            Format("%02x", device[2]) + "\\n\nA: bDeviceClass=" + Format("%02x", device[4]) +
            "\\n\nA: bDeviceSubClass=" + Format("%02x", device[5]) + "\\n\nA: bDeviceProtocol=" +
            Format("%02x", device[6]) + "\\n\nA: bMaxPacketSize0=" + Format("%u", device[7]) +
            "\\n\nA: idVendor=" + Format("%04x", word(8)) + "\\n\nA: idProduct=" + Format("%04x", word(10)) +
            "\\n\nA: bcdDevice=" + Format("%04x", word(12)) + "\\n\nA: bNumConfigurations=" +
            Format("%u", device[17]) + "\\n\nA: bNumInterfaces=" + Format("%2u", configuration.interfaces) +
            "\\n\nA: bConfigurationValue=" + Format("%u", configuration.value) + "\\n\nA: bmAttributes=" +
            Format("%2x", configuration.attributes) + "\\n\nA: bMaxPower=" +
            Format("%umA", configuration.maxPower * 2u) + "\\n\nA: authorized=1\\n\nA: removable=unknown\\n\nA: rx_lanes=1\\n\nA: tx_lanes=1\\n\n";
    const char* const names[] = {"manufacturer", "product", "serial"};
    for (int i = 0; i < 3; ++i)
      if (const std::string s = StringOf(device[14 + i], language); !s.empty())
        sysfs += std::string("A: ") + names[i] + "=" + Escaped(s) + "\\n\n";
    sysfs += "A: configuration=" + Escaped(StringOf(configuration.name, language)) + "\\n\n";
    sysfs += "H: descriptors=" + Hex(descriptors) + "\n";
    // The interface as the kernel shows it: in the setting it is in.
    const std::uint8_t alternate = port->AlternateSetting();
    for (const auto& s : configuration.settings)
      if (s.alternate == (configuration.Setting(s.number, alternate) ? alternate : 0)) {
        interfacePaths.push_back(std::string(kSysPath) + "/1-1:1." + std::to_string(s.number));
        sysfs += std::string("\nP: ") + (kSysPath + 4) + "/1-1:1." + std::to_string(s.number) +
                 "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: INTERFACE=" + Format("%u/", s.interfaceClass) +
                 Format("%u/", s.subClass) + Format("%u", s.protocol) + "\n" + InterfaceLines(s);
      }
    return true;
  }
};

std::string UsbFace::Unavailable() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "libumockdev-preload"))
    return "the USB emulation needs libumockdev-preload (run under umockdev-wrapper)";
  return {};
}

UsbFace::UsbFace(std::shared_ptr<UsbPort> port, int devnum) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.port = std::move(port);
  d.devnum = devnum;
  std::string sysfs;
  if (d.port->Connect() != ERROR_SUCCESS || !d.Enumerate(sysfs)) {
    std::fprintf(stderr, "usblab: the board's descriptors cannot be read; no USB device\n");
    return;
  }
  // Linux configures a device of one configuration as it binds it.
  DWORD moved = 0;
  if (d.configuration.value &&
      d.port->Control({0x00, ch9::kSetConfiguration, d.configuration.value, 0, 0}, nullptr, moved) == ERROR_SUCCESS)
    d.configurationValue = d.configuration.value;
  d.testbed = Testbed();
  d.handler = umockdev_ioctl_base_new();
  // Lives as long as the process: a callback under way in umockdev's thread may
  // hold it after the face has gone. (Reachable from here, so no leak is told.)
  static auto* lives = new std::deque<Impl::Life>;
  static std::mutex livesMutex;
  {
    std::lock_guard lock(livesMutex);
    d.life = &lives->emplace_back();
  }
  d.life->face = &d;
  g_signal_connect(d.handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), d.life);
  g_signal_connect(d.handler, "client-connected", G_CALLBACK(Impl::OnConnected), d.life);
  const std::string node = d.Node();
  gchar* root = umockdev_testbed_get_root_dir(d.testbed);
  d.socketPath = std::string(root) + "/ioctl" + node;
  g_free(root);
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(d.testbed, node.c_str(), d.handler, &error)) {
    std::fprintf(stderr, "usblab: emulated USB: %s\n", error ? error->message : "cannot attach");
    g_clear_error(&error);
    return;
  }
  if (!umockdev_testbed_add_from_string(d.testbed, sysfs.c_str(), &error)) {
    std::fprintf(stderr, "usblab: emulated USB: %s\n", error ? error->message : "cannot add the device");
    g_clear_error(&error);
    return;
  }
  d.plugged = true;
}

UsbFace::~UsbFace() {
  if (impl_->plugged) Unplug();
  // No request reaches this face any more before what it owns goes.
  if (impl_->handler) {
    if (impl_->testbed) umockdev_testbed_detach_ioctl(impl_->testbed, Node().c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(impl_->handler, impl_->life);
  }
  if (impl_->life) {
    std::lock_guard life(impl_->life->mutex);  // no callback is under way, and none will use the face
    impl_->life->face = nullptr;
    std::lock_guard b(impl_->bus);
    std::lock_guard lock(impl_->state);
    while (!impl_->files.empty()) impl_->Forget(impl_->files.begin()->first);
  }
  g_clear_object(&impl_->handler);
}

std::string UsbFace::Node() const { return impl_->Node(); }
int UsbFace::DeviceNumber() const { return impl_->devnum; }
bool UsbFace::Plugged() const { return impl_->plugged; }

void UsbFace::OnUnplugged(std::function<void()> gone) {
  std::lock_guard lock(impl_->state);
  impl_->gone = std::move(gone);
}

void UsbFace::Unplug() {
  {
    std::lock_guard lock(impl_->state);
    impl_->gone = nullptr;
  }
  impl_->Gone();
  if (!impl_->plugged) return;
  impl_->plugged = false;
  for (const auto& path : impl_->interfacePaths) {
    umockdev_testbed_uevent(impl_->testbed, path.c_str(), "remove");
    umockdev_testbed_remove_device(impl_->testbed, path.c_str());
  }
  umockdev_testbed_uevent(impl_->testbed, kSysPath, "remove");
  umockdev_testbed_remove_device(impl_->testbed, kSysPath);
}

bool UsbFace::Probe() {
  {
    std::lock_guard lock(impl_->state);
    if (impl_->unplugged) return false;
  }
  impl_->Retry();
  DWORD e;
  {
    std::lock_guard b(impl_->bus);
    e = impl_->port->Ping();
  }
  if (e != ERROR_DEV_NOT_EXIST) return true;
  impl_->Gone();
  return false;
}

bool UsbFace::Pending() const { return impl_->Pending(); }

int UsbFace::ControlTransfers() const {
  std::lock_guard lock(impl_->state);
  return impl_->controlTransfers;
}

int UsbFace::BulkTransfers() const {
  std::lock_guard lock(impl_->state);
  return impl_->bulkTransfers;
}

int UsbFace::Discarded() const {
  std::lock_guard lock(impl_->state);
  return impl_->discards;
}

}  // namespace usblab
