/*
 * Animates and paints the radar rings. Each timer tick reads the clock, `valueAt` turns the time
 * into a step of the cycle, and `setT` asks for a repaint when the value changed. `paint` redraws
 * the kept image only when size, pixel ratio or `t` differ from the last drawing, and otherwise
 * just copies it to the painter.
 */
#include "app/screens/home/qml/radar_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "app/screens/home/home_rules.h"

namespace korvix::screens {

RadarItem::RadarItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  timer_.setInterval(kStepMs);
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &RadarItem::step);
}

qreal RadarItem::valueAt(qint64 elapsedMs) {
  // Rounding to the nearest step absorbs a coarse timer that fires a little early: 490 ms gives
  // (490 + 125) / 250 = 2 steps, so 500 / 6000, not the step before. At 5900 ms it gives 24 steps,
  // which wraps to 0.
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
  // Starting and stopping both begin from 0, so the last sweep position is not left on screen.
  setT(0);
  emit runningChanged();
}

void RadarItem::step() { setT(valueAt(clock_.elapsed())); }

void RadarItem::paint(QPainter* painter) {
  const qreal dpr = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize pixels(qCeil(width() * dpr), qCeil(height() * dpr));
  if (pixels.isEmpty()) return;
  // `ringsT_` starts at -1, outside the cycle, and the image starts empty, so the first paint
  // draws.
  if (rings_.size() != pixels || rings_.devicePixelRatio() != dpr || ringsT_ != t_) {
    if (rings_.size() != pixels) rings_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    rings_.setDevicePixelRatio(dpr);
    drawRadarRings(rings_, radarRings(t_, width()));
    ringsT_ = t_;
  }
  painter->drawImage(QRectF(0, 0, width(), height()), rings_);
}

void drawRadarRings(QImage& image, const std::array<RadarRing, 4>& rings) {
  image.fill(Qt::transparent);
  const qreal dpr = image.devicePixelRatio();
  const qreal cx = image.width() / 2.0;
  const qreal cy = image.height() / 2.0;
  // From here on lengths are in device pixels, like the image's rows and columns.
  const qreal half = kRadarPenWidth * dpr / 2;
  for (const RadarRing& ring : rings) {
    if (ring.opacity <= 0) continue;
    const qreal r = ring.radius * dpr;
    // The band of pixels the pen touches, with half a pixel of edge on each side.
    const qreal outer = r + half + 0.5;
    const qreal inner = std::max<qreal>(0, r - half - 0.5);
    const qreal alpha = std::clamp<qreal>(ring.opacity, 0, 1);
    const int top = std::max(0, static_cast<int>(std::floor(cy - outer)));
    const int bottom = std::min(image.height() - 1, static_cast<int>(std::ceil(cy + outer)));
    for (int y = top; y <= bottom; ++y) {
      const qreal dy = y + 0.5 - cy;
      if (std::abs(dy) > outer) continue;
      const qreal xo = std::sqrt(outer * outer - dy * dy);
      // Zero on rows that miss the hole inside the ring; the two arcs then meet and are drawn as
      // one span, so no pixel is blended twice.
      const qreal xi = std::abs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : 0;
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      // The left and the right arc of the band on this row; one span where they meet.
      const qreal spans[2][2] = {{cx - xo, xi > 0 ? cx - xi : cx + xo}, {cx + xi, cx + xo}};
      for (int side = 0; side < (xi > 0 ? 2 : 1); ++side) {
        const int x0 = std::max(0, static_cast<int>(std::floor(spans[side][0])));
        const int x1 = std::min(image.width() - 1, static_cast<int>(std::ceil(spans[side][1])));
        for (int x = x0; x <= x1; ++x) {
          const qreal dx = x + 0.5 - cx;
          // Coverage: how much of the pixel lies within the pen, the distance to its middle
          // line against half the pen's width.
          const qreal d = std::abs(std::sqrt(dx * dx + dy * dy) - r);
          // With half = 1, a pixel 0.5 from the middle line is fully covered, one at 1.2 gets 0.3,
          // and from 1.5 on nothing.
          const qreal cover = std::clamp<qreal>(half + 0.5 - d, 0, 1);
          if (cover <= 0) continue;
          const int a = qRound(255 * alpha * cover);
          if (a == 0) continue;
          const QRgb src = qPremultiply(
              qRgba(qRed(kRadarRingRgb), qGreen(kRadarRingRgb), qBlue(kRadarRingRgb), a));
          const QRgb dst = line[x];
          const int keep = 255 - a;
          // Source-over blending on premultiplied values. The source channels are at most `a` and
          // the kept part at most 255 - a, so no sum passes 255.
          line[x] =
              qRgba(qRed(src) + qRed(dst) * keep / 255, qGreen(src) + qGreen(dst) * keep / 255,
                    qBlue(src) + qBlue(dst) * keep / 255, a + qAlpha(dst) * keep / 255);
        }
      }
    }
  }
}

}  // namespace korvix::screens
