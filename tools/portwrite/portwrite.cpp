#include "tools/portwrite/portwrite.h"

#include <QPushButton>

#include "devaccess/channel.h"
#include "devaccess/codes.h"
#include "ui/form.h"

namespace portwrite {
namespace {

// A one-byte write request through an open handle; its outcome is not consulted.
void WriteByte(HANDLE h, std::uint16_t address, std::uint8_t value) {
  const auto record = devaccess::WriteRequest(address, value);
  devaccess::ChannelRequest(h, devaccess::CodeVendorRequest, record.data(), record.size(),
                            nullptr, 0);
}

}  // namespace

void DownloadPortCode() {
  const auto record = devaccess::DownloadOffsetRecord(0);
  // The payload travels in the output-buffer argument.
  auto payload = PortCodeImage;
  const HANDLE h = devaccess::ChannelOpen();
  devaccess::ChannelRequest(h, devaccess::CodeDownload, record.data(), record.size(),
                            payload.data(), payload.size());
  devaccess::ChannelClose(h);
}

void WriteCpuControl(std::uint8_t value) {
  const HANDLE h = devaccess::ChannelOpen();
  WriteByte(h, CpuControlAddress, value);
  devaccess::ChannelClose(h);
}

void CountPortC() {
  const HANDLE h = devaccess::ChannelOpen();
  for (int i = 0; i <= 255; ++i) WriteByte(h, PortValueCell, static_cast<std::uint8_t>(i));
  devaccess::ChannelClose(h);
}

}  // namespace portwrite

TForm1::TForm1() {
  ui::SetupForm(this, "EZ-USB Test3", 334, 173);
  PortInit = ui::AddButton(this, "PortInit", "Port C Init", 24, 24, 105, 41);
  Ausgaben = ui::AddButton(this, "Ausgaben", "Port-Ausgaben", 192, 24, 105, 41);
  Start = ui::AddButton(this, "Start", "Start", 24, 80, 105, 33);
  Reset = ui::AddButton(this, "Reset", "Reset", 192, 80, 105, 33);
  ui::OnClick(PortInit, [this] { PortInitClick(); });
  ui::OnClick(Ausgaben, [this] { AusgabenClick(); });
  ui::OnClick(Start, [this] { StartClick(); });
  ui::OnClick(Reset, [this] { ResetClick(); });
}

void TForm1::PortInitClick() { portwrite::DownloadPortCode(); }

void TForm1::AusgabenClick() { portwrite::CountPortC(); }

void TForm1::StartClick() { portwrite::WriteCpuControl(0); }

void TForm1::ResetClick() { portwrite::WriteCpuControl(1); }
