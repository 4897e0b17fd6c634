/*
 * Joins a terminal device to the window's event loop: a notifier calls Arrived when there is
 * something to read, and keyPressEvent writes keys straight to the descriptor. Nothing typed is
 * put into the text here; it appears only if it comes back over the line. fd_ and notifier_ are
 * set up by Open and ended together by Close, which also runs before each opening.
 */
#include "boardview/serial_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QFontDatabase>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

namespace boardview {

SerialTerminal::SerialTerminal(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("Terminal");
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  setReadOnly(true);  // what is typed goes to the line, not into the text
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setMaximumBlockCount(2000);
}

SerialTerminal::~SerialTerminal() { Close(); }

std::string SerialTerminal::Open(int n, const std::filesystem::path& folder) {
  Close();
  const auto line = folder / ("serial" + std::to_string(n));
  // Non-blocking, so a read with nothing waiting cannot freeze the window; O_NOCTTY keeps the line
  // from becoming the process's controlling terminal.
  fd_ = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return line.string() + ": " + std::strerror(errno);
  termios modes{};
  if (::tcgetattr(fd_, &modes) == 0) {  // raw, as a terminal program sets its side
    ::cfmakeraw(&modes);
    ::tcsetattr(fd_, TCSANOW, &modes);
  }
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Arrived(); });
  return {};
}

void SerialTerminal::Close() {
  // The notifier goes first, so it never watches a closed descriptor.
  delete notifier_;
  notifier_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SerialTerminal::Arrived() {
  char bytes[512];
  const ssize_t n = ::read(fd_, bytes, sizeof bytes);
  if (n <= 0) {
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    Close();  // the board process is gone: the line with it
    appendPlainText("[the line closed]");
    return;
  }
  QString text;
  for (ssize_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') continue;  // a line ends at its "\n"
    text += c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar(0xB7);
  }
  // Text goes in at the cursor, which a selection may have moved.
  moveCursor(QTextCursor::End);
  insertPlainText(text);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void SerialTerminal::keyPressEvent(QKeyEvent* event) {
  QByteArray bytes = event->text().toLatin1();
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) bytes = "\r";
  // Keys without text, such as the arrows, keep their usual use in the view.
  if (fd_ < 0 || bytes.isEmpty()) return QPlainTextEdit::keyPressEvent(event);
  [[maybe_unused]] const ssize_t sent = ::write(fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace boardview
