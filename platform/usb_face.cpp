#include "platform/usb_face.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace usblab {
namespace {

constexpr const char* kSysPath = "/sys/devices/usb1/1-1";
constexpr std::uint8_t kGetDescriptor = 6, kSetConfiguration = 9, kSetInterface = 11;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// The kit's driver errors as the kernel reports them to a USB program.
int Errno(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return 0;
    case ERROR_GEN_FAILURE: return EPIPE;  // stalled
    case ERROR_SEM_TIMEOUT: return ETIMEDOUT;
    case ERROR_MORE_DATA: return EOVERFLOW;  // the device sent more than the buffer holds
    case ERROR_DEV_NOT_EXIST: return ENODEV;
    case ERROR_IO_DEVICE: return EPROTO;  // no handshake from the device
    case ERROR_FILE_NOT_FOUND: return ENODEV;
    default: return EIO;
  }
}

// The emulated world of this process and its children: one for the process's
// lifetime, since the children find it through the environment it sets.
UMockdevTestbed* Testbed() {
  static UMockdevTestbed* testbed = umockdev_testbed_new();
  return testbed;
}

}  // namespace

struct UsbFace::Impl {
  std::shared_ptr<UsbPort> port;
  int devnum = 2;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;
  bool plugged = false;

  mutable std::mutex mutex;
  bool unplugged = false;
  std::function<void()> gone;
  std::deque<UMockdevIoctlData*> done;       // completed, waiting to be reaped
  std::deque<UMockdevIoctlData*> inFlight;   // the board cannot complete them
  std::deque<UMockdevIoctlData*> discarded;  // cancelled by the host, to be reaped
  int controlTransfers = 0, bulkTransfers = 0, discards = 0;

  std::string Node() const {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
    return node;
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Impl*>(self)->Handle(client);
  }

  static void Complete(UMockdevIoctlClient* client, int error, long result = 0) {
    umockdev_ioctl_client_complete(client, error ? -1 : result, error);
  }

  // The board went from its port: every transfer in flight ends with ENODEV.
  void Gone() {
    if (unplugged) return;
    unplugged = true;
    for (UMockdevIoctlData* d : inFlight) {
      reinterpret_cast<usbdevfs_urb*>(d->data)->status = -ENODEV;
      done.push_back(d);
    }
    inFlight.clear();
    if (gone) gone();
  }

  // One control transfer on the board: 0 or an errno, `moved` the data stage.
  int Control(const std::uint8_t setup[8], std::uint8_t* data, DWORD& moved) {
    const UsbSetup s{setup[0], setup[1], static_cast<std::uint16_t>(setup[2] | setup[3] << 8),
                     static_cast<std::uint16_t>(setup[4] | setup[5] << 8),
                     static_cast<std::uint16_t>(setup[6] | setup[7] << 8)};
    port->RequestBegins();
    const DWORD e = port->Control(s, data, moved);
    if (e == ERROR_DEV_NOT_EXIST) Gone();
    return Errno(e);
  }

