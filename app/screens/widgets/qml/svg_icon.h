// A picture of the app's own set, drawn from its SVG at the item's size; with a colour set, every
// painted pixel takes that colour (a tint), the picture's shape and transparency kept.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace korvix::screens {

class SvgIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  // False when the source cannot be read as an SVG picture.
  Q_PROPERTY(bool valid READ valid NOTIFY sourceChanged)
 public:
  explicit SvgIcon(QQuickItem* parent = nullptr);
  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool valid() const { return valid_; }
  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void colorChanged();

 private:
  QUrl source_;
  QColor color_;
  bool valid_ = false;
};

// The file path Qt reads for a "qrc:" or "file:" URL (":/..." for a resource).
QString svgIconPath(const QUrl& source);

}  // namespace korvix::screens
