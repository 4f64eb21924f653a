// The QML image provider of network images that must load over the physical network (node
// flags, plan pictures): "image://korvixPhysical/<id>", the id made by physicalImageSource().
// Decisions live in PhysicalImageCache; this only moves requests onto the app's loop and decodes
// the bytes it gets back. The composition root registers it with the QML engine under
// kPhysicalImageProviderName, over a cache on a DiskImageCacheStore in physicalImageCacheFolder().
#pragma once

#include <QQuickAsyncImageProvider>
#include <QString>
#include <memory>
#include <string>

#include "app/async/executor.h"
#include "app/business/physical_http/physical_image_cache.h"

namespace korvix::business {

inline constexpr char kPhysicalImageProviderName[] = "korvixPhysical";

// The image source for `url`. The URL travels Base64url-encoded, so that no layer of the image
// loader decodes or normalises it on the way.
QString physicalImageSource(const QString& url);
// The URL inside an id made by physicalImageSource(); empty for any other id.
QString physicalImageUrl(const QString& id);

// The folder of the physical image cache: "korvixPhysicalImageCache" in the user's own cache
// location, not in a temporary folder that other users of the machine can write to.
std::string physicalImageCacheFolder();

class PhysicalImageProvider final : public QQuickAsyncImageProvider {
 public:
  // `cache` and `loop` must outlive every request; the provider is owned by the QML engine,
  // which the composition root destroys before the cache and the loop.
  PhysicalImageProvider(PhysicalImageCache* cache, async::Executor* loop);

  // Called on the image loader's threads.
  QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

 private:
  PhysicalImageCache* cache_;
  std::shared_ptr<async::RemotePoster> loop_;
};

}  // namespace korvix::business
