// A window checked against its designer table: caption, size, and each
// control's place, caption and font. Labels may grow to the right to fit their
// caption (ui::AddLabel); what a label's caption inks must lie inside the label
// and its parent with no other control over it, and a push button must hold
// its caption, or the caption is cut or hidden.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QImage>
#include <QPushButton>
#include <QStyle>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <initializer_list>
#include <string>

#include "ui/form.h"

namespace ui::testing {

// One row of a designer table.
struct Control {
  const char* name;    // the designer name (object name)
  const char* text;    // caption or initial text (UTF-8); nullptr: none to check
  QRect place;         // in the parent's client area; an empty size: only the place is given
  int pixels = 0;      // font height in pixels; 0: the window font
};

// The client size of a window designed with the given outer size.
inline QSize Client(int outerWidth, int outerHeight) {
  return {outerWidth - FrameWidth, outerHeight - FrameHeight};
}

inline QString TextOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) return label->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
  if (auto* box = qobject_cast<const QGroupBox*>(w)) return box->title();
  return {};
}

// The pixels a label's caption inks, in its parent's coordinates: the caption
// rendered on a copy of the label with room to spare on the right, so that
// what the label itself would clip shows.
inline QRect CaptionInk(const QLabel* label) {
  QLabel copy(label->text());
  copy.setFont(label->font());
  copy.setAlignment(label->alignment());
  copy.resize(label->width() + 40, label->height());
  QImage image(copy.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  copy.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // the text alone
  QRect ink;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) != 0) ink |= QRect(x, y, 1, 1);
  return ink.translated(label->pos());
}

// A label's caption shows whole: its ink lies inside the label and the
// label's parent, and no other visible control of that parent covers it.
inline void ExpectCaptionRoom(const QLabel* label) {
  const std::string name = label->objectName().toStdString();
  const QRect ink = CaptionInk(label);
  if (ink.isEmpty()) return;
  EXPECT_TRUE(label->geometry().contains(ink)) << name << ": the caption is cut by the label";
  EXPECT_TRUE(label->parentWidget()->rect().contains(ink))
      << name << ": the caption is cut by the edge of its parent";
  for (const QObject* o : label->parentWidget()->children()) {
    auto* other = qobject_cast<const QWidget*>(o);
    if (!other || other == label || other->isHidden() || other->isWindow()) continue;
    EXPECT_FALSE(ink.intersects(other->geometry()))
        << name << ": the caption runs under " << other->objectName().toStdString();
  }
}

inline void ExpectLayout(const QWidget& form, const char* caption, QSize client,
                         std::initializer_list<Control> controls) {
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8(caption));
  EXPECT_EQ(form.size(), client);
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    auto* w = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->pos(), c.place.topLeft());
    auto* label = qobject_cast<QLabel*>(w);
    if (!c.place.size().isEmpty()) {
      EXPECT_EQ(w->height(), c.place.height());
      if (label) {
        EXPECT_GE(w->width(), c.place.width());
      } else {
        EXPECT_EQ(w->width(), c.place.width());
      }
    }
    if (c.text) {
      EXPECT_EQ(TextOf(w), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(w->font().pixelSize(), c.pixels ? c.pixels : FormFont().pixelSize());
    if (label) ExpectCaptionRoom(label);
    if (auto* push = qobject_cast<QPushButton*>(w)) {
      // The caption and its picture inside the button's margins (the style's
      // size hint holds a minimum width of its own, so it can't tell).
      const int margin = push->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, push);
      const int picture = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
      EXPECT_LE(QFontMetrics(push->font()).horizontalAdvance(QString(push->text()).remove(u'&')) +
                    picture + 2 * margin,
                push->width())
          << "the caption doesn't fit";
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_LE(button->sizeHint().width(), button->width()) << "the caption doesn't fit";
    }
  }
}

}  // namespace ui::testing
