// One of the board's serial lines as a terminal inside the board window: it
// opens the line's pseudo-terminal in the board process's folder (serial0,
// serial1) while it is shown, as a terminal program would, shows what the
// firmware sends and sends what is typed, byte by byte. Closed, it listens
// no more: board time then moves with the programs' requests only again.
#pragma once

#include <QPlainTextEdit>
#include <filesystem>
#include <string>

class QSocketNotifier;

namespace boardview {

class SerialTerminal : public QPlainTextEdit {
 public:
  explicit SerialTerminal(QWidget* parent = nullptr);
  ~SerialTerminal() override;
  // Opens line `n` in `folder`: empty when open, else why not.
  std::string Open(int n, const std::filesystem::path& folder);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Arrived();
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace boardview
