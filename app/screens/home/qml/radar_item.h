// The radar of the home page: four accent rings painted at the animation value `t`.
//
// While running, `t` goes round its 6-second cycle in steps (a few a second) taken from a steady
// clock, so the rings sweep at their speed while the window draws a few frames a second instead
// of every frame: a software renderer carries it at a small cost. Stopped, `t` is 0.
//
// The rings are drawn by `drawRadarRings` into an image kept for the current step and size, not
// stroked by the painter: the raster engine hands every large antialiased stroke to a pool of
// threads and waits for them, and on a software renderer that hand-over cost more than the
// radar's drawing itself.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "app/screens/home/home_rules.h"

namespace korvix::screens {

class RadarItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal t READ t WRITE setT NOTIFY tChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
 public:
  // One cycle of the sweep, and the time between two of its steps (24 steps a cycle).
  static constexpr int kCycleMs = 6000;
  static constexpr int kStepMs = 250;

  explicit RadarItem(QQuickItem* parent = nullptr);
  qreal t() const { return t_; }
  void setT(qreal t);
  bool running() const { return timer_.isActive(); }
  void setRunning(bool running);
  void paint(QPainter* painter) override;

  // The animation value `elapsedMs` after the start: the cycle's fraction at the last step.
  static qreal valueAt(qint64 elapsedMs);

 signals:
  void tChanged();
  void runningChanged();

 private:
  void step();

  qreal t_ = 0;
  QTimer timer_;
  QElapsedTimer clock_;
  QImage rings_;  // the rings at `ringsT_`, in device pixels
  qreal ringsT_ = -1;
};

// The rings' colour and pen width (logical pixels).
inline constexpr QRgb kRadarRingRgb = 0x7864F6;
inline constexpr qreal kRadarPenWidth = 2;

// Draws `rings` centred on a cleared `image` (premultiplied ARGB32), each an antialiased circle
// of the pen's width in the rings' colour at its opacity, scaled by the image's device pixel
// ratio. A ring of no opacity is not drawn.
void drawRadarRings(QImage& image, const std::array<RadarRing, 4>& rings);

}  // namespace korvix::screens
