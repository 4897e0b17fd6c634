#include "boardview/usb_panel.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace boardview {
namespace {

QString TimeOf(std::uint64_t wallMicros) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wallMicros / 1000)).toString("HH:mm:ss.zzz");
}

// The first bytes, as a bus analyser shows them.
QString DataOf(const usblab::UsbTransfer& t) {
  constexpr std::size_t kShown = 16;
  QString text;
  for (std::size_t i = 0; i < t.data.size() && i < kShown; ++i)
    text += QString("%1 ").arg(t.data[i], 2, 16, QChar('0')).toUpper();
  if (t.data.size() > kShown) text += "...";
  return text.trimmed();
}

}  // namespace

UsbPanel::UsbPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("UsbPanel");
  list = new QTreeWidget;
  list->setObjectName("Transfers");
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setHeaderLabels({"Time", "Program", "Transfer", "Outcome", "Data"});
  list->header()->setStretchLastSection(true);
  for (const auto& [column, width] : {std::pair{0, 88}, {1, 80}, {2, 200}, {3, 64}}) list->setColumnWidth(column, width);
  pause = new QPushButton("Pause");
  pause->setObjectName("Pause");
  pause->setCheckable(true);
  clear = new QPushButton("Clear");
  clear->setObjectName("Clear");
  saveCapture = new QPushButton("Save capture...");
  saveCapture->setObjectName("SaveCapture");
  count = new QLabel;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(pause);
  buttons->addWidget(clear);
  buttons->addWidget(saveCapture);
  buttons->addStretch(1);
  buttons->addWidget(count);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list, 1);
  layout->addLayout(buttons);
  connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
  connect(saveCapture, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getSaveFileName(this, "Save capture", "usb.pcapng", "pcapng captures (*.pcapng)");
    if (file.isEmpty()) return;
    const std::string why = SaveCapture(file.toStdString());
    if (onSaid) onSaid(why.empty() ? QString("Saved %1 transfers; Wireshark opens the file.").arg(listed_.size())
                                   : QString::fromStdString(why));
  });
  Counted();
}

bool UsbPanel::Paused() const { return pause->isChecked(); }

void UsbPanel::Clear() {
  listed_.clear();
  list->clear();
  Counted();
}

void UsbPanel::Add(const std::vector<usblab::UsbTransfer>& transfers) {
  QScrollBar* bar = list->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  for (const auto& t : transfers) {
    if (t.seq <= last_) continue;
    last_ = t.seq;
    listed_.push_back(t);
    auto* row = new QTreeWidgetItem({TimeOf(t.submitted), QString::fromStdString(t.program),
                                     QString::fromStdString(t.What()), QString::fromStdString(t.Outcome()),
                                     DataOf(t)});
    row->setToolTip(1, QString("%1, pid %2").arg(QString::fromStdString(t.program)).arg(t.pid));
    row->setToolTip(2, QString::fromStdString(t.What()));
    if (t.error != 0)
      for (int c = 0; c < 5; ++c) row->setForeground(c, QColor(0xB0, 0x20, 0x20));
    list->addTopLevelItem(row);
  }
  while (listed_.size() > kMostListed) {
    listed_.pop_front();
    delete list->takeTopLevelItem(0);
  }
  if (atEnd) list->scrollToBottom();  // follows the newest unless the user scrolled back
  Counted();
}

void UsbPanel::Counted() {
  count->setText(QString("%1 transfers").arg(listed_.size()));
}

std::string UsbPanel::SaveCapture(const std::string& file) const {
  const std::vector<usblab::UsbTransfer> all(listed_.begin(), listed_.end());
  const std::string bytes = usblab::CaptureFile(all);
  QFile out(QString::fromStdString(file));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !out.flush())
    return file + ": " + out.errorString().toStdString();
  return {};
}

}  // namespace boardview
