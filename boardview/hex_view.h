// An EEPROM's bytes as a hex dump, sixteen a row with their address and
// characters, the bytes written lately highlighted. Only the rows in sight
// are drawn, so a 32 KiB chip costs no more than a small one.
#pragma once

#include <QAbstractScrollArea>
#include <cstdint>
#include <string>
#include <vector>

namespace boardview {

class HexView : public QAbstractScrollArea {
 public:
  explicit HexView(QWidget* parent = nullptr);
  // The bytes, and which of them were written lately.
  void Show(std::vector<std::uint8_t> bytes, std::vector<bool> fresh);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  const std::vector<bool>& Fresh() const { return fresh_; }
  // The row of `address` scrolled into sight.
  void ScrollTo(std::size_t address);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void UpdateScrollBar();
  int RowHeight() const;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> fresh_;
};

// The look's "written" ranges ("0x0010-0x0012 0x0100-0x01FF") as one flag a byte.
std::vector<bool> FreshBytes(const std::string& ranges, std::size_t size);
// The look's "bytes", two hex digits a byte.
std::vector<std::uint8_t> HexBytes(const std::string& hex);

}  // namespace boardview
