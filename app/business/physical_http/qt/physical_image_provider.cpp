/*
 * Carries image requests from the loader's threads to the app's loop and the result back. A
 * request creates the response, posts the decoded URL to the loop and returns at once; the loop
 * asks the cache and hands over the bytes or a failure. A small block with a mutex links the two
 * sides, since either may be finished first.
 */
#include "app/business/physical_http/qt/physical_image_provider.h"

#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QStandardPaths>
#include <mutex>

namespace korvix::business {

namespace {

class Response;

// What the loop and the image loader share about one request. The response goes away when the
// loader is done with it; the loop then finds it gone and drops the result.
struct Shared {
  std::mutex mu;
  Response* response = nullptr;
};

class Response final : public QQuickImageResponse {
 public:
  explicit Response(std::shared_ptr<Shared> shared, QSize requested)
      : shared_(std::move(shared)), requested_(requested) {
    // Needs no lock: the loop gets to see `shared` only after this constructor has returned.
    shared_->response = this;
  }
  ~Response() override {
    // Waits for a complete() that is under way, so the loop never works on a response that is
    // being destroyed.
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->response = nullptr;
  }

  QQuickTextureFactory* textureFactory() const override {
    return QQuickTextureFactory::textureFactoryForImage(image_);
  }
  QString errorString() const override { return error_; }

  // Under the shared lock, from the loop thread.
  void complete(const std::vector<uint8_t>* bytes) {
    if (bytes) {
      QImage image = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()));
      if (image.isNull()) {
        error_ = QStringLiteral("image could not be decoded");
      } else if (requested_.isValid() && !requested_.isEmpty()) {
        // Fits the image inside the requested size without distortion: a 200x100 image requested
        // at 64x64 becomes 64x32. A size with a zero or negative side leaves the image as it is.
        image_ = image.scaled(requested_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      } else {
        image_ = std::move(image);
      }
    } else {
      error_ = QStringLiteral("image could not be loaded");
    }
    // Sent on failure as well, and only after the image or error is set, because the loader reads
    // them once it gets the signal.
    emit finished();
  }

 private:
  std::shared_ptr<Shared> shared_;
  QSize requested_;
  QImage image_;
  QString error_;
};

void deliver(const std::shared_ptr<Shared>& shared, const std::vector<uint8_t>* bytes) {
  std::lock_guard<std::mutex> lock(shared->mu);
  if (shared->response) shared->response->complete(bytes);
}

}  // namespace

QString physicalImageSource(const QString& url) {
  return QStringLiteral("image://") + QLatin1String(kPhysicalImageProviderName) + "/" +
         QString::fromLatin1(
             url.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString physicalImageUrl(const QString& id) {
  auto decoded = QByteArray::fromBase64Encoding(
      id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  // The empty result makes the request fail on the loop without asking the cache.
  if (!decoded) return {};
  return QString::fromUtf8(*decoded);
}

std::string physicalImageCacheFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  return (base + "/" + QLatin1String(PhysicalImageCache::kName)).toStdString();
}

PhysicalImageProvider::PhysicalImageProvider(PhysicalImageCache* cache, async::Executor* loop)
    : cache_(cache), loop_(loop->remote()) {}

QQuickImageResponse* PhysicalImageProvider::requestImageResponse(const QString& id,
                                                                 const QSize& requestedSize) {
  auto shared = std::make_shared<Shared>();
  auto* response = new Response(shared, requestedSize);
  const std::string url = physicalImageUrl(id).toStdString();
  PhysicalImageCache* cache = cache_;
  // Captures the cache pointer rather than `this`, so the posted work doesn't depend on the
  // provider object.
  const bool posted = loop_->post([cache, shared, url]() {
    if (url.empty()) {
      deliver(shared, nullptr);
      return;
    }
    async::Task<std::vector<uint8_t>> get = cache->get(url);
    // The callback holds its own copy of the task, which keeps the result alive while deliver()
    // reads it through a pointer.
    get.onDone([get, shared]() {
      if (get.failed()) {
        deliver(shared, nullptr);
      } else {
        deliver(shared, &get.result());
      }
    });
  });
  if (!posted) {
    // The loop is gone (the app is closing): answer at once rather than never.
    deliver(shared, nullptr);
  }
  return response;
}

}  // namespace korvix::business
