/*
 * Loads the root QML component on the host's engine and returns it wrapped in an instance that
 * owns it, so destroying the instance destroys the window. A root that fails to load or is not a
 * window gives null.
 */
#include "app/shell/startup/app_entry.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>

namespace korvix::app {
namespace {

class QmlAppInstance : public AppInstance {
 public:
  explicit QmlAppInstance(std::unique_ptr<QObject> root) : root_(std::move(root)) {}
  QQuickWindow* rootWindow() const override { return qobject_cast<QQuickWindow*>(root_.get()); }

 private:
  std::unique_ptr<QObject> root_;
};

}  // namespace

std::unique_ptr<AppInstance> StartApp(QQmlEngine& engine, const AppHostContext&) {
  engine.addImportPath(QStringLiteral("qrc:/"));  // where static QML modules keep their files
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Korvix/App/Main.qml")));
  // The caller owns what create() returns; held here, a root of the wrong type is deleted on the
  // early return.
  std::unique_ptr<QObject> root(component.create());
  if (!root) qWarning("app root: %s", qPrintable(component.errorString()));
  if (!root || !qobject_cast<QQuickWindow*>(root.get())) return nullptr;
  return std::make_unique<QmlAppInstance>(std::move(root));
}

}  // namespace korvix::app
