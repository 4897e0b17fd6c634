/*
 * Builds the board window and keeps it in step with the board process. Looks arrive in two ways:
 * Refresh asks for one at the start and after a touch, and Watched takes those sent over the
 * watch's socket; both hand them to the picture, whose last shown look also serves the editor, the
 * USB panel and the image line. Changes go the other way, as text settings through Touch. A timer
 * ticks each second to start a lost watch again and to refresh the tab in sight. SignalEditor
 * turns a signal's text into fields and back, with a flag that keeps its own updates from being
 * sent as the user's.
 */
#include "boardview/window.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QTabWidget>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <sstream>

#include "sim/board/signal.h"

namespace boardview {
namespace {

// Made without a parent: the layout it is added to gives it one. The C locale keeps the decimal
// mark a point whatever the user's settings.
QDoubleSpinBox* Spin(double min, double max, int decimals, const QString& suffix) {
  auto* spin = new QDoubleSpinBox;
  spin->setRange(min, max);
  spin->setDecimals(decimals);
  spin->setSuffix(suffix);
  spin->setKeyboardTracking(false);  // a value is taken when typed whole (Enter, focus out)
  spin->setLocale(QLocale::c());
  return spin;
}

// The classic locale writes 2.5 with a point even where the program's locale would use a comma;
// the settings sent to the board process are built from this text.
std::string Number(double v) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << v;
  return out.str();
}

}  // namespace

SignalEditor::SignalEditor(QWidget* parent) : QWidget(parent) {
  setObjectName("Signal");
  shape = new QComboBox;
  shape->setObjectName("Shape");
  // The order matters: Set casts a parsed signal's shape to an index here, and Text uses the index
  // to pick the shape's word.
  shape->addItems({"constant", "sine", "square", "triangle", "sawtooth"});
  slider = new QSlider(Qt::Horizontal);
  slider->setObjectName("Slider");
  // The empty ranges of level, amplitude and offset are filled in by SetRange at the end of the
  // constructor.
  level = Spin(0, 0, 2, "");
  level->setObjectName("Level");
  hertz = Spin(0, 1e6, 3, " Hz");
  amplitude = Spin(0, 0, 2, "");
  offset = Spin(0, 0, 2, "");
  auto* form = new QFormLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->addRow("Shape", shape);
  auto* constant = new QHBoxLayout;
  constant->addWidget(slider, 1);
  constant->addWidget(level);
  form->addRow("Level", constant);
  form->addRow("Frequency", hertz);
  form->addRow("Amplitude", amplitude);
  form->addRow("Offset", offset);
  const auto changed = [this] { Changed(); };
  connect(shape, &QComboBox::currentIndexChanged, this, changed);
  // The slider counts in hundredths, so 250 is a level of 2.50. Setting the level would run
  // Changed through its own signal; quiet_ holds that back, and the one call below tells of the
  // move once.
  connect(slider, &QSlider::valueChanged, this, [this](int v) {
    if (quiet_) return;
    quiet_ = true;
    level->setValue(v / 100.0);
    quiet_ = false;
    Changed();
  });
  for (auto* spin : {level, hertz, amplitude, offset}) connect(spin, &QDoubleSpinBox::valueChanged, this, changed);
  SetRange(-5, 5, "V");
}

// A narrower range can clamp the present values and so emit change signals; quiet_ keeps those
// from being taken for the user's edits. For -5 to 5 the slider runs from -500 to 500 and the
// amplitude from 0 to 5, half the span.
void SignalEditor::SetRange(double min, double max, const QString& unit) {
  quiet_ = true;
  slider->setRange(static_cast<int>(std::lround(min * 100)), static_cast<int>(std::lround(max * 100)));
  level->setRange(min, max);
  amplitude->setRange(0, (max - min) / 2);
  offset->setRange(min, max);
  for (auto* spin : {level, amplitude, offset}) spin->setSuffix(" " + unit);
  quiet_ = false;
}

void SignalEditor::EnableFields() {
  // No selection (-1) counts as constant, as it does in Text.
  const bool dc = shape->currentIndex() <= 0;
  slider->setEnabled(dc), level->setEnabled(dc);
  hertz->setEnabled(!dc), amplitude->setEnabled(!dc), offset->setEnabled(!dc);
}

