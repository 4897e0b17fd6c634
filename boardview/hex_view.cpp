/*
 * Shows a block of bytes as a scrolling hex dump, sixteen to a row, with the fresh ones
 * highlighted. The two free functions turn text into the vectors that Show takes. Scrolling counts
 * in rows, so the scroll bar's value is the first row painted, and its range must be worked out
 * again whenever the bytes or the height change.
 */
#include "boardview/hex_view.h"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <cstdlib>
#include <sstream>

namespace boardview {

// Reads blank-separated ranges with both ends included: "0x20-0x22" marks 0x20, 0x21 and 0x22.
// Base 0 accepts hex with 0x as well as decimal. Words without a dash are skipped, and addresses
// from size upwards are ignored.
std::vector<bool> FreshBytes(const std::string& ranges, std::size_t size) {
  std::vector<bool> fresh(size, false);
  std::istringstream in(ranges);
  for (std::string range; in >> range;) {
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    const auto first = std::strtoul(range.c_str(), nullptr, 0), last = std::strtoul(range.c_str() + dash + 1, nullptr, 0);
    for (auto a = first; a <= last && a < size; ++a) fresh[a] = true;
  }
  return fresh;
}

// Takes digits in pairs with no separators: "0AFF" gives 10 and 255. An odd last digit is dropped.
std::vector<std::uint8_t> HexBytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

HexView::HexView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("HexView");
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(11);
  // The painter takes the viewport's font while the measurements use this widget's, so both need
  // the same one or the columns drift.
  viewport()->setFont(font);
  setFont(font);
}

int HexView::RowHeight() const { return fontMetrics().height() + 2; }

void HexView::Show(std::vector<std::uint8_t> bytes, std::vector<bool> fresh) {
  if (bytes == bytes_ && fresh == fresh_) return;  // nothing new to draw
  bytes_ = std::move(bytes);
  fresh_ = std::move(fresh);
  UpdateScrollBar();
  viewport()->update();
}

// Address 0x123 is in row 18. The scroll bar clamps the value to its range, so Show must come
// first, and an address near the end may appear below the top.
void HexView::ScrollTo(std::size_t address) {
  verticalScrollBar()->setValue(static_cast<int>(address / 16));
}

void HexView::UpdateScrollBar() {
  // Rounds up, so 20 bytes make 2 rows. With 16 rows and 10 visible the range is 0 to 6, which
  // puts the last row at the bottom.
  const int rows = static_cast<int>((bytes_.size() + 15) / 16);
  const int visible = std::max(1, viewport()->height() / RowHeight());
  verticalScrollBar()->setRange(0, std::max(0, rows - visible));
  verticalScrollBar()->setPageStep(visible);
}

void HexView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBar();
}

void HexView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), palette().base());
  const int rowHeight = RowHeight(), charWidth = fontMetrics().horizontalAdvance('0');
  const int first = verticalScrollBar()->value();
  // Starts at the scrolled row and stops at the end of the data or the viewport; a last row may be
  // cut off.
  for (int row = first, y = 0; row * 16 < static_cast<int>(bytes_.size()) && y < viewport()->height(); ++row, y += rowHeight) {
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(4, y + fontMetrics().ascent() + 1, QString("%1").arg(row * 16, 4, 16, QChar('0')).toUpper());
    QString text;
    for (int i = 0; i < 16 && row * 16 + i < static_cast<int>(bytes_.size()); ++i) {
      const std::size_t a = static_cast<std::size_t>(row * 16 + i);
      // Columns are counted in characters: four address digits and two blanks, then three per
      // byte, so byte 5 starts at column 21 and the text at column 54.
      const QRect cell(4 + (6 + i * 3) * charWidth - 2, y, 2 * charWidth + 4, rowHeight);
      // fresh_ may be shorter than bytes_; bytes beyond it count as not fresh. The fill precedes
      // the digits, which it would otherwise cover.
      if (a < fresh_.size() && fresh_[a]) p.fillRect(cell, QColor(0xFF, 0xD5, 0x4F));
      p.setPen(palette().color(QPalette::Text));
      p.drawText(cell.x() + 2, y + fontMetrics().ascent() + 1, QString("%1").arg(bytes_[a], 2, 16, QChar('0')).toUpper());
      // Printable ASCII appears as itself, everything else as a dot, so the text keeps one
      // character per byte.
      text += bytes_[a] >= 0x20 && bytes_[a] < 0x7F ? QChar(bytes_[a]) : QChar('.');
    }
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(4 + (6 + 16 * 3) * charWidth, y + fontMetrics().ascent() + 1, text);
  }
}

}  // namespace boardview
