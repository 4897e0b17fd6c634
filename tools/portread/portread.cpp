#include "tools/portread/portread.h"

#include <QLineEdit>
#include <QPushButton>

#include "tools/portread/ports.h"
#include "ui/form.h"

TForm1::TForm1() {
  ui::SetupForm(this, "EZ-USB Test2", 225, 258);
  Button1 = ui::AddButton(this, "Button1", "Port-Eingaben", 48, 24, 105, 41);
  Edit1 = ui::AddEdit(this, "Edit1", "Edit1", 56, 96, 89, 21);
  Edit2 = ui::AddEdit(this, "Edit2", "Edit2", 56, 128, 89, 21);
  Edit3 = ui::AddEdit(this, "Edit3", "Edit3", 56, 160, 89, 21);
  ui::OnClick(Button1, [this] { Button1Click(); });
}

void TForm1::Button1Click() {
  const auto ports = portread::ReadPorts();
  if (!ports) return;
  Edit1->setText(QStringLiteral("Port A: ") + QString::number((*ports)[0]));
  Edit2->setText(QStringLiteral("Port B: ") + QString::number((*ports)[1]));
  Edit3->setText(QStringLiteral("Port C: ") + QString::number((*ports)[2]));
}