// Text that doesn't parse leaves the editor as it was. The fields clamp to their present range, so
// SetRange has to come first when the source changes.
void SignalEditor::Set(const std::string& text) {
  sim::Signal s;
  if (!sim::Signal::Parse(text, s)) return;
  quiet_ = true;
  shape->setCurrentIndex(static_cast<int>(s.shape));
  level->setValue(s.low);
  slider->setValue(static_cast<int>(std::lround(s.low * 100)));
  if (s.shape != sim::Signal::Shape::Dc) {
    hertz->setValue(s.hertz);
    // A signal is stored by its two extremes but edited as a swing around a middle: "sine 100 0.5
    // 3.5" gives amplitude 1.5 and offset 2, and Text turns these back into 0.5 and 3.5.
    amplitude->setValue((s.high - s.low) / 2);
    offset->setValue((s.high + s.low) / 2);
  }
  EnableFields();
  quiet_ = false;
}

std::string SignalEditor::Text() const {
  // In the order of the shape box's entries; only the first differs in wording, "dc" for
  // "constant".
  static const char* const kShapes[] = {"dc", "sine", "square", "triangle", "sawtooth"};
  const int index = shape->currentIndex();
  if (index <= 0) return "dc " + Number(level->value());
  const double low = offset->value() - amplitude->value(), high = offset->value() + amplitude->value();
  return std::string(kShapes[index]) + " " + Number(hertz->value()) + " " + Number(low) + " " + Number(high);
}

// Any edit of a field ends here. The slider follows the level under quiet_, or its handler would
// set the level again and tell of the change a second time.
void SignalEditor::Changed() {
  if (quiet_) return;
  EnableFields();
  quiet_ = true;
  slider->setValue(static_cast<int>(std::lround(level->value() * 100)));
  quiet_ = false;
  if (onChange) onChange(Text());
}

QWidget* Window::MakeEepromPanel() {
  chip = new QComboBox;
  chip->setObjectName("Chip");
  // Entry 0 is the 32768-byte EEPROM at 0xA0 and entry 1 the 256-byte one at 0xA2; LoadChip and
  // RefreshPanel choose key and size by this index.
  chip->addItems({"24C256 at I2C 0xA0", "24C02 at I2C 0xA2"});
  hex = new HexView;
  loadChip = new QPushButton("Load from file...");
  loadChip->setObjectName("LoadChip");
  saveChip = new QPushButton("Save to file...");
  saveChip->setObjectName("SaveChip");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(loadChip);
  buttons->addWidget(saveChip);
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(chip);
  layout->addWidget(hex, 1);
  layout->addLayout(buttons);
  layout->addWidget(new QLabel("Bytes written in the last 3 s of board time are marked."));
  connect(chip, &QComboBox::currentIndexChanged, this, [this] { RefreshPanel(); });
  connect(loadChip, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, "Load into the EEPROM");
    if (file.isEmpty()) return;
    const std::string why = LoadChip(file.toStdString());
    status->setText(why.empty() ? "Loaded into the EEPROM." : QString::fromStdString(why));
  });
  connect(saveChip, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getSaveFileName(this, "Save the EEPROM's bytes");
    if (file.isEmpty()) return;
    const std::string why = SaveChip(file.toStdString());
    status->setText(why.empty() ? "Saved the EEPROM's bytes." : QString::fromStdString(why));
  });
  return panel;
}

QWidget* Window::MakeSerialPanel() {
  line = new QComboBox;
  line->setObjectName("Line");
  // The index is the port number given to the terminal, and the one the picture's onSerial passes
  // in.
  line->addItems({"serial0: port 0 (RxD0, TxD0 on port C)", "serial1: port 1 (RxD1, TxD1 on port B)"});
  terminal = new SerialTerminal;
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->addWidget(line);
  layout->addWidget(terminal, 1);
  auto* note = new QLabel("While this panel is in sight the window listens on the line, as a terminal "
                          "program would: board time keeps pace with the clock. Click the text and type.");
  note->setWordWrap(true);
  layout->addWidget(note);
  connect(line, &QComboBox::currentIndexChanged, this, [this] { ListenOrNot(); });
  return panel;
}

