// The board window's Debug panel: `usblab debug` with a face. One's own
// firmware (PROG.cdb and PROG.ihx from sdcc --debug) shown by its source, the
// line the 8051 stands on marked; a click on a line sets or deletes a
// breakpoint there; Run, Continue, Halt, Step, Next, Finish and Detach as
// buttons; a watch list of expressions printed at each stop; and a command
// line for anything else the debugger takes. It is the one debugging session
// on the board while a program is open in it, and the tools go on meanwhile.
//
// The debugger runs on a thread of its own, where a Continue may wait long
// for a breakpoint: the window never waits with it, and Halt stops it.
#pragma once

#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug/cdb.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QThread;
class QTreeWidget;

namespace boardview {

class DebugWorker;

class DebugPanel : public QWidget {
 public:
  explicit DebugPanel(std::filesystem::path boardProgram, QWidget* parent = nullptr);
  ~DebugPanel() override;

  // Debugs PROG (PROG.cdb, PROG.ihx, the sources beside them): empty when
  // the session is open, else why not.
  std::string Open(const std::filesystem::path& program);
  bool Busy() const { return busy_; }
  bool Open() const { return open_; }

  QPushButton *choose, *run, *cont, *halt, *step, *next, *finish, *detach;
  QListWidget* source;  // the current file, a line an item
  QTreeWidget* watches;
  QLineEdit *watch, *command;
  QPlainTextEdit* answers;
  QLabel* where;
  // Tells what happened (the window's status line).
  std::function<void(const QString&)> onSaid;

  // What the debugger thread reports after each command.
  struct Report {
    std::string answer;
    std::string state;  // halted, running, held, stopped
    std::optional<debug::SourceLine> line;
    std::map<int, debug::SourceLine> breakpoints;
    std::vector<std::pair<std::string, std::string>> watched;  // expression, what print said
    std::filesystem::path file;  // the source of `line`, or the program's first
    bool ended = false;  // the session ended (detach, the board process gone)
  };

 private:
  void Send(const std::string& line);
  void Take(const Report& report);
  void ShowFile(const std::filesystem::path& file, const std::string& name);
  void Mark();
  void LineClicked(int row);
  void Enable();
  void Close();

  std::filesystem::path boardProgram_;
  QThread* thread_ = nullptr;
  DebugWorker* worker_ = nullptr;
  bool open_ = false, busy_ = false;
  Report last_;
  std::string shownName_;  // the file in the source list, as the debug information names it
  std::vector<std::string> watchList_;
};

}  // namespace boardview
