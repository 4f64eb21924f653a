// Walks over a window's item tree for the UI tests: the first item with an objectName that a
// user can see (searched depth first, never below an item that is hidden: a closed popup's
// contents, a page not shown), and a visit of every item.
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

// Calls `visit` on `item` and every item below it, depth first.
template <class Visit>
void forEachItem(QQuickItem* item, const Visit& visit) {
  if (item == nullptr) return;
  visit(item);
  for (QQuickItem* child : item->childItems()) forEachItem(child, visit);
}

}  // namespace korvix::screens::testing
