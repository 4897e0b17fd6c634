#include "platform/usb_board.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>


namespace usblab {
namespace {

constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;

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

namespace {

// 1 to 4 hex digits and nothing else (no sign, no blank); -1 otherwise.
int HexField(const std::string& text) {
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (const char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

std::vector<UsbId> BoardIds(const char* override) {
  if (!override || !*override) return {std::begin(kKnownBoards), std::end(kKnownBoards)};
  const std::string text = override;
  const auto colon = text.find(':');
  const int vendor = colon == std::string::npos ? -1 : HexField(text.substr(0, colon));
  const int product = colon == std::string::npos ? -1 : HexField(text.substr(colon + 1));
  if (vendor >= 0 && product >= 0)
    return {{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product), "USBLAB_USB_ID"}};
  // A mistyped identifier finds no board, rather than some other one.
  static bool warned = false;
  if (!warned) {
    warned = true;
    std::fprintf(stderr,
                 "usblab: USBLAB_USB_ID=%s is not \"vvvv:pppp\" (hex vendor and product); no USB "
                 "board is looked for\n", override);
  }
  return {};
}

std::string AccessHint(const std::vector<UsbId>& ids) {
  const bool own = ids.size() == 1 && std::none_of(std::begin(kKnownBoards), std::end(kKnownBoards), [&](const UsbId& k) {
    return k.vendor == ids[0].vendor && k.product == ids[0].product;
  });
  if (!own)
    return "the EZ-USB board may not be opened by this user; install the udev rule (docs/real-board.md)";
  // The rule names the chip's own identifiers only.
  char text[320];
  std::snprintf(text, sizeof text,
                "the board %04x:%04x may not be opened by this user; the udev rule covers only the "
                "chip's own identifiers: add a line with ATTR{idVendor}==\"%04x\", "
                "ATTR{idProduct}==\"%04x\" to it (docs/real-board.md)",
                ids[0].vendor, ids[0].product, ids[0].vendor, ids[0].product);
  return text;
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

struct LibusbPort::Impl {
  UsbTimeouts timeouts;
  libusb_context* context = nullptr;
  libusb_device_handle* handle = nullptr;
  std::uint8_t alternate = 0;  // of interface 0, as last selected
  unsigned connection = 0;
  bool accessHinted = false;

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
};

LibusbPort::LibusbPort(UsbTimeouts timeouts) : impl_(std::make_unique<Impl>()) {
  impl_->timeouts = timeouts;
  if (libusb_init(&impl_->context) != 0) impl_->context = nullptr;
}

LibusbPort::~LibusbPort() {
  impl_->Disconnect();
  if (impl_->context) libusb_exit(impl_->context);
}

DWORD LibusbPort::Connect() {
  Impl& m = *impl_;
  if (m.handle) return ERROR_SUCCESS;
  if (!m.context) return ERROR_FILE_NOT_FOUND;
  libusb_device* device = FirstBoard(m.context, BoardIds(std::getenv("USBLAB_USB_ID")));
  if (!device) return ERROR_FILE_NOT_FOUND;
  int e = libusb_open(device, &m.handle);
  libusb_unref_device(device);
  if (e == 0) {
    // A kernel driver bound to the chip (a firmware loader, say) gives way while we hold it.
    libusb_set_auto_detach_kernel_driver(m.handle, 1);
    e = libusb_claim_interface(m.handle, 0);
    if (e != 0) {
      libusb_close(m.handle);
      m.handle = nullptr;
    }
  }
  if (e == LIBUSB_ERROR_ACCESS && !m.accessHinted) {
    m.accessHinted = true;
    std::fprintf(stderr, "usblab: %s\n", AccessHint(BoardIds(std::getenv("USBLAB_USB_ID"))).c_str());
  }
  m.alternate = 0;
  if (e == 0) ++m.connection;
  return Win32ErrorOfUsb(e);
}

bool LibusbPort::Connected() const { return impl_->handle != nullptr; }

unsigned LibusbPort::Connection() const { return impl_->connection; }

std::uint8_t LibusbPort::AlternateSetting() const { return impl_->alternate; }

DWORD LibusbPort::Control(const UsbSetup& s, std::uint8_t* data, DWORD& moved) {
  Impl& m = *impl_;
  if (!m.handle) return ERROR_DEV_NOT_EXIST;
  if (s.requestType == 0x01 && s.request == 11) {  // SET_INTERFACE: libusb keeps its own state
    const int e = libusb_set_interface_alt_setting(m.handle, s.index, s.value);
    if (e == 0 && s.index == 0) m.alternate = static_cast<std::uint8_t>(s.value);
    moved = 0;
    return m.Result(e);
  }
  const int n = libusb_control_transfer(m.handle, s.requestType, s.request, s.value, s.index, data,
                                        s.length, m.timeouts.controlMillis);
  if (n < 0) return m.Result(n);
  moved = static_cast<DWORD>(n);
  return ERROR_SUCCESS;
}

DWORD LibusbPort::Bulk(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  Impl& m = *impl_;
  if (!m.handle) return ERROR_DEV_NOT_EXIST;
  int n = 0;
  const int e = libusb_bulk_transfer(m.handle, endpoint, data, static_cast<int>(length), &n,
                                     m.timeouts.bulkMillis);
  moved = static_cast<DWORD>(n);
  return m.Result(e);
}

}  // namespace usblab