// Runs when the tab or the chosen line changes. Leaving the tab closes the terminal, so the window
// holds the line only while the panel is the current tab.
void Window::ListenOrNot() {
  const bool shown = InSight(serialPanel_);
  if (!shown) {
    terminal->Close();
    return;
  }
  const std::string why = terminal->Open(line->currentIndex(), usblab::board_wire::SocketFolder());
  if (!why.empty()) status->setText(QString::fromStdString(why));
  terminal->setFocus();
}

std::string Window::LoadChip(const std::string& file) {
  QFile in(QString::fromStdString(file));
  if (!in.open(QIODevice::ReadOnly)) return file + ": " + in.errorString().toStdString();
  const std::size_t room = chip->currentIndex() == 0 ? 32768 : 256;
  // One byte more than fits is asked for, which shows a file too large without reading it whole:
  // for the small EEPROM, 257 bytes back mean refusal, before anything is sent.
  const QByteArray bytes = in.read(static_cast<qint64>(room) + 1);
  if (static_cast<std::size_t>(bytes.size()) > room) return file + " is larger than the EEPROM";
  const std::string key = chip->currentIndex() == 0 ? "eeprom.0xA0" : "eeprom.0xA2";
  // In pieces a touch carries.
  for (qsizetype at = 0; at < bytes.size(); at += 256) {
    // Each touch carries a decimal offset and up to 256 bytes in hex: 600 bytes go as pieces at 0,
    // 256 and 512, the last of 88 bytes. A refused piece ends the loading, with the pieces before
    // it already sent.
    const std::string piece = bytes.mid(at, 256).toHex().toUpper().toStdString();
    const std::string why = board_.Touch(key + " = " + std::to_string(at) + " " + piece);
    if (!why.empty()) return why;
  }
  RefreshPanel();
  return {};
}

std::string Window::SaveChip(const std::string& file) {
  RefreshPanel();
  const auto& bytes = hex->Bytes();
  if (bytes.empty()) return "the board process can't be reached";
  // A short write or a failed flush counts as failure; the flush brings out errors that buffering
  // would otherwise hide until the file closes.
  QFile out(QString::fromStdString(file));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) || !out.flush())
    return file + ": " + out.errorString().toStdString();
  return {};
}

// Goes by the current tab alone, not by whether the window itself is visible.
bool Window::InSight(QWidget* panel) const { return panels->currentWidget() == panel; }

// Only the tab in sight costs a request; the Board, Serial and Debug tabs need none here. When the
// look fails or has no bytes, the hex view keeps what it showed.
void Window::RefreshPanel() {
  if (InSight(eepromPanel_)) {
    const auto look = board_.Take(chip->currentIndex() == 0 ? "eeprom 0xA0" : "eeprom 0xA2");
    if (!look || !look->count("bytes")) return;
    auto bytes = HexBytes(look->at("bytes"));
    // Taken before the call below, which moves bytes away: the order in which arguments are
    // evaluated isn't fixed, so reading the size there could find it empty.
    const auto size = bytes.size();
    hex->Show(std::move(bytes), FreshBytes(look->count("written") ? look->at("written") : "", size));
  } else if (InSight(usb)) {
    TakeTransfers();
  } else if (InSight(cpuPanel_)) {
    ShowCpu();
  }
}

void Window::TakeTransfers() {
  // Nothing is asked while paused. Last() stands still meanwhile, so listing goes on from there
  // afterwards.
  if (usb->Paused()) return;
  // A board process started again counts from the start: list on from there.
  const auto last = picture->Shown().find("usb.last");
  const std::uint64_t served = last == picture->Shown().end() ? 0 : std::strtoull(last->second.c_str(), nullptr, 10);
  // The look already drawn carries the newest number, so an idle bus costs no request at each
  // tick.
  if (last != picture->Shown().end() && served == usb->Last()) return;  // nothing new
  std::uint64_t after = served < usb->Last() ? 0 : usb->Last();
  // The bound keeps a long backlog from holding up the window's thread; what is left waits for the
  // next refresh.
  for (int pieces = 0; pieces < 20; ++pieces) {
    const auto transfers = board_.Transfers(after);
    if (!transfers || transfers->empty()) return;
    if (after == 0 && usb->Last() > 0) usb->Clear();
    usb->Add(*transfers);
    after = usb->Last();
  }
}

