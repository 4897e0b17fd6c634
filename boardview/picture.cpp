/*
 * Paints a look, a set of text keys and values, and turns clicks into requests. Show compares the
 * new look with look_ and asks Qt to repaint only where changed keys are drawn. paintEvent then
 * sets the canvas transform and region_ and calls the Draw methods that the region reaches, which
 * read their values back from look_. Needed, Within and Box depend on region_, so they belong
 * inside a paint. The mouse handlers leave look_ alone: a click goes out through a callback and
 * shows once a later Show brings the new value.
 */
#include "boardview/picture.h"

#include <QMouseEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "contract/board.h"

namespace boardview {
namespace {

const QColor kBoard(0x1F, 0x5E, 0x3A), kEdge(0x10, 0x3A, 0x22), kChip(0x22, 0x22, 0x22),
    kHigh(0xE5, 0x39, 0x35), kLow(0x3A, 0x3A, 0x3A), kText(0xF0, 0xF0, 0xE8), kDim(0xA8, 0xC0, 0xB0),
    kLit(0xFF, 0xD5, 0x4F), kPart(0x2B, 0x2B, 0x30), kTrace(0x7C, 0xFC, 0x6C);

// The board's areas, on the canvas: where each is drawn, and what a change
// of its keys repaints.
constexpr QRectF kUsbArea(18, 258, 272, 112), kChipArea(370, 222, 220, 196), kCounterArea(690, 250, 180, 110),
    kExpanderArea(40, 40, 310, 150), kEepromArea(560, 40, 310, 64), kButtonArea(396, 520, 208, 100),
    kConverterArea(40, 418, 320, 200), kIoBoardArea(910, 40, 280, 250), kThermometerArea(910, 310, 280, 90);

// The alternate function a port's pin has where PORTxCFG selects it.
const char* const kAlternate[3][8] = {
    {"T0OUT", "T1OUT", "OE#", "CS#", "FWR#", "FRD#", "RXD0O", "RXD1O"},
    {"T2", "T2EX", "RXD1", "TXD1", "INT4", "INT5#", "INT6", "T2OUT"},
    {"RXD0", "TXD0", "INT0#", "INT1#", "T0", "T1", "WR#", "RD#"},
};

// Text at the canvas's scale, drawn unscaled in a font of the scaled size:
// glyphs drawn through a scaling transform are outlines filled anew each
// time, in a font of their own size they come from the glyph cache.
void Text(QPainter& p, const QRectF& r, const QString& text, int flags = Qt::AlignLeft | Qt::AlignVCenter,
          const QColor& colour = kText) {
  // The caller's transform and font are put back at the end, but the pen stays in the text's
  // colour, so whoever draws a shape next sets a pen of its own. At scale 0.5 a 13 pixel font
  // becomes lround(6.5) = 7 pixels; the lower bound of 1 is there because Qt takes no pixel size
  // of zero.
  const QTransform canvas = p.worldTransform();
  const QFont font = p.font();
  QFont scaled = font;
  scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * canvas.m11()))));
  p.resetTransform();
  p.setFont(scaled);
  p.setPen(colour);
  p.drawText(canvas.mapRect(r), flags, text);
  p.setFont(font);
  p.setTransform(canvas);
}

}  // namespace

