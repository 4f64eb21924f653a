/*
 * Serves images from a store while they are fresh and downloads them otherwise. A lookup tries the
 * stored entry, then joins a running download of the same URL, and only then starts its own. That
 * download waits for a semaphore slot, fetches behind the settle and hands the bytes to keep,
 * which writes the file, evicts surplus entries and saves the index last. The maps are shared by
 * all these coroutines without a lock, so they rely on running on one thread, and no iterator into
 * them is used across a co_await.
 */
#include "app/business/physical_http/physical_image_cache.h"

#include <algorithm>
#include <cstdio>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/direct_network_http.h"
#include "app/business/physical_http/http_url.h"
#include "korvix/platform/folder.h"
#include "support/json/json.h"

namespace korvix::business {

using async::Task;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* kIndexFile = "index.json";

// The index holds whole milliseconds, so a time that was saved and loaded again has lost its finer
// part.
int64_t toMs(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Clock::time_point fromMs(int64_t ms) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)));
}

Task<PhysicalHttpResult> physicalGet(KorvixEngine engine, HttpHeaders headers, std::string url) {
  return directNetworkHttp(engine, std::move(headers), "GET", PhysicalImageCache::kDownloadBudgetMs,
                           std::move(url));
}

}  // namespace

// The name must come out the same in every run: loadIndex recomputes it and skips entries that
// differ, so a change to the hash orphans the files already kept. The product wraps modulo 2^64,
// and 16 zero-padded hex digits with ".img" make 20 characters, which fit the buffer.
std::string imageCacheFileName(const std::string& url) {
  uint64_t h = 1469598103934665603ULL;
  // Unsigned, so that a byte above 0x7F is not sign-extended into the upper bits of the hash.
  for (unsigned char c : url) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char name[32];
  std::snprintf(name, sizeof(name), "%016llx.img", static_cast<unsigned long long>(h));
  return name;
}