  gboolean Handle(UMockdevIoctlClient* client) {
    std::lock_guard lock(mutex);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
      Reap(client, arg);
      return TRUE;
    }
    if (unplugged) {
      Complete(client, ENODEV);
      return TRUE;
    }
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
        const std::uint32_t none = 0;  // no zero-length packets, no bulk continuation, no streams
        std::memcpy(caps->data, &none, sizeof none);
        umockdev_ioctl_data_unref(caps);
        Complete(client, 0);
        return TRUE;
      }
      case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr);
        usbdevfs_connectinfo info{};
        info.devnum = static_cast<unsigned>(devnum);
        info.slow = 0;  // full speed
        std::memcpy(d->data, &info, sizeof info);
        umockdev_ioctl_data_unref(d);
        Complete(client, 0);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        unsigned interface = 0;
        std::memcpy(&interface, d->data, sizeof interface);
        umockdev_ioctl_data_unref(d);
        Complete(client, interface == 0 ? 0 : EINVAL);
        return TRUE;
      }
      case USBDEVFS_DISCONNECT_CLAIM:  // claim, taking the interface from a kernel driver
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
        Complete(client, 0);
        return TRUE;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:  // a kernel driver's own requests: detach, attach
        Complete(client, ENODATA);  // no kernel driver is bound to the board
        return TRUE;
      case USBDEVFS_SETCONFIGURATION: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        unsigned value = 0;
        std::memcpy(&value, d->data, sizeof value);
        umockdev_ioctl_data_unref(d);
        const std::uint8_t setup[8] = {0x00, kSetConfiguration, static_cast<std::uint8_t>(value), 0, 0, 0, 0, 0};
        DWORD moved = 0;
        const int e = Control(setup, nullptr, moved);
        Complete(client, e == EPIPE ? EINVAL : e);
        return TRUE;
      }
      case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
        usbdevfs_setinterface s;
        std::memcpy(&s, d->data, sizeof s);
        umockdev_ioctl_data_unref(d);
        const std::uint8_t setup[8] = {0x01, kSetInterface, static_cast<std::uint8_t>(s.altsetting), 0,
                                       static_cast<std::uint8_t>(s.interface), 0, 0, 0};
        DWORD moved = 0;
        const int e = Control(setup, nullptr, moved);
        Complete(client, e == EPIPE ? EINVAL : e);
        return TRUE;
      }
      case USBDEVFS_CONTROL:
        SyncControl(client, arg);
        return TRUE;
      case USBDEVFS_BULK:
        SyncBulk(client, arg);
        return TRUE;
      case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return TRUE;
      case USBDEVFS_DISCARDURB:
        Discard(client, arg);
        return TRUE;
      default:
        Complete(client, ENOTTY);
        return TRUE;
    }
  }

  void SyncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
    usbdevfs_ctrltransfer t;
    std::memcpy(&t, d->data, sizeof t);
    UMockdevIoctlData* buffer = nullptr;
    if (t.wLength > 0) {
      buffer = umockdev_ioctl_data_resolve(d, G_STRUCT_OFFSET(usbdevfs_ctrltransfer, data), t.wLength, nullptr);
      if (!buffer) {
        umockdev_ioctl_data_unref(d);
        Complete(client, EFAULT);
        return;
      }
    }
    const std::uint8_t setup[8] = {t.bRequestType, t.bRequest,
                                   static_cast<std::uint8_t>(t.wValue), static_cast<std::uint8_t>(t.wValue >> 8),
                                   static_cast<std::uint8_t>(t.wIndex), static_cast<std::uint8_t>(t.wIndex >> 8),
                                   static_cast<std::uint8_t>(t.wLength), static_cast<std::uint8_t>(t.wLength >> 8)};
    ++controlTransfers;
    DWORD moved = 0;
    const int e = Control(setup, buffer ? buffer->data : nullptr, moved);
    if (buffer) umockdev_ioctl_data_unref(buffer);
    umockdev_ioctl_data_unref(d);
    Complete(client, e, static_cast<long>(moved));
  }

  void SyncBulk(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_bulktransfer), nullptr);
    usbdevfs_bulktransfer t;
    std::memcpy(&t, d->data, sizeof t);
    UMockdevIoctlData* buffer = nullptr;
    if (t.len > 0) buffer = umockdev_ioctl_data_resolve(d, G_STRUCT_OFFSET(usbdevfs_bulktransfer, data), t.len, nullptr);
    if ((t.len > 0 && !buffer) || !IsBulk(static_cast<std::uint8_t>(t.ep))) {
      if (buffer) umockdev_ioctl_data_unref(buffer);
      umockdev_ioctl_data_unref(d);
      Complete(client, buffer || t.len == 0 ? EINVAL : EFAULT);
      return;
    }
    ++bulkTransfers;
    DWORD moved = 0;
    port->RequestBegins();
    const DWORD e = port->Bulk(static_cast<std::uint8_t>(t.ep), buffer ? buffer->data : nullptr, t.len, moved);
    if (e == ERROR_DEV_NOT_EXIST) Gone();
    if (buffer) umockdev_ioctl_data_unref(buffer);
    umockdev_ioctl_data_unref(d);
    // A time-out after some packets moved gives those, as the kernel does.
    if (e == ERROR_SEM_TIMEOUT && moved > 0) return Complete(client, 0, static_cast<long>(moved));
    Complete(client, Errno(e), static_cast<long>(moved));
  }

  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    const auto length = static_cast<std::size_t>(std::max(urb->buffer_length, 0));
    UMockdevIoctlData* buffer =
        length ? umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), length, nullptr)
               : nullptr;
    std::uint8_t* bytes = buffer ? buffer->data : nullptr;
    urb->status = 0;
    urb->actual_length = 0;
    bool completed = true;
    const bool bulkLike = urb->type == USBDEVFS_URB_TYPE_BULK || urb->type == USBDEVFS_URB_TYPE_INTERRUPT;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
      ++controlTransfers;
      DWORD moved = 0;
      const int e = Control(bytes, bytes + 8, moved);
      urb->actual_length = static_cast<int>(moved);
      urb->status = -e;
    } else if (bulkLike && IsBulk(urb->endpoint)) {
      ++bulkTransfers;
      DWORD moved = 0;
      port->RequestBegins();
      const DWORD e = port->Bulk(urb->endpoint, bytes, static_cast<DWORD>(length), moved);
      if (e == ERROR_DEV_NOT_EXIST) Gone();
      urb->actual_length = static_cast<int>(moved);
      // A transfer whose first packet the firmware never took stays in flight.
      if (e == ERROR_SEM_TIMEOUT && moved == 0) completed = false;
      else if (e != ERROR_SEM_TIMEOUT) urb->status = -Errno(e);
    } else {
      if (buffer) umockdev_ioctl_data_unref(buffer);
      umockdev_ioctl_data_unref(urbData);
      Complete(client, EINVAL);  // isochronous, or an endpoint the setting hasn't
      return;
    }
    if (buffer) umockdev_ioctl_data_unref(buffer);
    (completed ? done : inFlight).push_back(urbData);
    Complete(client, 0);
  }

  // Is `endpoint` a bulk or interrupt endpoint of interface 0's selected
  // alternate setting, as the configuration descriptor read at plug-in lists them?
  bool IsBulk(std::uint8_t endpoint) const {
    const std::uint8_t alternate = port->AlternateSetting();
    bool inside = false;
    const auto& d = configuration;
    for (std::size_t at = 0; at + 2 <= d.size() && d[at] >= 2 && at + d[at] <= d.size(); at += d[at]) {
      if (d[at + 1] == 4 && d[at] >= 9) inside = d[at + 2] == 0 && d[at + 3] == alternate;
      if (inside && d[at + 1] == 5 && d[at] >= 7 && d[at + 2] == endpoint)
        return (d[at + 3] & 3) == 2 || (d[at + 3] & 3) == 3;  // bulk or interrupt
    }
    return false;
  }
  std::vector<std::uint8_t> configuration;  // the device's, read at plug-in

  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    std::deque<UMockdevIoctlData*>* from = !discarded.empty() ? &discarded
                                         : !done.empty()      ? &done
                                                              : nullptr;
    if (!from) {
      Complete(client, unplugged ? ENODEV : EAGAIN);
      return;
    }
    UMockdevIoctlData* urbData = from->front();
    from->pop_front();
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
    umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
    umockdev_ioctl_data_unref(pointer);
    umockdev_ioctl_data_unref(urbData);
    Complete(client, 0);
  }

  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
    const auto it = std::find_if(inFlight.begin(), inFlight.end(), [&](UMockdevIoctlData* d) {
      return d->client_addr == address;
    });
    if (it == inFlight.end()) {
      Complete(client, EINVAL);  // already completed
      return;
    }
    ++discards;
    reinterpret_cast<usbdevfs_urb*>((*it)->data)->status = -ENOENT;
    discarded.push_back(*it);
    inFlight.erase(it);
    Complete(client, 0);
  }

  // The device's descriptors as the board gives them: device, then configuration.
  bool Descriptors(std::vector<std::uint8_t>& bytes) {
    std::uint8_t device[18] = {}, head[9] = {};
    DWORD moved = 0;
    if (port->Control({0x80, kGetDescriptor, 0x0100, 0, sizeof device}, device, moved) || moved != 18)
      return false;
    if (port->Control({0x80, kGetDescriptor, 0x0200, 0, sizeof head}, head, moved) || moved != 9)
      return false;
    const std::uint16_t total = static_cast<std::uint16_t>(head[2] | head[3] << 8);
    std::vector<std::uint8_t> config(total);
    if (port->Control({0x80, kGetDescriptor, 0x0200, 0, total}, config.data(), moved) || moved != total)
      return false;
    bytes.assign(device, device + 18);
    bytes.insert(bytes.end(), config.begin(), config.end());
    configuration = std::move(config);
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
  impl_->port = std::move(port);
  impl_->devnum = devnum;
  std::vector<std::uint8_t> descriptors;
  if (impl_->port->Connect() != ERROR_SUCCESS || !impl_->Descriptors(descriptors)) {
    std::fprintf(stderr, "usblab: the board's descriptors cannot be read; no USB device\n");
    return;
  }
  impl_->testbed = Testbed();
  impl_->handler = umockdev_ioctl_base_new();
  g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), impl_.get());
  const std::string node = impl_->Node();
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, node.c_str(), impl_->handler, &error)) {
    std::fprintf(stderr, "usblab: emulated USB: %s\n", error ? error->message : "cannot attach");
    g_clear_error(&error);
    return;
  }
  const std::string device =
      std::string("P: ") + (kSysPath + 4) + "\nN: " + (node.c_str() + 5) +
      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=" +
      node.substr(node.size() - 3) + "\nE: DEVNAME=" + node + "\nA: busnum=1\\n\nA: devnum=" +
      std::to_string(devnum) + "\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\nH: descriptors=" +
      Hex(descriptors) + "\n";
  if (!umockdev_testbed_add_from_string(impl_->testbed, device.c_str(), &error)) {
    std::fprintf(stderr, "usblab: emulated USB: %s\n", error ? error->message : "cannot add the device");
    g_clear_error(&error);
    return;
  }
  impl_->plugged = true;
}

