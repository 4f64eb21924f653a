#include "app/screens/home/qml/radar_item.h"

#include <QPainter>

#include "app/screens/home/home_rules.h"

namespace korvix::screens {

void RadarItem::setT(qreal t) {
  if (qFuzzyCompare(t_, t)) return;
  t_ = t;
  emit tChanged();
  update();
}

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
