// The cache of network images (node flags, plan pictures) whose downloads go over the physical
// network, so that they load while the tunnel is up.
//
// Policy: an image is kept for 7 days, at most 200 images are kept (the least recently used go
// first), at most 10 downloads run at a time and one URL is downloaded once however many ask
// for it meanwhile. Only 2xx answers are kept; an image URL must use https, and its redirects
// follow the rules of the physical path (never down to http). Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/semaphore.h"
#include "app/async/task.h"
#include "app/business/physical_http/direct_network_sender.h"

namespace korvix::business {

struct CachedImage {
  std::string url;
  std::string file;  // name of the file inside the store
  std::chrono::system_clock::time_point validUntil;
  std::chrono::system_clock::time_point lastUsed;
  uint64_t size = 0;
  friend bool operator==(const CachedImage&, const CachedImage&) = default;
};

// Where the cached bytes and their index live.
class ImageCacheStore {
 public:
  virtual ~ImageCacheStore() = default;
  virtual std::vector<CachedImage> loadIndex() = 0;
  virtual void saveIndex(const std::vector<CachedImage>& entries) = 0;
  virtual std::optional<std::vector<uint8_t>> read(const std::string& file) = 0;
  virtual bool write(const std::string& file, const std::vector<uint8_t>& bytes) = 0;
  virtual void remove(const std::string& file) = 0;
};

class MemoryImageCacheStore final : public ImageCacheStore {
 public:
  std::vector<CachedImage> loadIndex() override { return index_; }
  void saveIndex(const std::vector<CachedImage>& entries) override { index_ = entries; }
  std::optional<std::vector<uint8_t>> read(const std::string& file) override;
  bool write(const std::string& file, const std::vector<uint8_t>& bytes) override;
  void remove(const std::string& file) override { files_.erase(file); }
  size_t fileCount() const { return files_.size(); }

 private:
  std::vector<CachedImage> index_;
  std::map<std::string, std::vector<uint8_t>> files_;
};

// Files in one folder, with the index in "index.json" beside them. The folder is created when
// missing; a damaged index counts as empty.
class DiskImageCacheStore final : public ImageCacheStore {
 public:
  explicit DiskImageCacheStore(std::string folder);
  std::vector<CachedImage> loadIndex() override;
  void saveIndex(const std::vector<CachedImage>& entries) override;
  std::optional<std::vector<uint8_t>> read(const std::string& file) override;
  bool write(const std::string& file, const std::vector<uint8_t>& bytes) override;
  void remove(const std::string& file) override;

 private:
  std::string folder_;
};

class PhysicalImageCache {
 public:
  static constexpr std::chrono::hours kStalePeriod{24 * 7};
  static constexpr size_t kMaxObjects = 200;
  static constexpr size_t kMaxConcurrentDownloads = 10;
  static constexpr int64_t kDownloadBudgetMs = 30000;
  // The key and folder name of the cache.
  static constexpr const char* kName = "korvixPhysicalImageCache";

  PhysicalImageCache(PhysicalNetwork network, std::unique_ptr<ImageCacheStore> store);

  // The image's bytes, from the cache while they are fresh, else downloaded. Fails with
  // ArgumentError for a URL that is not https, StateError "image download failed" for an answer
  // outside 2xx (nothing is cached then), StateError "windows_post_stop_settle_cancelled", and
  // the errors of the physical and bypass paths.
  async::Task<std::vector<uint8_t>> get(std::string url, HttpHeaders headers = {});

  size_t size() const { return impl_->entries.size(); }
  bool contains(const std::string& url) const { return impl_->entries.count(url) != 0; }
  size_t downloadsRunning() const {
    return kMaxConcurrentDownloads - impl_->downloadSlots.available();
  }
  size_t downloadsWaiting() const { return impl_->downloadSlots.waiting(); }

 private:
  struct Impl {
    Impl(PhysicalNetwork n, std::unique_ptr<ImageCacheStore> s)
        : network(std::move(n)), store(std::move(s)) {}
    PhysicalNetwork network;
    std::unique_ptr<ImageCacheStore> store;
    std::map<std::string, CachedImage> entries;
    std::map<std::string, async::Task<std::vector<uint8_t>>> downloads;
    async::AsyncSemaphore downloadSlots{kMaxConcurrentDownloads};
  };

  static async::Task<std::vector<uint8_t>> lookup(std::shared_ptr<Impl> impl, std::string url,
                                                  HttpHeaders headers);
  static async::Task<std::vector<uint8_t>> download(std::shared_ptr<Impl> impl, std::string url,
                                                    HttpHeaders headers);
  static async::Task<PhysicalHttpResult> fetch(PhysicalNetwork network, std::string url,
                                               HttpHeaders headers);
  static void keep(Impl& impl, const std::string& url, const std::vector<uint8_t>& bytes);
  static void save(Impl& impl);

  std::shared_ptr<Impl> impl_;
};

// The file name under which an image URL is kept.
std::string imageCacheFileName(const std::string& url);

}  // namespace korvix::business
