/*
 * Runs debugger commands on a second thread and shows their results in a Qt panel. Send posts one
 * line to DebugWorker::Execute, which fills a Report with the answer, the state, the breakpoints
 * and the watch values; Take then draws that Report back on the panel's thread. busy_ is set by
 * Send and cleared by Take, so one command is under way at a time and others are dropped
 * meanwhile. open_ spans a session, from Open until a Report says it ended or Close takes the
 * thread down.
 */
#include "boardview/debug_panel.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <fstream>
#include <sstream>

#include "debug/commands.h"
#include "debug/session.h"

namespace boardview {

// The session and the debugger, used on the debugger's thread only.
class DebugWorker : public QObject {
 public:
  // The debugger keeps working through *session_, so session_ must be declared, and thereby built,
  // before debugger_.
  DebugWorker(debug::DebugInfo info, std::unique_ptr<debug::Session> session, const std::filesystem::path& program)
      : session_(std::move(session)), debugger_(std::make_unique<debug::Debugger>(std::move(info), *session_, program)) {}

  // Runs one line, then gathers a whole snapshot, so the panel never has to ask the debugger
  // itself. An empty line serves to refresh the snapshot.
  DebugPanel::Report Execute(const std::string& line, const std::vector<std::string>& watches) {
    DebugPanel::Report report;
    // A detach posted by Close may come after the session has ended here but before Take has
    // cleared open_; it gets a bare "ended" report.
    if (!debugger_) {
      report.ended = true;
      return report;
    }
    std::ostringstream out;
    report.ended = !debugger_->Execute(line, out);
    report.answer = out.str();
    // Here the interrupt is the Halt button, not a terminal's Ctrl-C.
    if (const auto at = report.answer.find(" (Ctrl-C)"); at != std::string::npos) report.answer.erase(at, 9);
    const auto now = debugger_->Now();
    report.state = now.cpu.state;
    report.line = now.line;
    report.breakpoints = debugger_->BreakpointLines();
    // With no current line, the program's first file gives the panel something to show and to set
    // breakpoints in.
    report.file = debugger_->SourceFile(now.line ? now.line->file : debugger_->FirstFile());
    if (report.state == "halted")
      for (const auto& e : watches) {
        // For the watch "x" an answer "x = 5" becomes "5". An answer that doesn't begin with the
        // expression, such as an error, is kept whole.
        std::ostringstream said;
        debugger_->Execute("print " + e, said);
        std::string value = said.str();
        while (!value.empty() && value.back() == '\n') value.pop_back();
        // "e = VALUE", or why not
        if (const auto equals = value.find(" = "); equals != std::string::npos && value.rfind(e, 0) == 0)
          value = value.substr(equals + 3);
        report.watched.emplace_back(e, value);
      }
    if (report.state.empty()) report.ended = true;  // the board process is gone
    // The debugger goes first because it refers to the session.
    if (report.ended) {  // the connection ends: the board process lets the 8051 run on
      debugger_.reset();
      session_.reset();
    }
    return report;
  }

