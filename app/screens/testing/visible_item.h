// The first item with an objectName that a user can see: searched depth first, never below an
// item that is hidden (a closed popup's contents, a page not shown).
#pragma once

#include <QQuickItem>
#include <QString>

namespace korvix::screens::testing {

inline QQuickItem* findVisible(QQuickItem* item, const QString& name) {
  if (item == nullptr || !item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findVisible(child, name)) return found;
  }
  return nullptr;
}

}  // namespace korvix::screens::testing
