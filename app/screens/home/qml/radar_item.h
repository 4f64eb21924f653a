// The radar of the home page: four accent rings painted at the animation value `t`.
//
// While running, `t` goes round its 6-second cycle in steps (a few a second) taken from a steady
// clock, so the rings sweep at their speed while the window draws a few frames a second instead
// of every frame: a software renderer carries it at a small cost. Stopped, `t` is 0.
#pragma once

#include <QElapsedTimer>
#include <QQuickPaintedItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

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
};

}  // namespace korvix::screens
