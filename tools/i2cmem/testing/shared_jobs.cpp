// i2cmem's jobs on the user's shared board in a program of their own, through
// the tool's window and handlers as a click runs them, for the tests of two
// programs at one board (tools/scopebasic/testing/sweeps.cpp is the other):
//   shared_jobs program START FILE        "Programmieren" of FILE at START
//   shared_jobs read START COUNT FILE     "Auslesen" into FILE
//   shared_jobs clicks N                  N clicks of a button that holds the 8051, loads a
//                                         program and writes i2cmem's data cell, as another
//                                         tool's would
// Prints i2cmem's result field and every error report; exits 1 after a report.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devaccess/ezusb.h"
#include "devices/devices.h"
#include "platform/device.h"
#include "tools/i2cmem/eeprom_jobs.h"
#include "tools/i2cmem/i2cmem.h"
#include "ui/form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  devices::InstallDevices();
  bool reported = false;
  ui::SetErrorSink([&](const QString& text) {
    std::printf("error: %s\n", text.toLocal8Bit().constData());
    reported = true;
  });
  const std::string job = argc > 1 ? argv[1] : "";
  if (job == "program" && argc == 4) {
    TForm1 form;
    form.Edit1->setText(argv[2]);
    form.OpenDialog1 = [file = std::string(argv[3])] { return file; };
    form.Button1->click();
    std::printf("%s\n", form.Edit3->text().toLocal8Bit().constData());
  } else if (job == "read" && argc == 5) {
    TForm1 form;
    form.Edit1->setText(argv[2]);
    form.Edit2->setText(argv[3]);
    form.SaveDialog1 = [file = std::string(argv[4])] { return file; };
    form.Button2->click();
    std::printf("%s\n", form.Edit3->text().toLocal8Bit().constData());
  } else if (job == "clicks" && argc == 3) {
    QPushButton button;
    ui::OnClick(&button, [] {
      // As a tool does: its own program first (here "sjmp $"), so that
      // releasing the 8051 runs that and not whatever the last tool left.
      EZUSB::HoldCpu();
      EZUSB::DownloadBuffer[0] = 0x80;
      EZUSB::DownloadBuffer[1] = 0xFE;
      EZUSB::DownloadBlock(0, 2);
      EZUSB::WriteRamByte(i2cmem::DataCell, 0xEE);
      EZUSB::RunCpu();
    });
    for (int i = std::atoi(argv[2]); i > 0; --i) button.click();
  } else {
    std::fprintf(stderr, "usage: shared_jobs program START FILE | read START COUNT FILE | clicks N\n");
    return 2;
  }
  usblab::FlushDevices();
  return reported ? 1 : 0;
}
