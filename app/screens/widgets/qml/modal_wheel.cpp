#include "app/screens/widgets/qml/modal_wheel.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QWheelEvent>
#include <algorithm>

namespace korvix::screens {
namespace {

// The children of `item` as they are drawn, topmost first.
QList<QQuickItem*> TopmostFirst(const QQuickItem* item) {
  QList<QQuickItem*> children = item->childItems();
  std::stable_sort(children.begin(), children.end(),
                   [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
  std::reverse(children.begin(), children.end());
  return children;
}

bool IsPopupItem(const QQuickItem* item) {
  return item->inherits("QQuickPopupItem") && item->parent() &&
         item->parent()->inherits("QQuickPopup");
}

// Offers `wheel` to the items under its position in `item`, the topmost and deepest first, as
// the window would; true once one of them took it.
bool Deliver(QQuickItem* item, const QWheelEvent& wheel) {
  if (!item->isVisible() || !item->isEnabled()) return false;
  const QPointF local = item->mapFromScene(wheel.scenePosition());
  const bool inside = item->contains(local);
  if (item->clip() && !inside) return false;
  for (QQuickItem* child : TopmostFirst(item)) {
    if (Deliver(child, wheel)) return true;
  }
  if (!inside) return false;
  QWheelEvent here(local, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(),
                   wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(),
                   wheel.source(), wheel.pointingDevice());
  here.setTimestamp(wheel.timestamp());
  here.accept();
  QCoreApplication::sendEvent(item, &here);
  return here.isAccepted();
}

}  // namespace

ModalWheelRouter::ModalWheelRouter(QObject* parent) : QObject(parent) {}

ModalWheelRouter::~ModalWheelRouter() { unwatch(); }

void ModalWheelRouter::unwatch() {
  if (watched_) watched_->removeEventFilter(this);
  watched_ = nullptr;
}

void ModalWheelRouter::setOverlay(QQuickItem* overlay) {
  if (overlay_ == overlay) return;
  overlay_ = overlay;
  unwatch();
  // The overlay filters its window's events from its creation on; a filter installed later runs
  // first.
  if (overlay_ && overlay_->window()) {
    watched_ = overlay_->window();
    watched_->installEventFilter(this);
  }
  emit overlayChanged();
}

QQuickItem* ModalWheelRouter::misroutedTarget(const QWheelEvent& wheel) const {
  QQuickItem* target = nullptr;
  for (QQuickItem* child : TopmostFirst(overlay_)) {
    if (!child->isVisible() || !IsPopupItem(child)) continue;
    const bool modal = child->parent()->property("modal").toBool();
    if (target) {
      // A modal popup under the one the wheel is over: the overlay would let it eat the event.
      if (modal) return target;
      continue;
    }
    if (child->contains(child->mapFromScene(wheel.scenePosition()))) {
      target = child;
    } else if (modal) {
      // Over nothing but a modal popup's barrier: blocked, rightly.
      return nullptr;
    }
  }
  return nullptr;
}

bool ModalWheelRouter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || watched != watched_ || !overlay_ ||
      !overlay_->isVisible()) {
    return false;
  }
  const auto& wheel = *static_cast<QWheelEvent*>(event);
  QQuickItem* target = misroutedTarget(wheel);
  if (!target) return false;
  // Taken or not, the event goes no further: under a modal popup nothing else may have it.
  (void)Deliver(target, wheel);
  event->accept();
  return true;
}

}  // namespace korvix::screens
