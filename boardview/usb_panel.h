// The board window's USB panel: the transfers programs made on the EZ-USB
// board of late, one a row, decoded (standard requests by name, vendor
// requests by their fields, bulk transfers by endpoint and size), with how
// each ended (stalls and time-outs marked); the chosen one's set-up packet
// and bytes below. Paused, the list stands still, and "Save capture..."
// writes it as a pcapng file (the form of USBLAB_CAPTURE).
#pragma once

#include <QWidget>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/capture.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace boardview {

class UsbPanel : public QWidget {
 public:
  explicit UsbPanel(QWidget* parent = nullptr);
  // The newest transfers, in order (those at or before Last() are passed over).
  void Add(const std::vector<usblab::UsbTransfer>& transfers);
  // The last transfer listed: the board process is asked for those after it.
  std::uint64_t Last() const { return last_; }
  bool Paused() const;
  void Clear();
  // The transfers listed, as a capture file; empty when done, else why not.
  std::string SaveCapture(const std::string& file) const;

  QTreeWidget* list;
  QPlainTextEdit* detail;  // the chosen transfer, whole
  QPushButton *pause, *clear, *saveCapture;
  QLabel* count;
  // Tells what a button did (the window's status line).
  std::function<void(const QString&)> onSaid;
  static constexpr std::size_t kMostListed = 1000;

 private:
  void Counted();
  void ShowDetail();
  std::deque<usblab::UsbTransfer> listed_;
  std::uint64_t last_ = 0;
};

}  // namespace boardview
