// A picture of the app's own set, drawn from its SVG at the item's size; with a colour set, every
// painted pixel takes that colour (a tint), the picture's shape and transparency kept.
//
// Each source is parsed once per process and its renderer shared by every icon showing it; an
// icon paints a rendering kept per source, size in device pixels and tint, shared as well, so a
// list of many rows with the same pictures parses and rasterises each picture once.
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

class QSvgRenderer;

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
  ~SvgIcon() override;
  QUrl source() const { return source_; }
  void setSource(const QUrl& source);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  bool valid() const { return renderer_ != nullptr; }
  void paint(QPainter* painter) override;

 signals:
  void sourceChanged();
  void colorChanged();

 private:
  QUrl source_;
  QString path_;
  QColor color_;
  std::shared_ptr<QSvgRenderer> renderer_;
};

// The file path Qt reads for a "qrc:" or "file:" URL (":/..." for a resource).
QString svgIconPath(const QUrl& source);

// How many SVG files the icons of this process have parsed so far: one per distinct source.
int svgIconParses();

}  // namespace korvix::screens