Picture::Picture(QWidget* parent) : QWidget(parent) {
  setObjectName("Picture");
  setAttribute(Qt::WA_OpaquePaintEvent);  // it paints every pixel: nothing behind it is painted first
  // Half the canvas each way, so a widget kept to its minimum draws at a scale of 0.5 or more.
  setMinimumSize(600, 320);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QRectF Picture::LedRect(int line) { return {60.0 + line * 36, 84, 24, 24}; }
QRectF Picture::SwitchRect(int line) { return {206.0 + (line - 4) * 34, 72, 24, 44}; }
QRectF Picture::SerialRect(int line) { return {620, 432.0 + line * 92, 250, 84}; }
QRectF Picture::ButtonRect(int n) { return {424.0 + n * 90, 528, 56, 56}; }
// Four channels a row: channel 5 is column 1, row 1, so x = 50 + 76 = 126 and y = 448 + 84 = 532.
QRectF Picture::ChannelRect(int channel) { return {50.0 + (channel % 4) * 76, 448.0 + (channel / 4) * 84, 70, 76}; }
// Port 0 is the row above the chip, port 1 the column to its right, and any other number the row
// below. Bit 0 is leftmost, or topmost on port 1.
QRectF Picture::PinRect(int port, int bit) {
  switch (port) {
    case 0: return {382.0 + bit * 26, 194, 18, 18};
    case 1: return {604, 236.0 + bit * 23, 18, 18};
    default: return {382.0 + bit * 26, 428, 18, 18};
  }
}

// The smaller ratio wins, so the whole canvas fits undistorted and the other direction is left
// with margins.
double Picture::Scale() const { return std::min(width() / kWidth, height() / kHeight); }

// Undoes the centring, then the scale. In a widget of 1500 x 640 the scale is min(1.25, 1) = 1 and
// the origin x is 150, so widget point (150, 0) is canvas point (0, 0). Points in the margins come
// out outside the canvas and hit no part. FromCanvas and the transform in paintEvent use the same
// origin; the three must change together, or clicks miss what is drawn.
QPointF Picture::ToCanvas(const QPointF& p) const {
  const double s = Scale();
  const QPointF origin((width() - kWidth * s) / 2, (height() - kHeight * s) / 2);
  return (p - origin) / s;
}

QPointF Picture::FromCanvas(const QPointF& p) const {
  const double s = Scale();
  return QPointF((width() - kWidth * s) / 2, (height() - kHeight * s) / 2) + p * s;
}

std::string Picture::Value(const std::string& key, const std::string& fallback) const {
  const auto it = look_.find(key);
  return it == look_.end() ? fallback : it->second;
}

// Base 0 lets the value be written "0x2F" or "47". A missing key or text that is no number gives
// 0, and only the low eight bits are kept.
unsigned Picture::Byte(const std::string& key) const {
  return static_cast<unsigned>(std::strtoul(Value(key, "0").c_str(), nullptr, 0)) & 0xFF;
}

namespace {

// Where on the canvas the keys of a look are drawn, by the key's beginning:
// a change repaints that part only. Keys drawn nowhere are left out; a key
// not here repaints the whole picture.
struct Part {
  const char* prefix;
  QRectF rect;
};
// The first prefix that fits wins, so a longer one must stand before the shorter one it begins
// with: "scope.ch3.volts" finds channel 3's cell, while another "scope." key falls through to the
// whole converter. The same goes for "logic.count" before "logic." and "usb.last" before "usb.".
// An empty rectangle marks a key that is drawn nowhere. Each rectangle has to cover all that its
// keys draw, labels included, or old pixels stay on the screen.
const Part kParts[] = {
    {"cpu", {380, 260, 200, 22}},    {"pc", {380, 282, 200, 22}},       {"board.micros", {380, 304, 200, 22}},
    {"port.a", {368, 174, 228, 40}}, {"port.b", {598, 230, 84, 190}},   {"port.c", {368, 424, 228, 42}},
    {"expander.", kExpanderArea}, {"button.", kButtonArea},
    {"scope.ch0", Picture::ChannelRect(0)}, {"scope.ch1", Picture::ChannelRect(1)},
    {"scope.ch2", Picture::ChannelRect(2)}, {"scope.ch3", Picture::ChannelRect(3)},
    {"scope.ch4", Picture::ChannelRect(4)}, {"scope.ch5", Picture::ChannelRect(5)},
    {"scope.ch6", Picture::ChannelRect(6)}, {"scope.ch7", Picture::ChannelRect(7)}, {"scope.", kConverterArea},
    {"logic.count", {698, 278, 170, 22}}, {"logic.", kCounterArea}, {"eeprom.", kEepromArea}, {"usb.last", {}},
    {"usb.", kUsbArea}, {"serial", Picture::SerialRect(0).united(Picture::SerialRect(1))}, {"image", {}},
    {"ioboard.", kIoBoardArea}, {"thermometer.", kThermometerArea},
};

// Searching backwards from position 0 can match only at the start of the key, so rfind works here
// as a "begins with" test. Null means no prefix fits, which Show answers with a full repaint.
const Part* PartOf(const std::string& key) {
  for (const Part& part : kParts)
    if (key.rfind(part.prefix, 0) == 0) return &part;
  return nullptr;
}

}  // namespace

// region_ is in widget pixels, so the canvas rectangle is converted before the two are compared.
bool Picture::Needed(const QRectF& canvas) const { return region_.intersects(OnWidget(canvas)); }

// The test uses the bounding rectangle of the reached area, so two small pieces at opposite ends
// count as everything between them. That errs towards drawing too much. A repaint that misses
// `outer` gives false as well.
bool Picture::Within(const QRectF& outer, const QRectF& inner) const {
  const QRegion here = region_ & OnWidget(outer);
  return !here.isEmpty() && OnWidget(inner).contains(here.boundingRect());
}

void Picture::Box(QPainter& p, const QRectF& r, const QString& title, const QColor& fill) const {
  // A repaint of a value inside the box fills behind it only: stroking the
  // frame's curves, clipped away, would cost more than the rest.
  const bool part = !fill.isValid();
  // The inner area leaves out 26 units at the top for the title and 6 on the other sides for the
  // frame. Channel 0's cell (50..120, 448..524) lies inside the converter's inner area (46..354,
  // 444..612), so a new voltage there takes this short way. The fill stops 3 units short of the
  // edge and leaves the frame as it was.
  if (Within(r, r.adjusted(6, 26, -6, -6))) {
    p.fillRect(r.adjusted(3, 3, -3, -3), part ? kPart : fill);
    return;
  }
  p.setPen(QPen(part ? kDim : QColor(Qt::black), part ? 1.5 : 2));
  p.setBrush(part ? kPart : fill);
  p.drawRoundedRect(r, part ? 6 : 4, part ? 6 : 4);
  if (title.isEmpty()) return;
  Text(p, r.adjusted(8, 4, -8, 0), title, Qt::AlignLeft | Qt::AlignTop);
}

// Rounds outwards to whole pixels before adding the margin, so a part never loses a fraction of a
// pixel at its edge. Even an empty rectangle comes out with some pixels, which is why Show drops
// the empty parts itself.
QRect Picture::OnWidget(const QRectF& canvas) const {
  return QRectF(FromCanvas(canvas.topLeft()), FromCanvas(canvas.bottomRight())).toAlignedRect().adjusted(-3, -3, 3, 3);
}

void Picture::Show(const Look& look) {
  if (look == look_) return;  // the boards stood still: the same picture, no repaint
  // The parts whose keys changed, or came or went.
  std::vector<const Part*> changed;
  bool whole = false;
  const auto note = [&](const std::string& key) {
    const Part* part = PartOf(key);
    // An unknown key costs a full repaint instead of being missed, so a new key works before it
    // has an entry in kParts. A part may be pushed more than once, as when "port.a.pins" and
    // "port.a.oe" both change; its repaint requests are merged by Qt.
    if (!part) whole = true;
    else if (!part->rect.isEmpty()) changed.push_back(part);
  };
  for (const auto& [key, value] : look) {
    const auto before = look_.find(key);
    if (before == look_.end() || before->second != value) note(key);
  }
  // The loop above sees only keys the new look has; this one catches those that vanished, whose
  // drawing must go back to its fallback.
  for (const auto& [key, value] : look_)
    if (!look.count(key)) note(key);
  // Replaced only after both comparisons, which need the old look, and before the traces, where
  // Value reads the new voltages.
  look_ = look;
  for (int ch = 0; ch < 8; ++ch) {
    auto& trace = traces_[static_cast<std::size_t>(ch)];
    // Every look that differs in anything adds one point to all eight traces, even to a channel
    // whose voltage stood still. A missing voltage counts as 0.
    trace.push_back(std::atof(Value("scope.ch" + std::to_string(ch) + ".volts", "0").c_str()));
    while (trace.size() > kTracePoints) trace.pop_front();
  }
  if (whole) {
    update();
    return;
  }
  for (const Part* part : changed) update(OnWidget(part->rect));
}

void Picture::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), palette().window());
  const double s = Scale();
  p.translate((width() - kWidth * s) / 2, (height() - kHeight * s) / 2);
  // Translate comes before scale, so the margins are in widget pixels and not scaled themselves.
  // From here on all drawing is in canvas units.
  p.scale(s, s);
  QFont font = p.font();
  // Text multiplies pixelSize(), which is -1 for a font set in points, so the size has to be given
  // in pixels here before anything is written.
  font.setPixelSize(13);
  p.setFont(font);
  // Only the parts the repaint is for (a look repaints what changed), and
  // the board's edge only where the repaint reaches it.
  region_ = event->region();
  const QRectF board(10, 10, 880, 620);
  // The inset of 20 is more than the corner radius of 14 and the edge's pen, so a repaint within
  // it touches green only and a plain fill will do.
  if (Within(board, board.adjusted(20, 20, -20, -20))) {
    p.fillRect(board.adjusted(2, 2, -2, -2), kBoard);
  } else {
    p.setPen(QPen(kEdge, 3));
    p.setBrush(kBoard);
    p.drawRoundedRect(board, 14, 14);
  }
  const auto needed = [this](const QRectF& canvas) { return Needed(canvas); };
  if (needed(kUsbArea)) DrawUsb(p);
  if (needed(kChipArea)) DrawChip(p);
  // Spans x 368..870 and y 174..474: the three rows of pins with their labels and the counter's
  // box. DrawPorts then sorts out for itself which of them the repaint reaches.
  if (needed({368, 174, 502, 300})) DrawPorts(p);  // the pins around the chip, and the logic counter
  if (needed(kExpanderArea.united(kEepromArea))) DrawExpander(p);  // and the EEPROMs beside it
  if (needed(kButtonArea)) DrawButtons(p);
  if (needed(kConverterArea)) DrawConverter(p);
  if (needed(SerialRect(0).united(SerialRect(1)))) DrawSerial(p);
  if (needed(kIoBoardArea.united(kThermometerArea))) DrawOthers(p);
}

