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
  // The one QGuiApplication of a UI test program, made on first use.
  static bool ensureApplication();
  ~UiHarness();

  QQmlEngine& engine() { return engine_; }
  QQuickWindow& window() { return *window_; }

  // Creates the root item from QML text with the given initial properties and shows it. Answers
  // null (and records the errors in `lastError`) when it cannot be created.
  QQuickItem* load(const QByteArray& qml, const QVariantMap& properties = {});
  QString lastError() const { return lastError_; }
  // Destroys the root item (before the objects it shows go away).
  void unload();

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
  // Gives the item focus and erases its text as a user would (select all, delete).
  void clearText(QQuickItem* item);
  // Runs the Qt loop until `condition` holds; false on time-out.
  bool waitFor(const std::function<bool()>& condition, int timeoutMs = 3000);
  // Lets the scene settle (pending events and a frame).
  void settle();
  // Saves the window as PNG under `<build>/screenshots/<name>.png` and answers the path.
  QString screenshot(const QString& name);

 private:
  // Made first: the application object must exist before the engine and the window.
  bool appReady_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> root_;
  QString lastError_;
};

// The accessible name and role of an item as QML set them ("" and 0 when none).
QString accessibleName(QQuickItem* item);

// The window as the app's root draws it for a dialog's test: the screen's background in the
// host's theme, the dialog layer and the toasts. Initial properties: "host" (a DialogHostVm),
// "toasts" (a ToastHostVm; may be left out) and "locale" ("en" or "zhCn"; default "en").
extern const char kDialogLayerRoot[];

// The four looks every screen is checked in: dark and light, English and Simplified Chinese.
struct UiLook {
  bool dark;
  const char* locale;
  // "dark_en", "light_zhCn", …: the screenshot names' ending.
  QString suffix() const { return QString("%1_%2").arg(dark ? "dark" : "light", locale); }
};
inline constexpr UiLook kUiLooks[] = {{true, "en"}, {false, "en"}, {true, "zhCn"}, {false, "zhCn"}};
int accessibleRole(QQuickItem* item);

}  // namespace korvix::screens::testing
