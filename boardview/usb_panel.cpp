/*
 * Lists USB transfers as rows of a tree and writes them out as a capture file. Add takes new
 * transfers into listed_ and gives each a row, keeping both in the same order and under the same
 * cap, so that record and row come and go together. A row carries its transfer's sequence number,
 * by which ShowDetail finds the full record when the current row changes. SaveCapture writes what
 * listed_ holds at that moment, so transfers trimmed or cleared away are not in the file.
 */
#include "boardview/usb_panel.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <algorithm>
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

// The list's time: minutes, seconds and milliseconds (the last moments);
// the chosen transfer's time whole.
QString TimeOf(std::uint64_t wallMicros, bool whole = false) {
  // Microseconds are cut, not rounded, to milliseconds: 61,234,567 becomes 61,234 and shows as
  // 01:01.234 in a time zone whole hours from UTC.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wallMicros / 1000))
      .toString(whole ? "yyyy-MM-dd HH:mm:ss.zzz" : "mm:ss.zzz");
}

// Bytes as a hex dump, sixteen a line with their offset.
QString Dump(const std::vector<std::uint8_t>& bytes) {
  QString text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The offset goes in front of every sixteenth byte, with a line break before all but the
    // first: 17 bytes give a line at 0000 with sixteen and a line at 0010 with one. No bytes give
    // an empty text.
    if (i % 16 == 0) text += QString(i ? "\n%1 " : "%1 ").arg(i, 4, 16, QChar('0'));
    text += QString(" %1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
  }
  return text;
}

}  // namespace

UsbPanel::UsbPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("UsbPanel");
  list = new QTreeWidget;
  list->setObjectName("Transfers");
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setHeaderLabels({"Time", "Program", "Transfer", "Outcome"});
  list->header()->setStretchLastSection(false);
  list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  // Wide enough for their longest texts; the transfer takes the rest.
  const QFontMetrics metrics(list->font());
  // The sample texts are measured in the list's own font, with 16 pixels to spare. A longer
  // program name is cut short in its column; the row's tool tip has it whole.
  for (const auto& [column, widest] : {std::pair{0, "88:88.888"}, {1, "pipecount"}, {3, "no handshake"}})
    list->setColumnWidth(column, metrics.horizontalAdvance(widest) + 16);
  detail = new QPlainTextEdit;
  detail->setObjectName("Detail");
  detail->setReadOnly(true);
  detail->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  detail->setFixedHeight(150);
  detail->setPlaceholderText("Click a transfer to see its set-up packet and bytes.");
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
  layout->addWidget(detail);
  layout->addLayout(buttons);
  connect(list, &QTreeWidget::currentItemChanged, this, [this] { ShowDetail(); });
  connect(clear, &QPushButton::clicked, this, [this] { Clear(); });
  connect(saveCapture, &QPushButton::clicked, this, [this] {
    // The dialog runs an event loop, so transfers may still be added while it is open. The file
    // and the count in the message are both taken after it closes, and so agree.
    const QString file = QFileDialog::getSaveFileName(this, "Save capture", "usb.pcapng", "pcapng captures (*.pcapng)");
    if (file.isEmpty()) return;
    const std::string why = SaveCapture(file.toStdString());
    if (onSaid) onSaid(why.empty() ? QString("Saved %1 transfers; Wireshark opens the file.").arg(listed_.size())
                                   : QString::fromStdString(why));
  });
  Counted();
}

bool UsbPanel::Paused() const { return pause->isChecked(); }

// last_ stays as it was, so the next Add does not bring back the transfers cleared away.
void UsbPanel::Clear() {
  listed_.clear();
  list->clear();
  detail->clear();
  Counted();
}

