#include "tools/descprobe/descprobe.h"

#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "devaccess/channel.h"
#include "devaccess/codes.h"
#include "ui/form.h"

namespace descprobe {

Identifiers ReadIdentifiers() {
  std::array<std::uint8_t, 18> descriptor{};
  const HANDLE h = devaccess::ChannelOpen();
  devaccess::ChannelRequest(h, devaccess::CodeGetDeviceDescriptor, nullptr, 0, descriptor.data(),
                            descriptor.size());
  devaccess::ChannelClose(h);
  return {static_cast<std::uint16_t>(descriptor[8] | descriptor[9] << 8),
          static_cast<std::uint16_t>(descriptor[10] | descriptor[11] << 8)};
}

}  // namespace descprobe

TForm1::TForm1() {
  ui::SetupForm(this, "EZ-USB Test1", 222, 225);
  Button1 = ui::AddButton(this, "Button1", "Device-Descriptor", 48, 24, 105, 41);
  Edit1 = ui::AddEdit(this, "Edit1", "Edit1", 56, 96, 89, 21);
  Edit2 = ui::AddEdit(this, "Edit2", "Edit2", 56, 128, 89, 21);
  ui::OnClick(Button1, [this] { Button1Click(); });
}

void TForm1::Button1Click() {
  const auto ids = descprobe::ReadIdentifiers();
  Edit1->setText(QStringLiteral("VID: ") + QString::number(ids.vendor));
  Edit2->setText(QStringLiteral("PID: ") + QString::number(ids.product));
}