std::optional<std::vector<uint8_t>> MemoryImageCacheStore::read(const std::string& file) {
  auto it = files_.find(file);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool MemoryImageCacheStore::write(const std::string& file, const std::vector<uint8_t>& bytes) {
  files_[file] = bytes;
  return true;
}

DiskImageCacheStore::DiskImageCacheStore(std::string folder) : folder_(std::move(folder)) {
  (void)platform::SystemFolders().MakeFolders(folder_);
}

// A folder, file or parse failure gives an empty list, whereas a malformed entry is skipped alone
// and the others are still loaded.
std::vector<CachedImage> DiskImageCacheStore::loadIndex() {
  std::vector<CachedImage> out;
  auto dir = platform::SystemFolders().Open(folder_);
  if (!dir.ok()) return out;
  auto text = (*dir)->ReadFile(kIndexFile, 1024 * 1024);
  if (!text.ok()) return out;
  auto tree = json::Parse(*text);
  if (!tree.ok() || !tree->is_array()) return out;
  for (const auto& e : *tree) {
    if (!e.is_object()) continue;
    auto url = e.find("url");
    auto file = e.find("file");
    auto valid = e.find("validUntil");
    auto used = e.find("lastUsed");
    auto size = e.find("size");
    if (url == e.end() || file == e.end() || valid == e.end() || used == e.end() ||
        size == e.end() || !url->is_string() || !file->is_string() || !valid->is_number() ||
        !used->is_number() || !size->is_number()) {
      continue;
    }
    CachedImage c;
    c.url = url->get<std::string>();
    c.file = file->get<std::string>();
    // Only names this cache made itself: an edited index never reaches outside the folder.
    if (c.file != imageCacheFileName(c.url)) continue;
    // Going through double loses nothing here: present-day epoch milliseconds lie far below 2^53,
    // up to which a double holds whole numbers exactly.
    c.validUntil = fromMs(static_cast<int64_t>(valid->get<double>()));
    c.lastUsed = fromMs(static_cast<int64_t>(used->get<double>()));
    c.size = static_cast<uint64_t>(size->get<double>());
    out.push_back(std::move(c));
  }
  return out;
}

// Writes the full list each time and ignores failures: the entries in memory go on working, and
// the next save writes everything again.
void DiskImageCacheStore::saveIndex(const std::vector<CachedImage>& entries) {
  json::Tree list = json::Tree::array();
  for (const auto& e : entries) {
    list.push_back({{"url", e.url},
                    {"file", e.file},
                    {"validUntil", toMs(e.validUntil)},
                    {"lastUsed", toMs(e.lastUsed)},
                    {"size", e.size}});
  }
  auto text = json::Marshal(list);
  auto dir = platform::SystemFolders().Open(folder_);
  if (text.ok() && dir.ok()) (void)(*dir)->Replace(kIndexFile, *text);
}

std::optional<std::vector<uint8_t>> DiskImageCacheStore::read(const std::string& file) {
  auto dir = platform::SystemFolders().Open(folder_);
  if (!dir.ok()) return std::nullopt;
  auto data = (*dir)->ReadFile(file, 2 * kMaxDecodedBodyBytes);
  if (!data.ok()) return std::nullopt;
  return std::vector<uint8_t>(data->begin(), data->end());
}

bool DiskImageCacheStore::write(const std::string& file, const std::vector<uint8_t>& bytes) {
  auto dir = platform::SystemFolders().Open(folder_);
  if (!dir.ok()) return false;
  // The view carries an explicit length, so zero bytes inside the image do not cut it short.
  return (*dir)
      ->Replace(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
      .ok();
}

void DiskImageCacheStore::remove(const std::string& file) {
  auto dir = platform::SystemFolders().Open(folder_);
  if (dir.ok()) (void)(*dir)->Remove(file);
}

PhysicalImageCache::PhysicalImageCache(PhysicalNetwork network,
                                       std::unique_ptr<ImageCacheStore> store)
    : impl_(std::make_shared<Impl>(std::move(network), std::move(store))) {
  // Keyed by URL, so of two index entries for one URL the later wins. Stale entries are loaded as
  // well; lookup checks their age.
  for (auto& e : impl_->store->loadIndex()) {
    if (!e.url.empty() && !e.file.empty()) impl_->entries[e.url] = e;
  }
}

// The coroutine gets its own reference to the shared state, so a load under way can finish after
// the cache object is gone.
Task<std::vector<uint8_t>> PhysicalImageCache::get(std::string url, HttpHeaders headers) {
  return lookup(impl_, std::move(url), std::move(headers));
}

Task<std::vector<uint8_t>> PhysicalImageCache::lookup(std::shared_ptr<Impl> impl, std::string url,
                                                      HttpHeaders headers) {
  std::optional<UrlReference> ref = parseUrlReference(url);
  // Plain http images load as https ones do; only a redirect from https down to http is refused
  // (by the redirect walk).
  if (!ref || !httpOrigin(*ref)) throw async::ArgumentError("image URL must use http or https");
  const Clock::time_point now = async::Executor::require().wallNow();
  if (auto it = impl->entries.find(url); it != impl->entries.end()) {
    // Freshness ends at validUntil itself: an image kept exactly 7 days ago is fetched again.
    if (it->second.validUntil > now) {
      if (auto bytes = impl->store->read(it->second.file)) {
        // Changed in memory only; it reaches the stored index with the next save, which follows a
        // later download.
        it->second.lastUsed = now;
        co_return std::move(*bytes);
      }
    }
    // Stale or lost: fetched again below; the old file goes when the new one is kept.
  }
  if (auto running = impl->downloads.find(url); running != impl->downloads.end()) {
    // The handle is copied before waiting, because the caller that started the download erases the
    // map entry when it ends. The headers of a caller that joins here are not used.
    Task<std::vector<uint8_t>> shared = running->second;
    std::vector<uint8_t> bytes = co_await shared;
    co_return bytes;
  }
  Task<std::vector<uint8_t>> mine = download(impl, url, std::move(headers));
  // Registered before this coroutine waits, so that a request for the same URL arriving meanwhile
  // finds it.
  impl->downloads[url] = mine;
  // The outcome is taken as a value so that the map entry is erased after a failure too; otherwise
  // later requests would join the failed task. The error is thrown on only after that.
  async::Outcome<std::vector<uint8_t>> bytes = co_await async::outcomeOf(mine);
  if (auto d = impl->downloads.find(url); d != impl->downloads.end() && d->second.sameAs(mine)) {
    impl->downloads.erase(d);
  }
  bytes.rethrow();
  co_return std::move(bytes).value();
}

Task<std::vector<uint8_t>> PhysicalImageCache::download(std::shared_ptr<Impl> impl, std::string url,
                                                        HttpHeaders headers) {
  // The guard is made after the slot is held, so a failed acquire releases nothing, while any
  // later exit, by return or exception, gives the slot back. The impl parameter outlives the guard
  // and with it the semaphore it points to.
  co_await impl->downloadSlots.acquire();
  struct Slot {
    async::AsyncSemaphore* semaphore;
    ~Slot() { semaphore->release(); }
  } slot{&impl->downloadSlots};
  Task<PhysicalHttpResult> fetched = fetch(impl->network, url, std::move(headers));
  PhysicalHttpResult answer = co_await fetched;
  // Error pages, redirects that were not followed and empty answers are never kept.
  if (answer.statusCode < 200 || answer.statusCode > 299) {
    // Thrown before keep runs, so a stale entry and its file stay as they were.
    throw async::StateError("image download failed");
  }
  // Must come before the move in the next statement, which empties the vector.
  keep(*impl, url, answer.bodyBytes);
  co_return std::move(answer.bodyBytes);
}

Task<PhysicalHttpResult> PhysicalImageCache::fetch(PhysicalNetwork network, std::string url,
                                                   HttpHeaders headers) {
  KorvixEngine engine = network.engine;
  // Headers and URL are captured by copy because the bypass below needs them again.
  auto action = [engine, headers, url]() { return physicalGet(engine, headers, url); };
  Task<std::optional<PhysicalHttpResult>> gated = network.settle.runAfterSettled(action);
  std::optional<PhysicalHttpResult> answer = co_await gated;
  if (!answer) throw async::StateError("windows_post_stop_settle_cancelled");
  if (!answer->bypass) co_return std::move(*answer);
  // No tunnel can be up: the app's own client, under the same rules.
  std::shared_ptr<ProcessHttpClient> client(network.processClients());
  if (!client) throw async::StateError("no HTTP client");
  Task<PhysicalHttpResult> walk = processHttpRedirects(
      client, std::move(headers), "GET", kDownloadBudgetMs, std::move(url), std::nullopt);
  // Leaves the walk as the holder of the client, as in processHttp.
  client.reset();
  PhysicalHttpResult result = co_await walk;
  co_return result;
}

// Records the image as used now and stale after kStalePeriod. The order matters: clashing entries
// go first, then the file is written, and the entry is added only when that worked.
void PhysicalImageCache::keep(Impl& impl, const std::string& url,
                              const std::vector<uint8_t>& bytes) {
  const Clock::time_point now = async::Executor::require().wallNow();
  CachedImage entry{url, imageCacheFileName(url), now + kStalePeriod, now, bytes.size()};
  // Two URLs with one file name: the older one gives way.
  for (auto it = impl.entries.begin(); it != impl.entries.end();) {
    // Only the entry is dropped, not its file, since the write below replaces that file under the
    // same name. Erasing returns the next iterator, which keeps the loop valid.
    it = it->first != url && it->second.file == entry.file ? impl.entries.erase(it) : std::next(it);
  }
  // After a failed write the old entry goes too, as its file can no longer be relied on. The
  // caller still gets the downloaded bytes, because download returns them regardless.
  if (!impl.store->write(entry.file, bytes)) {
    impl.entries.erase(url);
    save(impl);
    return;
  }
  impl.entries[url] = entry;
  // Usually one pass, from 201 entries to 200; a longer index loaded at the start is trimmed here
  // as well. More than kMaxObjects entries means at least one besides the image just kept, so
  // oldest is always set. On equal times the first URL in map order goes.
  while (impl.entries.size() > kMaxObjects) {
    // The least recently used goes first; the image just kept never does.
    auto oldest = impl.entries.end();
    for (auto it = impl.entries.begin(); it != impl.entries.end(); ++it) {
      if (it->first == url) continue;
      if (oldest == impl.entries.end() || it->second.lastUsed < oldest->second.lastUsed) {
        oldest = it;
      }
    }
    // The file name is read from the entry, so the file is removed before the entry is erased.
    impl.store->remove(oldest->second.file);
    impl.entries.erase(oldest);
  }
  // Saved after the files have changed. If the process ends before this, the old index may name a
  // removed file; lookup then reads nothing and downloads the image again.
  save(impl);
}

void PhysicalImageCache::save(Impl& impl) {
  std::vector<CachedImage> list;
  list.reserve(impl.entries.size());
  for (const auto& [url, e] : impl.entries) list.push_back(e);
  impl.store->saveIndex(list);
}

}  // namespace korvix::business
