#include "platform/usb_board.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/ezusb_wire.h"

namespace usblab {
namespace {

constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;

// bmRequestType of the 0xA0 request: vendor, to the device, each way.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;

bool Matches(const libusb_device_descriptor& d, const std::vector<UsbId>& ids) {
  return std::any_of(ids.begin(), ids.end(), [&](const UsbId& id) {
    return d.idVendor == id.vendor && d.idProduct == id.product;
  });
}

// The first board in the list, referenced; null when none is plugged in.
libusb_device* FirstBoard(libusb_context* context, const std::vector<UsbId>& ids) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n && !found; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) == 0 && Matches(d, ids))
      found = libusb_ref_device(list[i]);
  }
  if (list) libusb_free_device_list(list, 1);
  return found;
}

}  // namespace

DWORD Win32ErrorOfUsb(int e) {
  switch (e) {
    case LIBUSB_SUCCESS: return ERROR_SUCCESS;
    case LIBUSB_ERROR_IO: return ERROR_IO_DEVICE;
    case LIBUSB_ERROR_INVALID_PARAM: return ERROR_INVALID_PARAMETER;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_DEV_NOT_EXIST;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_BUSY: return ERROR_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_OVERFLOW: return ERROR_MORE_DATA;
    case LIBUSB_ERROR_PIPE: return ERROR_GEN_FAILURE;
    case LIBUSB_ERROR_INTERRUPTED: return ERROR_OPERATION_ABORTED;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

std::vector<UsbId> BoardIds(const char* override) {
  unsigned vendor = 0, product = 0;
  char tail = 0;
  if (override && *override &&
      std::sscanf(override, "%4x:%4x%c", &vendor, &product, &tail) == 2)
    return {{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product),
             "USBLAB_USB_ID"}};
  return {std::begin(kKnownBoards), std::end(kKnownBoards)};
}

std::optional<std::string> FindUsbBoard() {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return std::nullopt;
  std::optional<std::string> found;
  if (libusb_device* device = FirstBoard(context, BoardIds(std::getenv("USBLAB_USB_ID")))) {
    libusb_device_descriptor d{};
    libusb_get_device_descriptor(device, &d);
    char text[64];
    std::snprintf(text, sizeof text, "%04x:%04x on bus %d, device %d", d.idVendor, d.idProduct,
                  libusb_get_bus_number(device), libusb_get_device_address(device));
    found = text;
    libusb_unref_device(device);
  }
  libusb_exit(context);
  return found;
}

struct UsbBoardDevice::Impl {
  UsbTimeouts timeouts;
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  std::uint8_t alternate = 0;  // of interface 0, as last selected
  bool accessHinted = false;

  DWORD Connect() {
    if (handle) return ERROR_SUCCESS;
    if (!context) return ERROR_FILE_NOT_FOUND;
    libusb_device* device = FirstBoard(context, BoardIds(std::getenv("USBLAB_USB_ID")));
    if (!device) return ERROR_FILE_NOT_FOUND;
    int e = libusb_open(device, &handle);
    libusb_unref_device(device);
    if (e == 0) {
      // A kernel driver bound to the chip (a firmware loader, say) gives way while we hold it.
      libusb_set_auto_detach_kernel_driver(handle, 1);
      e = libusb_claim_interface(handle, 0);
      if (e != 0) {
        libusb_close(handle);
        handle = nullptr;
      }
    }
    if (e == LIBUSB_ERROR_ACCESS && !accessHinted) {
      accessHinted = true;
      std::fprintf(stderr,
                   "usblab: the EZ-USB board may not be opened by this user; install "
                   "the udev rule (README, \"Using a real board\")\n");
    }
    alternate = 0;
    return Win32ErrorOfUsb(e);
  }

  // libusb's result of a transfer to a Win32 error number; a device found gone is let go.
  DWORD Result(int e) {
    if (e == LIBUSB_ERROR_NO_DEVICE) Disconnect();
    return Win32ErrorOfUsb(e < 0 ? e : 0);
  }

  void Disconnect() {
    if (!handle) return;
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    handle = nullptr;
    alternate = 0;
  }

  DWORD Descriptor(const DeviceRequest& r, DWORD& returned) {
    std::uint8_t d[18] = {};
    const int n = libusb_get_descriptor(handle, LIBUSB_DT_DEVICE, 0, d, sizeof d);
    if (n < 0) return Result(n);
    returned = std::min<DWORD>(static_cast<DWORD>(n), r.outCap);
    std::copy_n(d, returned, r.out);
    return ERROR_SUCCESS;
  }

  DWORD Vendor(const DeviceRequest& r, DWORD& returned) {
    if (r.inLen < 10) return ERROR_INVALID_PARAMETER;
    const auto v = ezusb_wire::ParseVendorRequest(r.in);
    if (v.direction == ezusb_wire::DirectionWrite) {
      if (v.length != 1) return ERROR_INVALID_PARAMETER;
      std::uint8_t data = v.data;
      const int n = libusb_control_transfer(handle, kVendorOut, v.request, v.value, v.index,
                                            &data, 1, timeouts.controlMillis);
      returned = 0;
      return Result(n);
    }
    if (v.length > r.outCap) return ERROR_INSUFFICIENT_BUFFER;
    DWORD got = 0;
    while (got < v.length) {
      const auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(kControlChunk, v.length - got));
      const int n = libusb_control_transfer(handle, kVendorIn, v.request,
                                            static_cast<std::uint16_t>(v.value + got), v.index,
                                            r.out + got, chunk, timeouts.controlMillis);
      if (n < 0) return Result(n);
      got += static_cast<DWORD>(n);
      if (n < chunk) break;  // the device answered short
    }
    returned = got;
    return ERROR_SUCCESS;
  }

  DWORD Download(const DeviceRequest& r, DWORD& returned) {
    if (r.inLen < 2) return ERROR_INVALID_PARAMETER;
    const auto offset = static_cast<std::uint16_t>(r.in[0] | r.in[1] << 8);
    for (DWORD sent = 0; sent < r.outCap;) {
      const auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(kControlChunk, r.outCap - sent));
      const int n = libusb_control_transfer(handle, kVendorOut, ezusb_wire::VendorRequestRamAccess,
                                            static_cast<std::uint16_t>(offset + sent), 0,
                                            r.out + sent, chunk, timeouts.controlMillis);
      if (n < 0) return Result(n);
      if (n < chunk) return ERROR_IO_DEVICE;
      sent += chunk;
    }
    returned = 0;
    return ERROR_SUCCESS;
  }

  DWORD SetInterface(const DeviceRequest& r) {
    if (r.inLen < 2 || r.in[0] != 0) return ERROR_INVALID_PARAMETER;
    const int e = libusb_set_interface_alt_setting(handle, 0, r.in[1]);
    if (e == 0) alternate = r.in[1];
    return Result(e);
  }

  // The endpoint of pipe `number` in the selected alternate setting, if it is a
  // bulk endpoint of the direction asked.
  std::optional<std::uint8_t> PipeEndpoint(std::uint32_t number, bool in) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0)
      return std::nullopt;
    std::optional<std::uint8_t> endpoint;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& interface = config->interface[i];
      for (int a = 0; a < interface.num_altsetting; ++a) {
        const libusb_interface_descriptor& s = interface.altsetting[a];
        if (s.bInterfaceNumber != 0 || s.bAlternateSetting != alternate) continue;
        if (number >= s.bNumEndpoints) continue;
        const libusb_endpoint_descriptor& e = s.endpoint[number];
        const bool isIn = e.bEndpointAddress & LIBUSB_ENDPOINT_IN;
        const bool bulk = (e.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK;
        if (bulk && isIn == in) endpoint = e.bEndpointAddress;
      }
    }
    libusb_free_config_descriptor(config);
    return endpoint;
  }

  DWORD Bulk(const DeviceRequest& r, DWORD& returned, bool in) {
    if (r.inLen < 4) return ERROR_INVALID_PARAMETER;
    const std::uint32_t number = r.in[0] | r.in[1] << 8 | r.in[2] << 16 | std::uint32_t{r.in[3]} << 24;
    const auto endpoint = PipeEndpoint(number, in);
    if (!endpoint) return ERROR_INVALID_PARAMETER;
    int moved = 0;
    const int e = libusb_bulk_transfer(handle, *endpoint, r.out, static_cast<int>(r.outCap),
                                       &moved, timeouts.bulkMillis);
    returned = in ? static_cast<DWORD>(moved) : 0;
    return Result(e);
  }
};

UsbBoardDevice::UsbBoardDevice(UsbTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
  impl_->timeouts = timeouts;
  if (libusb_init(&impl_->context) != 0) impl_->context = nullptr;
}

UsbBoardDevice::~UsbBoardDevice() {
  impl_->Disconnect();
  if (impl_->context) libusb_exit(impl_->context);
}

DWORD UsbBoardDevice::Open(HANDLE, DWORD, DWORD) { return impl_->Connect(); }

DWORD UsbBoardDevice::Ioctl(const DeviceRequest& r, DWORD& returned) {
  if (!impl_->handle) return ERROR_DEV_NOT_EXIST;  // let go after it was unplugged
  switch (r.code) {
    case ezusb_wire::CodeGetDeviceDescriptor: return impl_->Descriptor(r, returned);
    case ezusb_wire::CodeVendorRequest: return impl_->Vendor(r, returned);
    case ezusb_wire::CodeDownload: return impl_->Download(r, returned);
    case ezusb_wire::CodeSetInterface: return impl_->SetInterface(r);
    case ezusb_wire::CodeBulkRead: return impl_->Bulk(r, returned, true);
    case ezusb_wire::CodeBulkWrite: return impl_->Bulk(r, returned, false);
    default: return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace usblab