namespace {

// A serial line's last bytes as a terminal shows them: printable ones as
// they are, a line end as ↵, any other as ·.
QString LineText(const std::string& hex) {
  // Takes two hex digits at a time and leaves out an odd last one: "48690D0A" becomes "Hi↵". A
  // carriage return adds nothing, so a line ended by CR and LF shows one mark, not two. The input
  // must be hex digits, as std::stoi throws where it finds no number.
  QString text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int b = std::stoi(hex.substr(i, 2), nullptr, 16);
    text += b == '\n' ? QChar(0x21B5) : b == '\r' ? QString() : (b >= 0x20 && b < 0x7F) ? QChar(b) : QChar(0xB7);
  }
  return text;
}

}  // namespace

void Picture::DrawSerial(QPainter& p) {
  static const char* const kTitles[] = {"serial0: RxD0, TxD0 on port C", "serial1: RxD1, TxD1 on port B"};
  // Held inside the function because fonts can be looked up only once the application object
  // exists; the first paint comes after that, a global's initialisation would not.
  static const QFont fixed = [] {  // resolved once: a font's lookup costs more than the drawing
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    return f;
  }();
  const QFont normal = p.font();
  for (int n = 0; n < 2; ++n) {
    const QRectF r = SerialRect(n);
    Box(p, r, kTitles[n]);
    const std::string key = "serial" + std::to_string(n);
    p.setFont(fixed);
    Text(p, QRectF(r.x() + 8, r.y() + 30, r.width() - 16, 20), "out " + LineText(Value(key + ".sent")),
         Qt::AlignLeft | Qt::AlignVCenter, kTrace);
    Text(p, QRectF(r.x() + 8, r.y() + 54, r.width() - 16, 20), "in  " + LineText(Value(key + ".received")),
         Qt::AlignLeft | Qt::AlignVCenter);
    // Back to the normal font within the loop, as the next line's Box writes its title in whatever
    // font is set.
    p.setFont(normal);
  }
}

