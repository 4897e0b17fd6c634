// Key events on a form's controls, as a user's keyboard sends them.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>

namespace ui::testing {

// A horizontal scroll bar at 0 with focus: the arrow keys move it the way
// they point (Right and Down raise it, Left and Up lower it, never below 0),
// and `shown` follows its value at once.
inline void ExpectArrowKeysMoveTheWayTheyPoint(QScrollBar* bar, const QLabel* shown) {
  bar->setFocus();
  const struct {
    Qt::Key key;
    int value;
  } keys[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Down, 3}, {Qt::Key_Left, 2}, {Qt::Key_Up, 1},
              {Qt::Key_Left, 0}, {Qt::Key_Left, 0}};
  for (const auto& k : keys) {
    QTest::keyClick(bar, k.key);
    EXPECT_EQ(bar->value(), k.value) << QTest::toString(k.key);
    EXPECT_EQ(shown->text(), QString::number(k.value));
  }
}

}  // namespace ui::testing
