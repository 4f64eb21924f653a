// The radar of the home page: four accent rings painted at the animation value `t`.
#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvix::screens {

class RadarItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal t READ t WRITE setT NOTIFY tChanged)
 public:
  explicit RadarItem(QQuickItem* parent = nullptr) : QQuickPaintedItem(parent) {}
  qreal t() const { return t_; }
  void setT(qreal t);
  void paint(QPainter* painter) override;

 signals:
  void tChanged();

 private:
  qreal t_ = 0;
};

}  // namespace korvix::screens
