#include "sim/testing/emulated_usb.h"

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

#include "platform/clock.h"
#include "sim/chip/ezusb_bus.h"

namespace sim::testing {
namespace {

constexpr const char* kNode = "/dev/bus/usb/001/002";
constexpr const char* kSysPath = "/sys/devices/usb1/1-1";

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

}  // namespace

struct EmulatedUsbBoard::Impl {
  std::shared_ptr<EzUsbBoard> board;
  UMockdevTestbed* testbed = nullptr;
  UMockdevIoctlBase* handler = nullptr;

  mutable std::mutex mutex;
  bool unplugged = false;
  std::deque<UMockdevIoctlData*> done;       // completed, waiting to be reaped
  std::deque<UMockdevIoctlData*> inFlight;   // the board cannot complete them
  std::deque<UMockdevIoctlData*> discarded;  // cancelled by the host, to be reaped
  int controlTransfers = 0, bulkTransfers = 0, discards = 0;

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<Impl*>(self)->Handle(client);
  }

  static void Complete(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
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
        std::memset(caps->data, 0, sizeof(std::uint32_t));
        umockdev_ioctl_data_unref(caps);
        Complete(client, 0);
        return TRUE;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM:  // claim, taking the interface from a kernel driver
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
        Complete(client, 0);
        return TRUE;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:  // a kernel driver's own requests: detach, attach
        Complete(client, ENODATA);  // no kernel driver is bound to the board
        return TRUE;
      case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
        usbdevfs_setinterface s;
        std::memcpy(&s, d->data, sizeof s);
        umockdev_ioctl_data_unref(d);
        const std::uint8_t setup[8] = {0x01, 11, static_cast<std::uint8_t>(s.altsetting), 0,
                                       static_cast<std::uint8_t>(s.interface), 0, 0, 0};
        board->Advance(usblab::NowMicros());
        Complete(client, ControlTransfer(*board, SetupPacket::From(setup), nullptr) ? 0 : EINVAL);
        return TRUE;
      }
      case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return TRUE;
      case USBDEVFS_DISCARDURB:
        Discard(client, arg);
        return TRUE;
      default:
        std::fprintf(stderr, "emulated board: ioctl 0x%lx not emulated\n", request);
        return FALSE;
    }
  }

  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
    std::uint8_t* bytes = buffer->data;
    const auto length = static_cast<std::size_t>(urb->buffer_length);
    board->Advance(usblab::NowMicros());
    urb->status = 0;
    urb->actual_length = 0;
    bool completed = true;
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
      ++controlTransfers;
      const auto answered = ControlTransfer(*board, SetupPacket::From(bytes), bytes + 8);
      if (answered)
        urb->actual_length = static_cast<int>(*answered);
      else
        urb->status = -EPIPE;
    } else if (urb->type == USBDEVFS_URB_TYPE_BULK && IsBulk(urb->endpoint)) {
      ++bulkTransfers;
      completed = Bulk(urb->endpoint, bytes, length, urb->actual_length);
    } else {
      umockdev_ioctl_data_unref(buffer);
      umockdev_ioctl_data_unref(urbData);
      Complete(client, EINVAL);
      return;
    }
    umockdev_ioctl_data_unref(buffer);
    (completed ? done : inFlight).push_back(urbData);
    Complete(client, 0);
  }

  // Is `endpoint` a bulk endpoint of the selected alternate setting?
  bool IsBulk(std::uint8_t endpoint) const {
    const auto pipes = PipesOf(board->alternateSetting);
    return std::any_of(pipes.begin(), pipes.end(),
                       [&](const Pipe& p) { return p.endpoint == endpoint && p.bulk; });
  }

  // Moves packets until a short one or the buffer's end; false when the first
  // packet finds the firmware never ready (the transfer stays in flight).
  bool Bulk(std::uint8_t endpoint, std::uint8_t* bytes, std::size_t length, int& actual) {
    const int n = endpoint & 0x0F;
    std::size_t moved = 0;
    bool started = false;
    do {
      const std::size_t room = std::min<std::size_t>(64, length - moved);
      std::size_t packet = room;
      if (endpoint & 0x80) {
        const auto got = BulkPacketIn(*board, n, bytes + moved, room);
        if (!got) break;
        packet = *got;
      } else if (!BulkPacketOut(*board, n, bytes + moved, room)) {
        break;
      }
      started = true;
      moved += packet;
      if (packet < 64) break;
    } while (moved < length);
    actual = static_cast<int>(moved);
    return started;
  }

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
};

std::string EmulatedUsbBoard::Unavailable() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, "libumockdev-preload"))
    return "the USB emulation needs libumockdev-preload (run the test under umockdev-wrapper)";
  return {};
}

EmulatedUsbBoard::EmulatedUsbBoard(std::shared_ptr<EzUsbBoard> board) : impl_(std::make_unique<Impl>()) {
  impl_->board = std::move(board);
  impl_->testbed = umockdev_testbed_new();
  impl_->handler = umockdev_ioctl_base_new();
  g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(Impl::OnIoctl), impl_.get());
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, kNode, impl_->handler, &error)) {
    std::fprintf(stderr, "emulated board: %s\n", error ? error->message : "cannot attach");
    g_clear_error(&error);
  }
  const auto device18 = DeviceDescriptor();
  auto descriptors = std::vector<std::uint8_t>(device18.begin(), device18.end());
  const auto config = ConfigurationDescriptor();
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  const std::string device =
      std::string("P: ") + (kSysPath + 4) + "\nN: " + (kNode + 5) +
      "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=002\n"
      "E: DEVNAME=" + kNode + "\nA: busnum=1\\n\nA: devnum=2\\n\nA: speed=12\\n\n"
      "A: bConfigurationValue=1\\n\nH: descriptors=" + Hex(descriptors) + "\n";
  if (!umockdev_testbed_add_from_string(impl_->testbed, device.c_str(), &error)) {
    std::fprintf(stderr, "emulated board: %s\n", error ? error->message : "cannot add the device");
    g_clear_error(&error);
  }
}

EmulatedUsbBoard::~EmulatedUsbBoard() {
  {
    std::lock_guard lock(impl_->mutex);
    for (auto* list : {&impl_->done, &impl_->inFlight, &impl_->discarded})
      for (UMockdevIoctlData* d : *list) umockdev_ioctl_data_unref(d);
  }
  g_clear_object(&impl_->handler);
  g_clear_object(&impl_->testbed);
}

void EmulatedUsbBoard::Unplug() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->unplugged = true;
    for (UMockdevIoctlData* d : impl_->inFlight) {
      reinterpret_cast<usbdevfs_urb*>(d->data)->status = -ENODEV;
      impl_->done.push_back(d);
    }
    impl_->inFlight.clear();
  }
  umockdev_testbed_uevent(impl_->testbed, kSysPath, "remove");
  umockdev_testbed_remove_device(impl_->testbed, kSysPath);
}

int EmulatedUsbBoard::ControlTransfers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->controlTransfers;
}

int EmulatedUsbBoard::BulkTransfers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bulkTransfers;
}

int EmulatedUsbBoard::Discarded() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->discards;
}

}  // namespace sim::testing