// The three changing texts start at y 262, 284 and 306, each inside its own 22 unit row in kParts
// (260, 282 and 304). Move a text and its row has to move too, or its changes are cut off.
void Picture::DrawChip(QPainter& p) {
  const QRectF chip = kChipArea;
  Box(p, chip, {}, kChip);
  const std::string cpu = Value("cpu", "?");
  Text(p, chip.adjusted(12, 10, -12, 0), "EZ-USB", Qt::AlignLeft | Qt::AlignTop);
  Text(p, chip.adjusted(12, 40, -12, 0), QString("8051: %1").arg(QString::fromStdString(cpu)),
       Qt::AlignLeft | Qt::AlignTop, cpu == "running" ? kTrace : kLit);
  Text(p, chip.adjusted(12, 62, -12, 0), QString("PC %1").arg(QString::fromStdString(Value("pc", "?"))),
       Qt::AlignLeft | Qt::AlignTop);
  // Microseconds to seconds: "1234567" is shown as 1.235 s.
  const double seconds = std::atof(Value("board.micros", "0").c_str()) / 1e6;
  Text(p, chip.adjusted(12, 84, -12, 0), QString("board time %1 s").arg(seconds, 0, 'f', 3),
       Qt::AlignLeft | Qt::AlignTop, kDim);
  Text(p, chip.adjusted(12, 0, -12, -10), "port A top, B right, C below", Qt::AlignLeft | Qt::AlignBottom, kDim);
}