 private:
  std::unique_ptr<debug::Session> session_;
  std::unique_ptr<debug::Debugger> debugger_;
};

namespace {

QPushButton* Button(const char* text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  return b;
}

}  // namespace

DebugPanel::DebugPanel(std::filesystem::path boardProgram, QWidget* parent)
    : QWidget(parent), boardProgram_(std::move(boardProgram)) {
  setObjectName("DebugPanel");
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  choose = Button("Program...", "Choose");
  where = new QLabel("No program: choose its PROG.cdb (sdcc --debug).");
  where->setObjectName("Where");
  where->setWordWrap(true);
  run = Button("Run", "Run");
  cont = Button("Continue", "Continue");
  halt = Button("Halt", "Halt");
  step = Button("Step", "Step");
  next = Button("Next", "Next");
  finish = Button("Finish", "Finish");
  detach = Button("Detach", "Detach");
  source = new QListWidget;
  source->setObjectName("Source");
  source->setFont(fixed);
  source->setToolTip("Click a line to set or delete a breakpoint there.");
  watch = new QLineEdit;
  watch->setObjectName("Watch");
  watch->setPlaceholderText("Watch an expression (Enter)");
  watches = new QTreeWidget;
  watches->setObjectName("Watches");
  watches->setRootIsDecorated(false);
  watches->setHeaderLabels({"Expression", "Value"});
  watches->setFixedHeight(96);
  command = new QLineEdit;
  command->setObjectName("Command");
  command->setPlaceholderText("A debugger command: print, set var, x, where, list... (Enter)");
  answers = new QPlainTextEdit;
  answers->setObjectName("Answers");
  answers->setReadOnly(true);
  answers->setFont(fixed);
  answers->setFixedHeight(84);

  auto* top = new QHBoxLayout;
  top->addWidget(choose);
  top->addWidget(where, 1);
  auto* buttons = new QGridLayout;
  // Four to a row: Run, Continue, Halt and Detach above, Step, Next and Finish below.
  const QList<QPushButton*> all{run, cont, halt, detach, step, next, finish};
  for (int i = 0; i < all.size(); ++i) buttons->addWidget(all[i], i / 4, i % 4);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(buttons);
  layout->addWidget(source, 1);
  layout->addWidget(watch);
  layout->addWidget(watches);
  layout->addWidget(answers);
  layout->addWidget(command);

  connect(choose, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, "Debug a program", QString(),
                                                      "Debug information of sdcc --debug (*.cdb)");
    if (file.isEmpty()) return;
    // Open wants the program without its extension: /a/blink.cdb is passed as /a/blink.
    const std::string why = Open(std::filesystem::path(file.toStdString()).replace_extension());
    if (onSaid) onSaid(why.empty() ? QString("Debugging %1.").arg(file) : QString::fromStdString(why));
  });
  connect(run, &QPushButton::clicked, this, [this] { Send("run"); });
  connect(cont, &QPushButton::clicked, this, [this] { Send("continue"); });
  connect(step, &QPushButton::clicked, this, [this] { Send("step"); });
  connect(next, &QPushButton::clicked, this, [this] { Send("next"); });
  connect(finish, &QPushButton::clicked, this, [this] { Send("finish"); });
  connect(detach, &QPushButton::clicked, this, [this] { Send("detach"); });
  connect(halt, &QPushButton::clicked, this, [this] {
    // Interrupt is called straight from this thread: a posted "halt" would wait in the worker's
    // queue behind the very command it should stop, and Send drops lines while busy_.
    if (busy_) debug::Session::Interrupt();  // the command waiting stops where the 8051 is
    else Send("halt");
  });
  connect(source, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { LineClicked(source->row(item)); });
  connect(watch, &QLineEdit::returnPressed, this, [this] {
    const std::string e = watch->text().trimmed().toStdString();
    watch->clear();
    if (e.empty()) return;
    // The list outlives the session, so an expression may be entered before a program is open. The
    // empty command prints it at once; while busy, it is first evaluated with the next command.
    watchList_.push_back(e);
    if (!busy_ && open_) Send("");
  });
  connect(command, &QLineEdit::returnPressed, this, [this] {
    const std::string line = command->text().trimmed().toStdString();
    command->clear();
    if (!line.empty() && open_ && !busy_) Send(line);
  });
  Enable();
}

DebugPanel::~DebugPanel() { Close(); }

// Reached from the destructor, or from Open once the earlier session has ended and its last report
// has been taken. Without a thread there is nothing to do.
void DebugPanel::Close() {
  if (!thread_) return;
  // A command waiting for the 8051 stops; the session ends and the firmware runs on.
  debug::Session::Interrupt();
  // Blocks until the worker has finished its current command and detached. If open_ is false,
  // Execute has already released the session.
  if (open_)
    QMetaObject::invokeMethod(worker_, [w = worker_] { w->Execute("detach", {}); }, Qt::BlockingQueuedConnection);
  // The worker belongs to the other thread, so it is deleted after that thread has stopped and can
  // no longer run anything on it.
  thread_->quit();
  thread_->wait();
  delete worker_;
  delete thread_;
  worker_ = nullptr;
  thread_ = nullptr;
  open_ = busy_ = false;
}

std::string DebugPanel::Open(const std::filesystem::path& program) {
  if (open_) return "a program is being debugged: Detach first";
  std::string why;
  // Both steps that can fail come before any member changes, so a failure leaves the panel as it
  // was and returns the reason.
  auto info = debug::DebugInfo::Load(program, why);
  if (!info) return why;
  auto session = std::make_unique<debug::Session>();
  if (!session->Open(boardProgram_, why)) return why;
  Close();  // the thread of an ended session
  thread_ = new QThread;
  // The worker gets no parent, since Qt refuses to move an object with a parent to another thread.
  worker_ = new DebugWorker(std::move(*info), std::move(session), program);
  worker_->moveToThread(thread_);
  thread_->start();
  open_ = true;
  answers->clear();
  Send("");  // where it stands
  return {};
}

