// The tab order of a window as a test sees it: the designer names of the
// widgets that take the focus by Tab, in focus-chain order from `first`.
#pragma once

#include <QStringList>
#include <QWidget>

namespace ui::testing {

inline QStringList TabOrder(QWidget* first) {
  QStringList order;
  QWidget* w = first;
  do {
    if (w->focusPolicy() & Qt::TabFocus) order << w->objectName();
    w = w->nextInFocusChain();
  } while (w != first);
  return order;
}

}  // namespace ui::testing