void Picture::DrawPorts(QPainter& p) {
  QFont small = p.font();
  small.setPixelSize(9);
  const QFont normal = p.font();
  p.setRenderHint(QPainter::Antialiasing, false);  // square pins
  for (int port = 0; port < 3; ++port) {
    const std::string name = std::string("port.") + static_cast<char>('a' + port);
    // One bit a pin, bit 0 for pin 0. A missing key reads as 0, which draws low inputs under their
    // plain port names.
    const unsigned pins = Byte(name + ".pins"), oe = Byte(name + ".oe"), cfg = Byte(name + ".cfg");
    for (int bit = 0; bit < 8; ++bit) {
      const QRectF r = PinRect(port, bit);
      // Widened to take in the label wherever the port puts it: up to 16 units above for port A,
      // 54 to the right for port B, 16 below for port C. One rectangle serves all three, so a
      // neighbour may be drawn needlessly but no label is cut.
      if (!Needed(r.adjusted(-8, -18, 54, 18))) continue;  // with its label
      const bool high = pins >> bit & 1, output = oe >> bit & 1, alternate = cfg >> bit & 1;
      // Level by colour; a pin the 8051 drives (OE) has a solid white ring, an input a dashed one.
      p.setBrush(high ? kHigh : kLow);
      p.setPen(QPen(output ? Qt::white : kDim, 2, output ? Qt::SolidLine : Qt::DashLine));
      p.drawRect(r);
      // With its cfg bit set, port B's pin 2 is labelled RXD1 instead of P12's port name, and in
      // the lit colour.
      const QString label = alternate ? kAlternate[port][bit] : QString("P%1%2").arg(QChar('A' + port)).arg(bit);
      p.setFont(small);
      if (port == 0) Text(p, QRectF(r.x() - 6, r.y() - 16, 30, 14), label, Qt::AlignCenter, alternate ? kLit : kDim);
      else if (port == 1) Text(p, QRectF(r.right() + 4, r.y(), 50, 18), label, Qt::AlignLeft | Qt::AlignVCenter, alternate ? kLit : kDim);
      else Text(p, QRectF(r.x() - 6, r.bottom() + 2, 30, 14), label, Qt::AlignCenter, alternate ? kLit : kDim);
      p.setFont(normal);
    }
  }
  // Switched back before the return below, so the parts drawn after the ports keep their smooth
  // edges.
  p.setRenderHint(QPainter::Antialiasing, true);
  // The logic counter drives port B.
  const QRectF counter = kCounterArea;
  if (!Needed(counter)) return;
  Box(p, counter, "Logic counter (port B)");
  Text(p, counter.adjusted(10, 30, 0, 0), QString("count %1").arg(QString::fromStdString(Value("logic.count", "?"))),
       Qt::AlignLeft | Qt::AlignTop);
  Text(p, counter.adjusted(10, 54, 0, 0),
       QString("step %1 µs").arg(std::atof(Value("logic.step_us", "0").c_str()), 0, 'g', 6), Qt::AlignLeft | Qt::AlignTop, kDim);
}

