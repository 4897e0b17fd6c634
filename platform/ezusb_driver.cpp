#include "platform/ezusb_driver.h"

#include "platform/capture.h"

#include <algorithm>

#include "platform/ezusb_wire.h"

namespace usblab {
namespace {

using namespace ch9;
constexpr std::uint8_t kVendorOut = kTypeVendor, kVendorIn = kDirIn | kTypeVendor;
constexpr std::uint8_t kStandardIn = kDirIn | kTypeStandard;

std::uint32_t PipeNumber(const DeviceRequest& r) {
  return r.in[0] | r.in[1] << 8 | r.in[2] << 16 | std::uint32_t{r.in[3]} << 24;
}

}  // namespace

DWORD EzUsbDriver::Open(HANDLE, DWORD, DWORD) { return port_->Connect(); }

DWORD EzUsbDriver::ControlTransfer(const UsbSetup& setup, std::uint8_t* data, DWORD& moved) {
  if (!Capturing()) return port_->Control(setup, data, moved);
  const std::uint64_t submitted = CaptureNow();
  const DWORD error = port_->Control(setup, data, moved);
  CaptureControl(submitted, setup, data, error ? 0 : moved, error);
  return error;
}

DWORD EzUsbDriver::BulkTransfer(std::uint8_t endpoint, std::uint8_t* data, DWORD length, DWORD& moved) {
  if (!Capturing()) return port_->Bulk(endpoint, data, length, moved);
  const std::uint64_t submitted = CaptureNow();
  const DWORD error = port_->Bulk(endpoint, data, length, moved);
  CaptureBulk(submitted, endpoint, data, length, moved, error);
  return error;
}

DWORD EzUsbDriver::Ioctl(const DeviceRequest& r, DWORD& returned) {
  if (!port_->Connected()) return ERROR_DEV_NOT_EXIST;  // let go after it was unplugged
  port_->RequestBegins();
  switch (r.code) {
    case ezusb_wire::CodeGetDeviceDescriptor: return Descriptor(r, returned);
    case ezusb_wire::CodeVendorRequest: return Vendor(r, returned);
    case ezusb_wire::CodeDownload: return Download(r, returned);
    case ezusb_wire::CodeSetInterface: return SetInterface(r);
    case ezusb_wire::CodeBulkRead: return Bulk(r, returned, true);
    case ezusb_wire::CodeBulkWrite: return Bulk(r, returned, false);
    default: return ERROR_INVALID_FUNCTION;
  }
}

DWORD EzUsbDriver::Descriptor(const DeviceRequest& r, DWORD& returned) {
  std::uint8_t d[18] = {};
  DWORD n = 0;
  const UsbSetup get{kStandardIn, kGetDescriptor, kDeviceDescriptor << 8, 0, sizeof d};
  if (const DWORD e = ControlTransfer(get, d, n)) return e;
  returned = std::min<DWORD>(n, r.outCap);
  std::copy_n(d, returned, r.out);
  return ERROR_SUCCESS;
}

DWORD EzUsbDriver::Vendor(const DeviceRequest& r, DWORD& returned) {
  if (r.inLen < 10) return ERROR_INVALID_PARAMETER;
  const auto v = ezusb_wire::ParseVendorRequest(r.in);
  if (v.direction == ezusb_wire::DirectionWrite) {
    if (v.length != 1) return ERROR_INVALID_PARAMETER;
    std::uint8_t data = v.data;
    DWORD n = 0;
    returned = 0;
    return ControlTransfer({kVendorOut, v.request, v.value, v.index, 1}, &data, n);
  }
  if (v.length > r.outCap) return ERROR_INSUFFICIENT_BUFFER;
  DWORD got = 0;
  while (got < v.length) {
    const auto chunk =
        static_cast<std::uint16_t>(std::min<std::size_t>(kControlChunk, v.length - got));
    DWORD n = 0;
    const UsbSetup read{kVendorIn, v.request, static_cast<std::uint16_t>(v.value + got), v.index,
                        chunk};
    if (const DWORD e = ControlTransfer(read, r.out + got, n)) return e;
    got += n;
    if (n < chunk) break;  // the device answered short
  }
  returned = got;
  return ERROR_SUCCESS;
}

DWORD EzUsbDriver::Download(const DeviceRequest& r, DWORD& returned) {
  if (r.inLen < 2) return ERROR_INVALID_PARAMETER;
  const auto offset = static_cast<std::uint16_t>(r.in[0] | r.in[1] << 8);
  for (DWORD sent = 0; sent < r.outCap;) {
    const auto chunk =
        static_cast<std::uint16_t>(std::min<std::size_t>(kControlChunk, r.outCap - sent));
    DWORD n = 0;
    const UsbSetup write{kVendorOut, ezusb_wire::VendorRequestRamAccess,
                         static_cast<std::uint16_t>(offset + sent), 0, chunk};
    if (const DWORD e = ControlTransfer(write, r.out + sent, n)) return e;
    if (n < chunk) return ERROR_IO_DEVICE;
    sent += chunk;
  }
  returned = 0;
  return ERROR_SUCCESS;
}

DWORD EzUsbDriver::SetInterface(const DeviceRequest& r) {
  if (r.inLen < 2 || r.in[0] != 0) return ERROR_INVALID_PARAMETER;
  DWORD error = ERROR_SUCCESS;
  if (!EndpointsOf(r.in[1], error)) return error ? error : ERROR_INVALID_PARAMETER;
  DWORD n = 0;
  return ControlTransfer({kToInterface, kSetInterface, r.in[1], 0, 0}, nullptr, n);
}

DWORD EzUsbDriver::Bulk(const DeviceRequest& r, DWORD& returned, bool in) {
  if (r.inLen < 4) return ERROR_INVALID_PARAMETER;
  DWORD error = ERROR_SUCCESS;
  const auto endpoints = EndpointsOf(port_->AlternateSetting(), error);
  if (error) return error;
  const std::uint32_t number = PipeNumber(r);
  if (!endpoints || number >= endpoints->size()) return ERROR_INVALID_PARAMETER;
  const Endpoint& e = (*endpoints)[number];
  if (!e.bulk || bool(e.address & 0x80) != in) return ERROR_INVALID_PARAMETER;
  DWORD moved = 0;
  const DWORD result = BulkTransfer(e.address, r.out, r.outCap, moved);
  returned = in ? moved : 0;
  return result;
}

std::optional<std::vector<EzUsbDriver::Endpoint>> EzUsbDriver::EndpointsOf(
    std::uint8_t alternate, DWORD& error) {
  if (configurationOf_ != port_->Connection()) {
    // The total length first, then the whole descriptor.
    std::uint8_t head[9] = {};
    DWORD n = 0;
    error = ControlTransfer({kStandardIn, kGetDescriptor, kConfigDescriptor << 8, 0, sizeof head},
                           head, n);
    if (error) return std::nullopt;
    const std::uint16_t total = n >= 4 ? static_cast<std::uint16_t>(head[2] | head[3] << 8) : 0;
    configuration_.assign(total, 0);
    error = ControlTransfer({kStandardIn, kGetDescriptor, kConfigDescriptor << 8, 0, total},
                           configuration_.data(), n);
    if (error) return std::nullopt;
    configuration_.resize(std::min<std::size_t>(n, total));
    configurationOf_ = port_->Connection();
  }
  // The endpoints of interface 0's descriptor for this setting.
  const auto parsed = Configuration::Parse(configuration_);
  const Interface* setting = parsed ? parsed->Setting(0, alternate) : nullptr;
  if (!setting) return std::nullopt;
  std::vector<Endpoint> endpoints;
  for (const auto& e : setting->endpoints) endpoints.push_back({e.address, e.Type() == kBulk});
  return endpoints;
}

}  // namespace usblab
