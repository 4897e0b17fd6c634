#include "devices/devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/device.h"
#include "platform/usb_board.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/other/io_board.h"
#include "sim/other/thermometer.h"

namespace devices {

BoardChoice ChooseBoard(const char* setting,
                        const std::function<std::optional<std::string>()>& findUsb) {
  const std::string path = "usblab: \\\\.\\ezusb-0 is ";
  const std::string value = setting ? setting : "";
  if (value == "sim") return {false, path + "the simulated board (USBLAB_BOARD=sim)"};
  if (value == "usb") {
    if (const auto found = findUsb())
      return {true, path + "the EZ-USB board " + *found + " (USBLAB_BOARD=usb)"};
    return {true, path + "the EZ-USB board on USB (USBLAB_BOARD=usb), but none is plugged in: "
                         "its requests fail until one is"};
  }
  std::string note;
  if (!value.empty())
    note = "usblab: USBLAB_BOARD=" + value + " is neither sim nor usb; choosing by what is plugged in\n";
  if (const auto found = findUsb()) return {true, note + path + "the EZ-USB board " + *found};
  return {false, note + path + "the simulated board (no EZ-USB board on USB; "
                               "USBLAB_BOARD=usb or sim chooses)"};
}

namespace {

// \\.\ezusb-0 before its first open: chooses the board then and passes every
// call on to it.
class ChosenBoard : public usblab::DeviceBackend {
 public:
  DWORD Open(HANDLE handle, DWORD access, DWORD flags) override {
    return Board().Open(handle, access, flags);
  }
  DWORD Ioctl(const usblab::DeviceRequest& request, DWORD& returned) override {
    return Board().Ioctl(request, returned);
  }
  void Close(HANDLE handle) override { Board().Close(handle); }
  void Cancel(HANDLE handle) override { Board().Cancel(handle); }

 private:
  usblab::DeviceBackend& Board() {
    std::call_once(chosen_, [this] {
      const BoardChoice choice = ChooseBoard(std::getenv("USBLAB_BOARD"), usblab::FindUsbBoard);
      std::fprintf(stderr, "%s\n", choice.message.c_str());
      if (choice.usb)
        board_ = std::make_shared<usblab::UsbBoardDevice>();
      else
        board_ = std::make_shared<sim::EzUsbDevice>(sim::TheEzUsbBoard());
    });
    return *board_;
  }

  std::once_flag chosen_;
  std::shared_ptr<usblab::DeviceBackend> board_;
};

// The devices and the paths the programs find them at.
struct Device {
  const char* path;
  std::shared_ptr<usblab::DeviceBackend> (*make)();
};

const Device kDevices[] = {
    {"\\\\.\\ezusb-0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       return std::make_shared<ChosenBoard>();
     }},
    {"\\\\.\\Velmorausb_0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       return std::make_shared<sim::IoBoardDevice>(sim::IoBoardSetup::FromUser());
     }},
    {"\\\\.\\Thermometer_0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       return std::make_shared<sim::ThermometerDevice>(sim::ThermometerDevice::FromUser());
     }},
};

}  // namespace

void InstallDevices() {
  for (const auto& device : kDevices) usblab::BindDevice(device.path, device.make());
}

}  // namespace devices