void Window::ShowCpu() {
  const auto look = board_.Take("cpu");
  if (!look) return;
  QString text;
  // A key the look lacks is left out rather than shown empty. Names are padded to six characters,
  // so the values line up in the fixed font.
  for (const char* key : {"state", "pc", "a", "b", "psw", "sp", "dptr", "bank", "r0", "r1", "r2", "r3", "r4", "r5",
                          "r6", "r7", "cycles"})
    if (look->count(key)) text += QString("%1 %2\n").arg(key, -6).arg(QString::fromStdString(look->at(key)));
  registers->setText(text);
  // The SFRs, while the 8051 stands still (a running one's are stale at once).
  const auto state = look->find("state");
  // With no state in the look the SFRs are asked for all the same; only "running" rules them out.
  const auto sfr = state != look->end() && state->second == "running" ? std::nullopt : board_.Take("sfr");
  QString table;
  if (sfr && !sfr->empty()) {
    // Three to a line: the first and second entries are followed by spaces, the third by a line
    // break.
    int column = 0;
    for (const auto& [name, value] : *sfr)
      table += QString("%1 %2").arg(QString::fromStdString(name), -7).arg(QString::fromStdString(value)) +
               (++column % 3 ? "   " : "\n");
  } else {
    table = "The SFRs show while the 8051 is held, halted or stopped.";
  }
  sfrs->setText(table);
  // The image line comes from the picture's last look, not from the "cpu" one taken above.
  ShowImage(picture->Shown());
}

void Window::ShowImage(const Look& look) {
  const auto it = look.find("image");
  if (it == look.end()) {
    image->setText("Last image: none loaded since the board came on.");
    return;
  }
  // "BYTES LOW HIGH CRC WHEN PROGRAM PID"
  std::istringstream in(it->second);
  unsigned long long bytes = 0, when = 0;
  std::string low, high, crc, program;
  int pid = 0;
  in >> bytes >> low >> high >> crc >> when >> program >> pid;
  // The time is in microseconds and Qt takes milliseconds.
  const QString at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when / 1000)).toString("HH:mm:ss");
  // The prefix is tested at the start of the name only, and its seven characters are cut off:
  // "eeprom.0xA0" shows as I2C 0xA0. Any other name is that of a program, shown with its pid and
  // the time.
  const QString by = program.rfind("eeprom.", 0) == 0
                         ? QString("the boot EEPROM at I2C %1, at power-up").arg(QString::fromStdString(program.substr(7)))
                         : QString("%1 (pid %2) at %3").arg(QString::fromStdString(program)).arg(pid).arg(at);
  image->setText(QString("Last image: %1 bytes at %2-%3, CRC-32 %4,\nloaded by %5.")
                     .arg(bytes)
                     .arg(QString::fromStdString(low), QString::fromStdString(high), QString::fromStdString(crc), by));
}

QWidget* Window::MakeCpuPanel() {
  // ShowCpu lines its columns up with spaces, which works only in a fixed-width font.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  registers = new QLabel;
  registers->setObjectName("Registers");
  registers->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  registers->setFont(fixed);
  sfrs = new QLabel;
  sfrs->setObjectName("Sfrs");
  sfrs->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  sfrs->setFont(fixed);
  sfrs->setWordWrap(true);
  image = new QLabel;
  image->setObjectName("Image");
  image->setWordWrap(true);
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  auto* top = new QHBoxLayout;
  top->addWidget(registers);
  auto* sfrBox = new QGroupBox("SFRs");
  (new QVBoxLayout(sfrBox))->addWidget(sfrs);
  top->addWidget(sfrBox, 1);
  layout->addLayout(top);
  layout->addWidget(image);
  layout->addStretch(1);
  return panel;
}

