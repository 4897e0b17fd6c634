#include "sim/devices.h"

#include "platform/device.h"

namespace sim {

std::shared_ptr<EzUsbBoard> TheEzUsbBoard() {
  static auto board = std::make_shared<EzUsbBoard>();
  return board;
}

void InstallSimulatedDevices() {
  usblab::BindDevice("\\\\.\\ezusb-0", std::make_shared<EzUsbDevice>(TheEzUsbBoard()));
}

}  // namespace sim