void Picture::DrawExpander(QPainter& p) {
  const QRectF box = kExpanderArea;
  Box(p, box, "PCF8574 I/O expander (I2C 0x40)");
  const unsigned lines = Byte("expander.lines"), switches = Byte("expander.switches");
  for (int line = 0; line < 4; ++line) {
    const QRectF r = LedRect(line);
    // The lines are active low here: with lines at 0xFE only bit 0 is clear, and only LED0 is lit.
    const bool lit = !(lines >> line & 1);  // to +5 V: lit while the line is low
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(lit ? kLit : QColor(0x55, 0x4A, 0x20));
    p.drawEllipse(r);
    Text(p, QRectF(r.x() - 6, r.bottom() + 6, 36, 14), QString("LED%1").arg(line), Qt::AlignCenter, kDim);
  }
  for (int line = 4; line < 8; ++line) {
    const QRectF r = SwitchRect(line);
    // Comes from the switch settings, not from the line levels, so the lever shows how the switch
    // is set whatever the line reads.
    const bool closed = switches >> line & 1;
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(QColor(0x60, 0x60, 0x68));
    p.drawRoundedRect(r, 4, 4);
    // The lever: down (closed, the line grounded) or up (open).
    const QRectF lever = closed ? QRectF(r.x() + 3, r.center().y(), r.width() - 6, r.height() / 2 - 3)
                                : QRectF(r.x() + 3, r.y() + 3, r.width() - 6, r.height() / 2 - 3);
    p.setBrush(closed ? kLit : QColor(0xDD, 0xDD, 0xDD));
    p.drawRect(lever);
    Text(p, QRectF(r.x() - 8, r.bottom() + 4, 40, 14), QString("SW%1").arg(line), Qt::AlignCenter, kDim);
  }
  Text(p, box.adjusted(10, 0, -10, -8), QString("lines %1   switch down: line grounded")
                                            .arg(QString::fromStdString(Value("expander.lines", "?"))),
       Qt::AlignLeft | Qt::AlignBottom, kDim);
  // The EEPROMs beside it on the I2C bus.
  int at = 0;
  for (const char* key : {"eeprom.0xA0", "eeprom.0xA2"}) {
    // 160 units apart and 150 wide: the boxes start at x 560 and 720, and the second ends at 870,
    // just where kEepromArea does.
    const QRectF r(kEepromArea.x() + at++ * 160, kEepromArea.y(), 150, kEepromArea.height());
    const std::string v = Value(key, "none");
    // The value is a name, a space and a size in bytes; 32768 is shown as 32 KiB, 256 as 256
    // bytes. Without a space the whole value is the name and the size is 0, which is what a
    // missing key's "none" gives.
    const auto space = v.find(' ');
    Box(p, r, QString::fromStdString(v.substr(0, space)) + " EEPROM");
    const long bytes = space == std::string::npos ? 0 : std::atol(v.c_str() + space + 1);
    // Skipping 7 characters drops "eeprom." from the key and leaves the address, such as 0xA0.
    Text(p, r.adjusted(8, 30, 0, 0),
         QString("I2C %1, %2").arg(key + 7, bytes >= 1024 ? QString("%1 KiB").arg(bytes / 1024) : QString("%1 bytes").arg(bytes)),
         Qt::AlignLeft | Qt::AlignTop, kDim);
  }
}

