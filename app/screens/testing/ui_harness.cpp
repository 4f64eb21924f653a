#include "app/screens/testing/ui_harness.h"

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QTest>

namespace korvix::screens::testing {

namespace {

QQuickItem* findIn(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* hit = findIn(child, name)) return hit;
  }
  return nullptr;
}

}  // namespace

UiHarness::UiHarness(int width, int height) : window_(std::make_unique<QQuickWindow>()) {
  engine_.addImportPath(QStringLiteral("qrc:/"));
  window_->resize(width, height);
  window_->setColor(Qt::black);
}

UiHarness::~UiHarness() {
  root_.reset();
  window_.reset();
}

QQuickItem* UiHarness::load(const QByteArray& qml, const QVariantMap& properties) {
  QQmlComponent component(&engine_);
  component.setData(qml, QUrl(QStringLiteral("qrc:/ui_test_root.qml")));
  // Qt 6.4 crashes when a component that failed to compile is asked for an object.
  if (!component.isReady()) {
    lastError_ = component.errorString();
    return nullptr;
  }
  QObject* obj = component.createWithInitialProperties(properties);
  auto* item = qobject_cast<QQuickItem*>(obj);
  if (item == nullptr) {
    lastError_ = component.errorString();
    delete obj;
    return nullptr;
  }
  root_.reset(item);
  item->setParentItem(window_->contentItem());
  item->setSize(window_->size());
  window_->show();
  settle();
  return item;
}

QQuickItem* UiHarness::find(const QString& objectName) const {
  return findIn(window_->contentItem(), objectName);
}

QQuickItem* UiHarness::waitForItem(const QString& objectName, int timeoutMs) {
  QQuickItem* hit = nullptr;
  waitFor([&] { return (hit = find(objectName)) != nullptr; }, timeoutMs);
  return hit;
}

bool UiHarness::click(QQuickItem* item) {
  if (item == nullptr) return false;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  if (!QRectF(QPointF(0, 0), window_->size()).contains(centre)) return false;
  QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle();
  return true;
}

void UiHarness::type(QQuickItem* item, const QString& text) {
  if (item == nullptr) return;
  item->forceActiveFocus();
  // QTest types whole texts only into widgets; a window gets one key event per character.
  for (QChar c : text) {
    QTest::sendKeyEvent(QTest::Click, window_.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  settle();
}

bool UiHarness::waitFor(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

void UiHarness::settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  window_->grabWindow();  // forces polish and a frame
  QCoreApplication::processEvents();
}

QString UiHarness::screenshot(const QString& name) {
  settle();
  const QString dir = QStringLiteral(KORVIX_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  const QString path = dir + "/" + name + ".png";
  window_->grabWindow().save(path);
  return path;
}

QString accessibleName(QQuickItem* item) {
  QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return a ? a->text(QAccessible::Name) : QString();
}

int accessibleRole(QQuickItem* item) {
  QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return a ? static_cast<int>(a->role()) : 0;
}

}  // namespace korvix::screens::testing