UsbFace::~UsbFace() {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto* list : {&impl_->done, &impl_->inFlight, &impl_->discarded})
      for (UMockdevIoctlData* d : *list) umockdev_ioctl_data_unref(d);
  }
  if (impl_->plugged) Unplug();
  if (impl_->handler) g_signal_handlers_disconnect_by_data(impl_->handler, impl_.get());
  g_clear_object(&impl_->handler);
}

std::string UsbFace::Node() const { return impl_->Node(); }
int UsbFace::DeviceNumber() const { return impl_->devnum; }
bool UsbFace::Plugged() const { return impl_->plugged; }

void UsbFace::OnUnplugged(std::function<void()> gone) {
  std::lock_guard lock(impl_->mutex);
  impl_->gone = std::move(gone);
}

void UsbFace::Unplug() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->gone = nullptr;
    impl_->Gone();
  }
  if (!impl_->plugged) return;
  impl_->plugged = false;
  umockdev_testbed_uevent(impl_->testbed, kSysPath, "remove");
  umockdev_testbed_remove_device(impl_->testbed, kSysPath);
}

bool UsbFace::Probe() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->unplugged) return false;
  if (impl_->port->Ping() != ERROR_DEV_NOT_EXIST) return true;
  impl_->Gone();
  return false;
}

int UsbFace::ControlTransfers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->controlTransfers;
}

int UsbFace::BulkTransfers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bulkTransfers;
}

int UsbFace::Discarded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->discards;
}

}  // namespace usblab
