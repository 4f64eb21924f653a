#include "app/screens/widgets/qml/svg_icon.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QtMath>

namespace korvix::screens {

namespace {

// The parsed pictures and their renderings, shared by every icon of the process. Paint runs on
// the scene graph's render thread (with the item's own thread blocked), so both are guarded.
class SvgCache {
 public:
  // The renderer of the file at `path`, parsed on first use; null when it is not an SVG picture
  // (remembered too, so a missing file is not read again).
  std::shared_ptr<QSvgRenderer> renderer(const QString& path) {
    QMutexLocker lock(&mutex_);
    auto it = renderers_.constFind(path);
    if (it != renderers_.constEnd()) return *it;
    ++parses_;
    auto parsed = std::make_shared<QSvgRenderer>(path);
    if (!parsed->isValid()) parsed.reset();
    renderers_.insert(path, parsed);
    return parsed;
  }

  // The picture rendered at `pixels` (device pixels), tinted with `tint` when it is valid.
  QImage rendering(const QString& path, QSvgRenderer& renderer, QSize pixels, const QColor& tint) {
    const QString key =
        QStringLiteral("%1|%2x%3|%4")
            .arg(path)
            .arg(pixels.width())
            .arg(pixels.height())
            .arg(tint.isValid() ? QString::number(tint.rgba(), 16) : QStringLiteral("-"));
    QMutexLocker lock(&mutex_);
    if (const QImage* kept = images_.object(key)) return *kept;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(QPointF(0, 0), image.size()));
      if (tint.isValid()) {
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
      }
    }
    // Cost in KiB; a rendering larger than the whole budget is drawn but not kept.
    const qsizetype cost = qMax<qsizetype>(1, image.sizeInBytes() / 1024);
    images_.insert(key, new QImage(image), cost);
    return image;
  }

  int parses() {
    QMutexLocker lock(&mutex_);
    return parses_;
  }

 private:
  QMutex mutex_;
  QHash<QString, std::shared_ptr<QSvgRenderer>> renderers_;
  // 16 MiB of renderings: the app's pictures at the sizes its screens show them.
  QCache<QString, QImage> images_{16 * 1024};
  int parses_ = 0;
};

SvgCache& cache() {
  static SvgCache* shared = new SvgCache;  // lives to the end of the process, as the scene graph
  return *shared;
}

}  // namespace

QString svgIconPath(const QUrl& source) {
  if (source.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + source.path();
  if (source.isLocalFile()) return source.toLocalFile();
  return source.toString();
}

int svgIconParses() { return cache().parses(); }

SvgIcon::SvgIcon(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

SvgIcon::~SvgIcon() = default;

void SvgIcon::setSource(const QUrl& source) {
  if (source_ == source) return;
  source_ = source;
  path_ = source.isEmpty() ? QString() : svgIconPath(source);
  renderer_ = path_.isEmpty() ? nullptr : cache().renderer(path_);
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
  if (!renderer_ || width() <= 0 || height() <= 0) return;
  const qreal scale = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize pixels(qCeil(width() * scale), qCeil(height() * scale));
  const QImage image = cache().rendering(path_, *renderer_, pixels, color_);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(QRectF(0, 0, width(), height()), image);
}

}  // namespace korvix::screens
