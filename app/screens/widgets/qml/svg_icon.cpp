#include "app/screens/widgets/qml/svg_icon.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QtMath>

namespace korvix::screens {

QString svgIconPath(const QUrl& source) {
  if (source.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + source.path();
  if (source.isLocalFile()) return source.toLocalFile();
  return source.toString();
}

SvgIcon::SvgIcon(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SvgIcon::setSource(const QUrl& source) {
  if (source_ == source) return;
  source_ = source;
  valid_ = !source.isEmpty() && QSvgRenderer(svgIconPath(source)).isValid();
  emit sourceChanged();
  update();
}

void SvgIcon::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  emit colorChanged();
  update();
}

void SvgIcon::paint(QPainter* painter) {
  if (!valid_ || width() <= 0 || height() <= 0) return;
  QSvgRenderer renderer(svgIconPath(source_));
  const QRectF box(0, 0, width(), height());
  if (!color_.isValid()) {
    renderer.render(painter, box);
    return;
  }
  const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  QImage image(QSize(qCeil(width() * scale), qCeil(height() * scale)),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), image.size()));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color_);
  }
  painter->drawImage(box, image);
}

}  // namespace korvix::screens
