#include "app/screens/home/qml/radar_item.h"

#include <QPainter>

#include "app/screens/home/home_rules.h"

namespace korvix::screens {

RadarItem::RadarItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  timer_.setInterval(kStepMs);
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &RadarItem::step);
}

qreal RadarItem::valueAt(qint64 elapsedMs) {
  const qint64 steps = qMax<qint64>(0, elapsedMs + kStepMs / 2) / kStepMs;  // the nearest step
  return static_cast<qreal>((steps * kStepMs) % kCycleMs) / kCycleMs;
}

void RadarItem::setT(qreal t) {
  if (qFuzzyCompare(t_, t)) return;
  t_ = t;
  emit tChanged();
  update();
}

void RadarItem::setRunning(bool running) {
  if (running == timer_.isActive()) return;
  if (running) {
    clock_.start();
    timer_.start();
  } else {
    timer_.stop();
  }
  setT(0);
  emit runningChanged();
}

void RadarItem::step() { setT(valueAt(clock_.elapsed())); }

void RadarItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  const QPointF centre(width() / 2, height() / 2);
  for (const RadarRing& ring : radarRings(t_, width())) {
    if (ring.opacity <= 0) continue;
    QColor c(0x78, 0x64, 0xF6);
    c.setAlphaF(ring.opacity);
    painter->setPen(QPen(c, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(centre, ring.radius, ring.radius);
  }
}

}  // namespace korvix::screens
