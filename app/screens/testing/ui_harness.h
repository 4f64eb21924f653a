// A small harness for the screens' UI tests: an offscreen window that hosts one QML root item,
// controls found by objectName through the whole item tree (popups included), clicks and typing
// through QTest, waiting for a condition while the Qt loop runs, and PNG screenshots.
#pragma once

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace korvix::screens::testing {

class UiHarness {
 public:
  // The window is `width` x `height` logical pixels; QML modules linked statically are found
  // through "qrc:/".
  UiHarness(int width, int height);
  ~UiHarness();

  QQmlEngine& engine() { return engine_; }
  QQuickWindow& window() { return *window_; }

  // Creates the root item from QML text with the given initial properties and shows it. Answers
  // null (and records the errors in `lastError`) when it cannot be created.
  QQuickItem* load(const QByteArray& qml, const QVariantMap& properties = {});
  QString lastError() const { return lastError_; }

  // The first visible item with this objectName, searched depth first from the window's content
  // item (the popup overlay included); null when there is none.
  QQuickItem* find(const QString& objectName) const;
  // Waits (running the Qt loop) until `find` succeeds.
  QQuickItem* waitForItem(const QString& objectName, int timeoutMs = 3000);
  // Left click at the centre of the item; false when it is not on the window.
  bool click(QQuickItem* item);
  bool click(const QString& objectName) { return click(find(objectName)); }
  // Gives the item focus and types the text.
  void type(QQuickItem* item, const QString& text);
  // Runs the Qt loop until `condition` holds; false on time-out.
  bool waitFor(const std::function<bool()>& condition, int timeoutMs = 3000);
  // Lets the scene settle (pending events and a frame).
  void settle();
  // Saves the window as PNG under `<build>/screenshots/<name>.png` and answers the path.
  QString screenshot(const QString& name);

 private:
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
  QString lastError_;
};

// The accessible name and role of an item as QML set them ("" and 0 when none).
QString accessibleName(QQuickItem* item);
int accessibleRole(QQuickItem* item);

}  // namespace korvix::screens::testing
