/*
 * Hosts one QML root at a time in a window and drives it with synthetic input. `load` compiles the
 * text, creates the item and hangs it under the window's content item, where `find` then searches.
 * Loading, unloading, clicking and typing end in `settle`, so a test sees their immediate effects
 * on return; slower changes need `waitFor`. The window and the items belong to the thread that
 * runs the Qt loop, so calls are made from there.
 */
#include "app/screens/testing/ui_harness.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QTest>

namespace korvix::screens::testing {

namespace {

// Walks the whole tree, hidden parts included, and asks an item whether it shows only once its
// name matches: an item whose destruction is under way (a web view tearing down its own items)
// is then met only through QObject's members.
QQuickItem* findIn(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  // A hidden match does not end the search: the walk goes on through its children and siblings, so
  // a visible item of the same name is still found.
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* hit = findIn(child, name)) return hit;
  }
  return nullptr;
}

}  // namespace

bool UiHarness::ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return true;
  // QGuiApplication keeps references to argc and argv for its whole life, so they are static and
  // not locals that die on return.
  static int argc = 1;
  static char arg0[] = "ui_test";
  static char* argv[] = {arg0, nullptr};
  // Lives for the whole program: Qt objects of later tests need it.
  new QGuiApplication(argc, argv);
  return true;
}

UiHarness::UiHarness(int width, int height)
    : appReady_(ensureApplication()), window_(std::make_unique<QQuickWindow>()) {
  engine_.addImportPath(QStringLiteral("qrc:/"));
  window_->resize(width, height);
  window_->setColor(Qt::black);
}

UiHarness::~UiHarness() {
  // The root goes while its window and the engine that created it still exist; `engine_` is
  // destroyed only after this body.
  root_.reset();
  window_.reset();
}

QQuickItem* UiHarness::load(const QByteArray& qml, const QVariantMap& properties) {
  QQmlComponent component(&engine_);
  component.setData(qml, QUrl(QStringLiteral("qrc:/ui_test_root.qml")));
  // A component still loading after five seconds is not ready and takes the error path below.
  waitFor([&] { return !component.isLoading(); }, 5000);
  if (!component.isReady()) {
    lastError_ = component.errorString();
    return nullptr;
  }
  // Initial properties are set before creation completes. That satisfies `required` properties and
  // lets `Component.onCompleted` read them.
  QObject* obj = component.createWithInitialProperties(properties);
  auto* item = qobject_cast<QQuickItem*>(obj);
  if (item == nullptr) {
    lastError_ = component.errorString();
    // The text may create an object that is no QQuickItem, which nothing else owns. When creation
    // itself failed, this deletes null, which does nothing.
    delete obj;
    return nullptr;
  }
  root_.reset(item);
  // This sets the visual parent only, not the QObject parent, so `root_` stays the sole owner.
  item->setParentItem(window_->contentItem());
  // Sized once: the root does not follow a later resize of the window.
  item->setSize(window_->size());
  window_->show();
  settle();
  return item;
}

void UiHarness::unload() {
  root_.reset();
  settle();
}

QQuickItem* UiHarness::find(const QString& objectName) const {
  return findIn(window_->contentItem(), objectName);
}

QQuickItem* UiHarness::waitForItem(const QString& objectName, int timeoutMs) {
  QQuickItem* hit = nullptr;
  // Each poll overwrites `hit`, so after a time-out it holds the null of the last failed search.
  waitFor([&] { return (hit = find(objectName)) != nullptr; }, timeoutMs);
  return hit;
}

bool UiHarness::click(QQuickItem* item) {
  if (item == nullptr) return false;
  // Scene coordinates are window coordinates here: an unscaled 100 x 40 item at (10, 20) is
  // clicked at (60, 40). The event goes to the window, so an item lying on top may receive it;
  // true means that the click was sent, not that this item handled it.
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  if (!QRectF(QPointF(0, 0), window_->size()).contains(centre)) return false;
  QTest::mouseClick(window_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  settle();
  return true;
}

void UiHarness::type(QQuickItem* item, const QString& text) {
  if (item == nullptr) return;
  item->forceActiveFocus();
  // Key events that carry only their text, so that any character can be typed.
  for (const QChar ch : text) {
    // The window passes key events on to the focus item, hence the focus call first. `sendEvent`
    // delivers before it returns, so events on the stack are enough.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(window_.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(window_.get(), &release);
  }
  settle();
}

void UiHarness::clearText(QQuickItem* item) {
  if (item == nullptr) return;
  item->forceActiveFocus();
  QTest::keyClick(window_.get(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(window_.get(), Qt::Key_Backspace);
  settle();
}

bool UiHarness::waitFor(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

void UiHarness::settle() {
  QCoreApplication::processEvents();
  // `processEvents` alone can leave `deleteLater` objects alive, so their deletion is forced
  // before the frame is drawn. The last pass handles events that the frame itself raised.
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
  // Qt owns the returned interface, so it must not be deleted.
  QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return a ? a->text(QAccessible::Name) : QString();
}

int accessibleRole(QQuickItem* item) {
  QAccessibleInterface* a = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  return a ? static_cast<int>(a->role()) : 0;
}

// `host` is required, so loading fails without it. The toasts come after the dialog layer and are
// therefore drawn above it at equal z. The colour is a binding that follows `host.dark`, whereas
// the locale is assigned once, on completion.
const char kDialogLayerRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Widgets
Rectangle {
    id: r
    required property QtObject host
    property QtObject toasts: null
    property string locale: "en"
    Component.onCompleted: Texts.locale = r.locale
    color: r.host.dark ? "#1B1536" : "#F4F1FC"
    DialogLayer { host: r.host }
    ToastHost { vm: r.toasts }
})";

}  // namespace korvix::screens::testing
