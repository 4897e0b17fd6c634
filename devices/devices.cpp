#include "devices/devices.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/board_link.h"
#include "platform/capture.h"
#include "platform/device.h"
#include "platform/files.h"
#include "platform/usb_board.h"
#include "sim/board/ezusb_board.h"
#include "sim/chip/ezusb_bus.h"
#include "sim/other/io_board.h"
#include "sim/other/thermometer.h"

namespace devices {

BoardChoice ChooseBoard(const char* setting,
                        const std::function<std::optional<std::string>()>& findUsb) {
  const std::string path = "usblab: \\\\.\\ezusb-0 is ";
  const std::string shared = "the simulated board, shared by your programs";
  const std::string value = setting ? setting : "";
  if (value == "sim") return {BoardChoice::Shared, path + shared + " (USBLAB_BOARD=sim)"};
  if (value == "private")
    return {BoardChoice::Private,
            path + "a simulated board of this program's own (USBLAB_BOARD=private)"};
  if (value == "usb") {
    if (const auto found = findUsb())
      return {BoardChoice::Usb, path + "the EZ-USB board " + *found + " (USBLAB_BOARD=usb)"};
    return {BoardChoice::Usb, path + "the EZ-USB board on USB (USBLAB_BOARD=usb), but none is "
                                     "plugged in: its requests fail until one is"};
  }
  std::string note;
  if (!value.empty())
    note = "usblab: USBLAB_BOARD=" + value +
           " is none of usb, sim, private; choosing by what is plugged in\n";
  if (const auto found = findUsb())
    return {BoardChoice::Usb, note + path + "the EZ-USB board " + *found};
  return {BoardChoice::Shared, note + path + shared +
                                   " (no EZ-USB board on USB; USBLAB_BOARD=usb, sim or private "
                                   "chooses)"};
}

std::filesystem::path BoardProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = self.parent_path() / "usblab-board";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  // A program of the user's, linked with the installed kit's library.
  const auto installed = usblab::KitProgramFolder() / "usblab-board";
  if (::access(installed.c_str(), X_OK) == 0) return installed;
  return USBLAB_BOARD_PROGRAM;
}

namespace {

bool PrivateBoards() {
  const char* setting = std::getenv("USBLAB_BOARD");
  return setting && std::strcmp(setting, "private") == 0;
}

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
  // Only a board already chosen has anything to write.
  void Flush() override {
    if (ready_) board_->Flush();
  }

 private:
  usblab::DeviceBackend& Board() {
    std::call_once(chosen_, [this] {
      const BoardChoice choice = ChooseBoard(std::getenv("USBLAB_BOARD"), usblab::FindUsbBoard);
      // Once per program: one that installs the devices again (a benchmark,
      // for each fresh board) hears nothing new the second time.
      static std::mutex sayOnce;
      static std::string said;
      {
        const std::lock_guard<std::mutex> lock(sayOnce);
        if (choice.message != said) std::fprintf(stderr, "%s\n", choice.message.c_str());
        said = choice.message;
      }
      switch (choice.kind) {
        case BoardChoice::Usb:
          board_ = std::make_shared<usblab::UsbBoardDevice>();
          break;
        case BoardChoice::Shared:
          board_ = std::make_shared<usblab::EzUsbDriver>(
              std::make_shared<usblab::BoardProcessPort>(BoardProgram()));
          break;
        case BoardChoice::Private:
          board_ = std::make_shared<sim::EzUsbDevice>(sim::TheEzUsbBoard());
          break;
      }
      ready_ = true;
    });
    return *board_;
  }

  std::once_flag chosen_;
  std::atomic<bool> ready_{false};  // board_ is set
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
       if (PrivateBoards())
         return std::make_shared<sim::IoBoardDevice>(sim::IoBoardSetup::FromUser());
       return std::make_shared<usblab::BoardProcessDevice>(usblab::board_wire::Device::IoBoard,
                                                           BoardProgram());
     }},
    {"\\\\.\\Thermometer_0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       if (PrivateBoards())
         return std::make_shared<sim::ThermometerDevice>(sim::ThermometerDevice::FromUser());
       return std::make_shared<usblab::BoardProcessDevice>(
           usblab::board_wire::Device::Thermometer, BoardProgram());
     }},
};

}  // namespace

void InstallDevices() {
  // A capture asked for (USBLAB_CAPTURE) is there from the start, with its
  // interfaces, even when no request of the program reaches a bus.
  usblab::Capturing();
  for (const auto& device : kDevices) usblab::BindDevice(device.path, device.make());
}

}  // namespace devices