void Picture::DrawButtons(QPainter& p) {
  for (int n = 0; n < 2; ++n) {
    const QRectF r = ButtonRect(n);
    // A missing key counts as "none": the button is drawn grey with a dashed outline, and
    // mousePressEvent ignores clicks on it.
    const std::string state = Value("button.int" + std::to_string(n), "none");
    p.setPen(QPen(Qt::black, 2, state == "none" ? Qt::DashLine : Qt::SolidLine));
    p.setBrush(state == "down" ? QColor(0x8B, 0x1A, 0x1A) : state == "up" ? QColor(0xD0, 0x30, 0x30) : kPart);
    p.drawEllipse(r);
    Text(p, QRectF(r.x() - 20, r.bottom() + 2, r.width() + 40, 16),
         QString("INT%1#%2").arg(n).arg(state == "none" ? " (none)" : ""), Qt::AlignCenter, kDim);
  }
}

void Picture::DrawConverter(QPainter& p) {
  const QRectF box = kConverterArea;
  Box(p, box, "MAX186 converter (port A)");
  QFont small = p.font();
  small.setPixelSize(10);
  const QFont normal = p.font();
  p.setFont(small);
  // Square shapes need no antialiasing, and are drawn much faster without.
  p.setRenderHint(QPainter::Antialiasing, false);
  for (int ch = 0; ch < 8; ++ch) {
    const QRectF r = ChannelRect(ch);
    if (!Needed(r)) continue;
    p.setPen(QPen(kDim, 1));
    p.setBrush(QColor(0x10, 0x18, 0x12));
    p.drawRect(r);
    const auto& trace = traces_[static_cast<std::size_t>(ch)];
    // -5..5 V over the height, the newest reading on the right: a polyline
    // drawn without antialiasing, as on an oscilloscope's screen (cheaper by far).
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(trace.size()));
    for (std::size_t i = 0; i < trace.size(); ++i) {
      // A short trace is pushed to the right: with one point x is (0 + 100 - 1) / 99 = 1, the
      // right edge, and a full trace of 100 runs from 0 to 1. The sum starts from a double, so the
      // unsigned sizes cannot wrap round.
      const double x = r.x() + r.width() * (static_cast<double>(i) + kTracePoints - trace.size()) / (kTracePoints - 1);
      // Full scale is 76 / 2 - 14 = 24 units from the centre, so 2.5 V is drawn 12 above it. The
      // 14 units left at top and bottom hold the texts. Voltages beyond 5 V are clamped to stay in
      // the cell, while the number below shows them as they are.
      const double y = r.center().y() - std::clamp(trace[i], -5.0, 5.0) / 5.0 * (r.height() / 2 - 14);
      line << QPointF(x, y);
    }
    p.setPen(QPen(kTrace, 0));  // cosmetic: one pixel at any scale, the fastest line there is
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
    // The traces are empty until the first look that differs from the empty one.
    const double volts = trace.empty() ? 0 : trace.back();
    Text(p, r.adjusted(3, 1, -3, 0), QString("CH%1").arg(ch), Qt::AlignLeft | Qt::AlignTop, kDim);
    Text(p, r.adjusted(3, 0, -3, -1), QString("%1 V").arg(volts, 0, 'f', 2), Qt::AlignRight | Qt::AlignBottom);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setFont(normal);
}

void Picture::DrawUsb(QPainter& p) {
  const QRectF plug(20, 270, 56, 80);
  p.setPen(QPen(Qt::black, 2));
  p.setBrush(QColor(0xB0, 0xB0, 0xB8));
  p.drawRect(plug);
  p.setBrush(QColor(0x50, 0x50, 0x58));
  p.drawRect(plug.adjusted(14, 14, -14, -14));
  const bool attached = Value("usb.attached") == "yes";
  QStringList lines;
  lines << "USB" << (attached ? "attached" : "detached")
        << QString("VID:PID %1:%2").arg(QString::fromStdString(Value("usb.vid", "?")).mid(2),
                                        QString::fromStdString(Value("usb.pid", "?")).mid(2))
        << QString("address %1").arg(QString::fromStdString(Value("usb.address", "0")))
        << QString("configuration %1").arg(QString::fromStdString(Value("usb.configuration", "0")))
        << (Value("usb.renumerated") == "yes" ? "firmware's device" : "chip's default device");
  // The index 1 below is the attached or detached line, the one text with a colour of its own; a
  // line added above it would shift that. Six lines of 17 units end at y 363, inside kUsbArea.
  for (int i = 0; i < lines.size(); ++i)
    Text(p, QRectF(88, 262.0 + i * 17, 190, 16), lines[i], Qt::AlignLeft | Qt::AlignVCenter,
         i == 1 ? (attached ? kTrace : kLit) : kText);
}

