#include "tools/i2cmem/i2cmem.h"
#include "sim/devices.h"
#include "ui/run_window.h"

int main(int argc, char** argv) {
  return ui::RunWindow<TForm1>(argc, argv, sim::InstallDevices);
}
