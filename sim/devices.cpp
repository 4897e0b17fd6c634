#include "sim/devices.h"

#include "platform/device.h"
#include "sim/io_board.h"
#include "sim/thermometer.h"

namespace sim {

std::shared_ptr<EzUsbBoard> TheEzUsbBoard() {
  static auto board = std::make_shared<EzUsbBoard>();
  return board;
}

namespace {

// The simulated devices and the paths the programs find them at.
struct SimulatedDevice {
  const char* path;
  std::shared_ptr<usblab::DeviceBackend> (*make)();
};

const SimulatedDevice kDevices[] = {
    {"\\\\.\\ezusb-0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       return std::make_shared<EzUsbDevice>(TheEzUsbBoard());
     }},
    {"\\\\.\\Velmorausb_0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       return std::make_shared<IoBoardDevice>(IoBoardSetup::FromUser());
     }},
    {"\\\\.\\Thermometer_0", [] () -> std::shared_ptr<usblab::DeviceBackend> {
       return std::make_shared<ThermometerDevice>(ThermometerDevice::FromUser());
     }},
};

}  // namespace

void InstallSimulatedDevices() {
  for (const auto& device : kDevices) usblab::BindDevice(device.path, device.make());
}

}  // namespace sim