// Posts a command without waiting for it. A line sent with no session, or while another is under
// way, is dropped, not queued.
void DebugPanel::Send(const std::string& line) {
  if (!open_ || busy_) return;
  busy_ = true;
  Enable();
  if (!line.empty()) answers->appendPlainText(QString("(usblab-debug) %1").arg(QString::fromStdString(line)));
  if (line == "continue" || line == "run") where->setText("Running: Halt stops it.");
  // Clears an interrupt left by an earlier Halt or by Close. It must come before the posting, or
  // it could wipe out a Halt meant for this command.
  debug::Session::ClearInterrupt();
  // The context object decides the thread: worker_ for the command, then this for the report, as
  // widgets may be touched on the GUI thread alone. watchList_ is copied, so later additions don't
  // race with the worker.
  QMetaObject::invokeMethod(
      worker_,
      [this, w = worker_, line, list = watchList_] {
        const Report report = w->Execute(line, list);
        QMetaObject::invokeMethod(this, [this, report] { Take(report); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void DebugPanel::Take(const Report& report) {
  busy_ = false;
  last_ = report;
  std::string answer = report.answer;
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (!answer.empty()) answers->appendPlainText(QString::fromStdString(answer));
  if (report.ended) {
    open_ = false;
    where->setText("The session ended: the firmware runs on. Program... debugs one again.");
    source->clear();
    // Forgetting the name makes the next session load its file again, even one of the same name.
    shownName_.clear();
    watches->clear();
    Enable();
    return;
  }
  const std::string name = report.line ? report.line->file : report.file.filename().string();
  // The list is reloaded on a change of file; within one file it stays and Mark just moves the
  // marks.
  if (report.file != std::filesystem::path() && name != shownName_) ShowFile(report.file, name);
  watches->clear();
  for (const auto& [e, value] : report.watched)
    watches->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(e), QString::fromStdString(value)}));
  // Execute prints watches in the halted state alone, so report.watched is empty here and no
  // expression appears twice.
  for (const auto& e : watchList_)
    if (report.state != "halted")
      watches->addTopLevelItem(new QTreeWidgetItem({QString::fromStdString(e), "(while halted)"}));
  where->setText(report.line ? QString("%1 at %2:%3")
                                   .arg(QString::fromStdString(report.state), QString::fromStdString(report.line->file))
                                   .arg(report.line->line)
                             : QString("%1, outside the program's lines").arg(QString::fromStdString(report.state)));
  Mark();
  Enable();
}

void DebugPanel::ShowFile(const std::filesystem::path& file, const std::string& name) {
  source->clear();
  // Set even if the file can't be read, so later reports for the same file don't try again.
  shownName_ = name;
  std::ifstream in(file);
  if (!in) {
    source->addItem(QString("No source %1 beside the program.").arg(QString::fromStdString(name)));
    return;
  }
  // Row r holds line r + 1. The first two of the three leading blanks are the margin that Mark
  // overwrites in place.
  int n = 0;
  for (std::string text; std::getline(in, text);)
    source->addItem(QString("   %1  %2").arg(++n, 4).arg(QString::fromStdString(text)));
}

void DebugPanel::Mark() {
  // Lines count from 1, so 0 means no current line: the 8051 isn't halted, or stands in another
  // file or outside the known lines.
  const int current = last_.line && last_.line->file == shownName_ && last_.state == "halted" ? last_.line->line : 0;
  // Each row is set afresh, marked or not, which also removes the marks of the previous report.
  for (int row = 0; row < source->count(); ++row) {
    QListWidgetItem* item = source->item(row);
    bool breakpoint = false;
    for (const auto& [n, line] : last_.breakpoints) breakpoint = breakpoint || (line.file == shownName_ && line.line == row + 1);
    QString text = item->text();
    if (text.size() < 3) continue;
    text[0] = breakpoint ? QChar(0x25CF) : QChar(' ');  // a red dot in the margin
    text[1] = row + 1 == current ? QChar(0x25B6) : QChar(' ');
    item->setText(text);
    item->setForeground(breakpoint ? QColor(0xB0, 0x20, 0x20) : palette().text().color());
    item->setBackground(row + 1 == current ? QColor(0xFF, 0xEE, 0x99) : QColor(Qt::transparent));
  }
  if (current > 0) source->scrollToItem(source->item(current - 1), QAbstractItemView::PositionAtCenter);
}

void DebugPanel::LineClicked(int row) {
  if (!open_ || busy_ || shownName_.empty()) return;
  for (const auto& [n, line] : last_.breakpoints)
    if (line.file == shownName_ && line.line == row + 1) {
      Send("delete " + std::to_string(n));
      return;
    }
  Send("break " + shownName_ + ":" + std::to_string(row + 1));
}

// To be called after open_ or busy_ changes. Halt stays enabled while busy, as that is when it
// interrupts.
void DebugPanel::Enable() {
  choose->setEnabled(!open_);
  for (auto* b : {run, cont, step, next, finish, detach}) b->setEnabled(open_ && !busy_);
  halt->setEnabled(open_);
  command->setEnabled(open_ && !busy_);
}

}  // namespace boardview