void UsbPanel::Add(const std::vector<usblab::UsbTransfer>& transfers) {
  QScrollBar* bar = list->verticalScrollBar();
  // Read before rows are added, since they raise the maximum. An empty list counts as at its end,
  // so a fresh one follows the newest.
  const bool atEnd = bar->value() == bar->maximum();
  for (const auto& t : transfers) {
    // Pieces may overlap what is listed already: a sequence number not above last_ is passed over,
    // which keeps listed_ in rising order without duplicates.
    if (t.seq <= last_) continue;
    last_ = t.seq;
    listed_.push_back(t);
    auto* row = new QTreeWidgetItem({TimeOf(t.submitted), QString::fromStdString(t.program),
                                     QString::fromStdString(t.What()), QString::fromStdString(t.Outcome())});
    // The key ShowDetail looks the record up by. A row's position would not do, as it shifts when
    // old rows are trimmed.
    row->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(t.seq));
    row->setToolTip(1, QString("%1, pid %2").arg(QString::fromStdString(t.program)).arg(t.pid));
    row->setToolTip(2, QString::fromStdString(t.What()));
    if (t.error != 0)
      for (int c = 0; c < 4; ++c) row->setForeground(c, QColor(0xB0, 0x20, 0x20));
    list->addTopLevelItem(row);
  }
  // Both ends are trimmed in step, the oldest first: with 1000 listed, adding 30 drops the first
  // 30. takeTopLevelItem hands the row over to the caller, so it has to be deleted here.
  while (listed_.size() > kMostListed) {
    listed_.pop_front();
    delete list->takeTopLevelItem(0);
  }
  if (atEnd) list->scrollToBottom();  // follows the newest unless the user scrolled back
  Counted();
}

void UsbPanel::ShowDetail() {
  const QTreeWidgetItem* row = list->currentItem();
  // 0 stands for no row chosen. Add lists only numbers above last_, which starts at 0, so it
  // matches no record and the detail is cleared.
  const std::uint64_t seq = row ? row->data(0, Qt::UserRole).toULongLong() : 0;
  const auto t = std::find_if(listed_.begin(), listed_.end(), [&](const auto& x) { return x.seq == seq; });
  if (t == listed_.end()) {
    detail->clear();
    return;
  }
  QString text = QString("%1 (%2, pid %3): %4\n")
                     .arg(TimeOf(t->submitted, true), QString::fromStdString(t->program))
                     .arg(t->pid)
                     .arg(QString::fromStdString(t->What()));
  if (t->type == usblab::UsbTransfer::Type::Control) {
    const auto setup = t->setup.Bytes();
    text += "set-up packet:";
    for (const std::uint8_t b : setup) text += QString(" %1").arg(b, 2, 16, QChar('0')).toUpper();
    text += "\n";
  }
  // The times are unsigned, so an end before the start would wrap to a huge number; it shows as 0
  // instead.
  text += QString("outcome: %1, after %2 µs\n")
              .arg(QString::fromStdString(t->Outcome()))
              .arg(t->done >= t->submitted ? t->done - t->submitted : 0);
  if (!t->data.empty()) {
    // A control transfer's direction comes from its set-up packet; for the other types it is the
    // top bit of the endpoint address, set for IN: 0x82 receives, 0x02 sends.
    const bool in = t->type == usblab::UsbTransfer::Type::Control ? t->setup.In() : (t->endpoint & 0x80);
    // The record may hold fewer bytes than went over the bus. Received data is measured against
    // the bytes moved, sent data against the length asked for: 64 bytes kept of a 4096-byte send
    // show as the first 64.
    text += QString(in ? "received" : "sent") +
            (t->data.size() < (in ? t->moved : t->length) ? QString(" (the first %1 bytes)").arg(t->data.size()) : "") +
            ":\n" + Dump(t->data);
  }
  detail->setPlainText(text);
}

void UsbPanel::Counted() {
  count->setText(QString("%1 transfers").arg(listed_.size()));
}

std::string UsbPanel::SaveCapture(const std::string& file) const {
  const std::vector<usblab::UsbTransfer> all(listed_.begin(), listed_.end());
  // The whole capture is built in memory before the file is opened and its old content cut off.
  const std::string bytes = usblab::CaptureFile(all);
  QFile out(QString::fromStdString(file));
  // The flush is part of the test because QFile buffers: a full disk may show only when the buffer
  // is written out.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !out.flush())
    return file + ": " + out.errorString().toStdString();
  return {};
}

}  // namespace boardview