void Picture::DrawOthers(QPainter& p) {
  const QRectF io = kIoBoardArea;
  Box(p, io, "Second I/O board");
  const unsigned outputs = Byte("ioboard.outputs");
  const std::string inputs = Value("ioboard.inputs", "outputs");
  // The word "outputs", also assumed for a missing key, means the inputs follow the outputs, so
  // both rows show the same bits. Otherwise the value is a number, decimal or with 0x.
  const unsigned in = inputs == "outputs" ? outputs : static_cast<unsigned>(std::strtoul(inputs.c_str(), nullptr, 0));
  for (int bit = 0; bit < 8; ++bit) {
    const QRectF out(924.0 + bit * 32, 80, 20, 20), input(924.0 + bit * 32, 140, 20, 20);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(outputs >> bit & 1 ? kLit : QColor(0x55, 0x4A, 0x20));
    p.drawEllipse(out);
    p.setBrush(in >> bit & 1 ? kHigh : kLow);
    p.drawRect(input);
  }
  Text(p, QRectF(924, 102, 260, 16), "outputs D0..D7", Qt::AlignLeft | Qt::AlignVCenter, kDim);
  Text(p, QRectF(924, 162, 260, 16), inputs == "outputs" ? "inputs (wired to the outputs)" : "inputs (fixed)",
       Qt::AlignLeft | Qt::AlignVCenter, kDim);
  Text(p, QRectF(924, 196, 260, 16), QString("A: %1").arg(QString::fromStdString(Value("ioboard.a", "?"))));
  Text(p, QRectF(924, 218, 260, 16), QString("B: %1").arg(QString::fromStdString(Value("ioboard.b", "?"))));
  const QRectF thermo = kThermometerArea;
  Box(p, thermo, "Thermometer");
  Text(p, thermo.adjusted(14, 34, 0, 0), QString("%1 °C").arg(QString::fromStdString(Value("thermometer.celsius", "?"))),
       Qt::AlignLeft | Qt::AlignTop);
}

void Picture::mousePressEvent(QMouseEvent* event) {
  const QPointF at = ToCanvas(event->position());
  for (int line = 4; line < 8; ++line) {
    if (!SwitchRect(line).contains(at)) continue;
    const unsigned switches = Byte("expander.switches") ^ (1u << line);
    if (onTouch) onTouch("expander.switches = 0x" + QString::number(switches, 16).toUpper().rightJustified(2, '0').toStdString());
    return;
  }
  for (int n = 0; n < 2; ++n) {
    // A click on a button that is not there passes on to the checks below and leaves held_ alone,
    // so its release sends nothing.
    if (!ButtonRect(n).contains(at) || Value("button.int" + std::to_string(n)) == "none") continue;
    held_ = n;
    if (onTouch) onTouch("button.int" + std::to_string(n) + " = down");
    return;
  }
  for (int ch = 0; ch < 8; ++ch)
    if (ChannelRect(ch).contains(at) && onChannel) onChannel(ch);
  for (int line = 0; line < 2; ++line)
    if (SerialRect(line).contains(at) && onSerial) onSerial(line);
}

void Picture::mouseReleaseEvent(QMouseEvent*) {
  // Qt sends the release to the widget that got the press, so the button comes up even when the
  // mouse has moved off it. With held_ at -1 the press was on something else.
  if (held_ < 0) return;
  if (onTouch) onTouch("button.int" + std::to_string(held_) + " = up");
  held_ = -1;
}

}  // namespace boardview
