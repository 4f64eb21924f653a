// Wheel events for a popup stacked over a modal one. The window's popup overlay (Qt 6.4) asks
// every modal popup whether it blocks a wheel event and lets the first one that does not hold
// the event's target eat it, so a modal popup lying under the top one eats the wheel meant for
// the top one: a list in a dialog opened over another dialog, the drawer or a sheet never
// scrolls. This router sees the window's wheel events before the overlay does and hands such an
// event to the items of the popup under the pointer itself; every other wheel event is left to
// the overlay.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QWheelEvent;

namespace korvix::screens {

class ModalWheelRouter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The window's popup overlay (T.Overlay.overlay); the router watches that overlay's window.
  Q_PROPERTY(QQuickItem* overlay READ overlay WRITE setOverlay NOTIFY overlayChanged)
 public:
  explicit ModalWheelRouter(QObject* parent = nullptr);
  ~ModalWheelRouter() override;
  QQuickItem* overlay() const { return overlay_; }
  void setOverlay(QQuickItem* overlay);

  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void overlayChanged();

 private:
  // The popup item that should get `wheel` but that the overlay would let a modal popup under
  // it eat; null when the overlay gets it right.
  QQuickItem* misroutedTarget(const QWheelEvent& wheel) const;
  void unwatch();

  QPointer<QQuickItem> overlay_;
  QPointer<QObject> watched_;
};

}  // namespace korvix::screens