// Controls are made and filled before their handlers are connected, because filling a combo box or
// adding the first tab emits change signals that would reach panels not yet built. The first look
// comes last, when everything it touches exists.
Window::Window(std::filesystem::path boardProgram, QWidget* parent)
    : QWidget(parent), board_(boardProgram) {
  setObjectName("BoardWindow");
  setWindowTitle("usblab board");
  picture = new Picture;
  picture->onTouch = [this](const std::string& setting) { Touch(setting); };

  source = new QComboBox;
  source->setObjectName("Source");
  // The positions are a contract: 0 to 7 are the converter's channels, 8 and 9 the I/O board's
  // inputs, 10 the thermometer. SourceKey, ShowSource and the picture's onChannel all count on
  // them.
  for (int ch = 0; ch < 8; ++ch) source->addItem(QString("Converter input CH%1").arg(ch));
  source->addItems({"I/O board, analog input A", "I/O board, analog input B", "Thermometer"});
  signal = new SignalEditor;
  step = Spin(0.1, 1e9, 3, " µs");
  step->setObjectName("Step");
  reset = new QPushButton("Reset board");
  reset->setObjectName("Reset");
  save = new QPushButton("Save as defaults");
  save->setObjectName("Save");
  status = new QLabel;
  status->setObjectName("Status");
  status->setWordWrap(true);
  status->setFixedWidth(540);

  auto* feeds = new QGroupBox("Signals fed to the boards");
  auto* feedsLayout = new QVBoxLayout(feeds);
  feedsLayout->addWidget(source);
  feedsLayout->addWidget(signal);
  auto* counter = new QGroupBox("Logic counter on port B");
  (new QFormLayout(counter))->addRow("Step", step);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(reset);
  buttons->addWidget(save);
  auto* side = new QVBoxLayout;
  side->addWidget(feeds);
  side->addWidget(counter);
  side->addLayout(buttons);
  side->addStretch(1);
  auto* sideWidget = new QWidget;
  sideWidget->setLayout(side);
  panels = new QTabWidget;
  panels->setObjectName("Panels");
  panels->setFixedWidth(540);
  panels->addTab(sideWidget, "Board");
  panels->addTab(eepromPanel_ = MakeEepromPanel(), "EEPROMs");
  usb = new UsbPanel;
  usb->onSaid = [this](const QString& said) { status->setText(said); };
  panels->addTab(usb, "USB");
  panels->addTab(cpuPanel_ = MakeCpuPanel(), "8051");
  panels->addTab(serialPanel_ = MakeSerialPanel(), "Serial");
  debugger = new DebugPanel(boardProgram);
  debugger->onSaid = [this](const QString& said) { status->setText(said); };
  panels->addTab(debugger, "Debug");
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(picture, 1);
  // What the board process said of the last touch, load or save, below
  // whichever panel is in sight.
  auto* right = new QVBoxLayout;
  right->addWidget(panels, 1);
  right->addWidget(status);
  layout->addLayout(right);
  resize(1420, 660);

  // The key is worked out at each change, so an edit goes to whichever source is chosen at that
  // moment.
  signal->onChange = [this](const std::string& text) { Touch(SourceKey() + " = " + text); };
  connect(step, &QDoubleSpinBox::valueChanged, this, [this](double v) { Touch("logic.step_us = " + Number(v)); });
  connect(source, &QComboBox::currentIndexChanged, this, [this] { ShowSource(); });
  picture->onChannel = [this](int ch) {
    source->setCurrentIndex(ch);
    panels->setCurrentIndex(0);
  };
  picture->onSerial = [this](int n) {  // the line's terminal
    // The line is chosen before the tab is shown, so that coming from another tab the terminal
    // opens straight on the new line and not first on the old one.
    line->setCurrentIndex(n);
    panels->setCurrentWidget(serialPanel_);
  };
  connect(reset, &QPushButton::clicked, this, [this] {
    const std::string why = board_.Reset();
    status->setText(why.empty() ? "The EZ-USB board was unplugged and plugged in again." : QString::fromStdString(why));
  });
  connect(save, &QPushButton::clicked, this, [this] {
    const std::string why = board_.Touch("save");
    status->setText(why.empty() ? "Saved in board.conf: the boards start so from now on." : QString::fromStdString(why));
  });
  // A second's tick: the watch again where it ended (the board process
  // gone), the panel in sight looked at again.
  timer = new QTimer(this);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, [this] {
    if (!watch_.Watching()) Watch();
    RefreshPanel();
  });
  timer->start();
  // Connected once all tabs are in. RefreshPanel fills the new tab at once instead of at the next
  // tick, and ListenOrNot opens or closes the serial line.
  connect(panels, &QTabWidget::currentChanged, this, [this] {
    RefreshPanel();
    ListenOrNot();
  });
  // Refresh goes first: it settles reachable_, which Watch reads to decide whether it needs a look
  // of its own.
  Refresh();
  Watch();
}

Window::~Window() = default;

void Window::Watch() {
  // The old notifier is bound to the descriptor of the watch that ended, so it has to go before a
  // new watch starts. It also stays null if the start fails, and the timer's next tick tries
  // again.
  delete notifier_;
  notifier_ = nullptr;
  if (!reachable_ && !board_.Take()) return;  // a board process started for it first
  const auto first = watch_.Start();
  if (!first) return;
  // The watch's start brings a look with it, drawn at once; later ones come through the notifier.
  Draw(*first);
  notifier_ = new QSocketNotifier(watch_.Fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Watched(); });
}

void Window::Draw(const Look& look) { picture->Show(look); }

void Window::Watched() {
  // There may be no look to draw even though the socket was readable, so whether the watch still
  // holds is checked apart from it.
  const auto look = watch_.TakeSent();
  if (look) {
    Draw(*look);
    // The 8051 and USB tabs follow each look as it comes; the EEPROM tab waits for the timer's
    // tick.
    if (InSight(cpuPanel_) || InSight(usb)) RefreshPanel();
  }
  if (!watch_.Watching()) {  // the board process is gone: the timer tries again
    delete notifier_;
    notifier_ = nullptr;
    status->setText("The board process can't be reached; trying again.");
    reachable_ = false;
  }
}

// Success empties the status line. The Refresh after it draws the result without waiting for the
// watch, and may put its own message in place of this one when the board process is out of reach.
void Window::Touch(const std::string& setting) {
  const std::string why = board_.Touch(setting);
  status->setText(why.empty() ? QString() : QString::fromStdString(why));
  Refresh();
}

void Window::Refresh() {
  const auto look = board_.Take();
  if (!look) {
    // Said only when contact is lost, not on every failed look, so a later message in the status
    // line isn't overwritten.
    if (reachable_) status->setText("The board process can't be reached; trying again.");
    reachable_ = false;
    return;
  }
  if (!reachable_) status->clear();
  reachable_ = true;
  Draw(*look);
  // The editor is filled from the first look only; doing so at every look would overwrite values
  // while the user is changing them.
  if (!sourceShown_) ShowSource();
}

// Index 3 gives "scope.ch3", 8 "ioboard.a", 9 "ioboard.b" and 10 "thermometer.celsius". The same
// key names the setting in a touch and finds its text in a look.
std::string Window::SourceKey() const {
  const int at = source->currentIndex();
  if (at < 8) return "scope.ch" + std::to_string(at);
  return at == 8 ? "ioboard.a" : at == 9 ? "ioboard.b" : "thermometer.celsius";
}

void Window::ShowSource() {
  // The ranges the board takes (board.conf's): the converter -5..5 V, the
  // second board 0..5 V, the thermometer from absolute zero to 1000 °C.
  const int at = source->currentIndex();
  // The range comes before the value, as Set would otherwise clamp it to the former source's
  // limits: 25 °C after a converter input would end up as 5.
  if (at < 8) signal->SetRange(-5, 5, "V");
  else if (at < 10) signal->SetRange(0, 5, "V");
  else signal->SetRange(-273.15, 1000, "°C");
  const auto& look = picture->Shown();
  const auto it = look.find(SourceKey());
  if (it != look.end()) signal->Set(it->second);
  const auto counter = look.find("logic.step_us");
  if (counter != look.end()) {
    // Without the blocker, showing the board's own step would send it back as a touch. The signal
    // editor needs none, as Set is quiet by itself.
    const QSignalBlocker quiet(step);
    step->setValue(std::atof(counter->second.c_str()));
  }
  sourceShown_ = true;
}

}  // namespace boardview
