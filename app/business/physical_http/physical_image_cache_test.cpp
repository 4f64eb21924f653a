/*
 * Runs the image cache against a scripted engine channel, a scripted process client and a virtual
 * clock, so expiry and parallel downloads play out without real time or network. The fixture
 * queues an engine answer, drives the cache's task to its end, then checks the bytes, the calls
 * the engine saw and what the store holds. The last test puts the cache on a disk store and opens
 * the same folder again to stand for a restart.
 */
#include "app/business/physical_http/physical_image_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/business/physical_http/test_support.h"
#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"

namespace korvix::business {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using async::Task;

std::string imageUrl(int i) { return "https://img.example/flags/" + std::to_string(i) + ".png"; }

// Members are built in declaration order, and `cache` has to stay last: make() uses `engine` and
// `process` and sets `store`. Were `store` declared after `cache`, its null initializer would wipe
// the pointer make() had just stored.
struct ImageCacheFixture : ::testing::Test {
  async::VirtualExecutor ex;
  FakeEngineChannel fake{ex};
  KorvixEngine engine{std::make_shared<MethodChannelKorvixEngine>(&fake, ex)};
  ProcessScript process;
  MemoryImageCacheStore* store = nullptr;
  PhysicalImageCache cache = make();

  PhysicalImageCache make() {
    auto s = std::make_unique<MemoryImageCacheStore>();
    // Taken before the move below, after which `s` no longer holds the store.
    store = s.get();
    // A new gate starts disabled, so requests pass it without a settle delay.
    return PhysicalImageCache(PhysicalNetwork{WindowsPostStopSettle(), engine, factoryOf(&process)},
                              std::move(s));
  }
  std::vector<uint8_t> get(const std::string& url) {
    return async::runToCompletion(ex, cache.get(url));
  }
  // Queues one engine reply. Replies are used in order, which the redirect tests rely on when they
  // script a 302 and then a 200.
  void serve(int status, const std::string& body) {
    fake.script("directNetworkHttp", physicalReply(status, {}, bytesOf(body)));
  }
};

TEST_F(ImageCacheFixture, FreshImagesComeFromTheCacheForSevenDays) {
  serve(200, "v1");
  EXPECT_EQ(get(imageUrl(1)), bytesOf("v1"));
  // One second short of the stale period the image must still come from the cache. The second
  // added below brings its age to kStalePeriod itself, where a new download is expected.
  ex.advance(PhysicalImageCache::kStalePeriod - 1s);
  EXPECT_EQ(get(imageUrl(1)), bytesOf("v1"));
  EXPECT_EQ(fake.calls().size(), 1u);
  ex.advance(1s);
  serve(200, "v2");
  EXPECT_EQ(get(imageUrl(1)), bytesOf("v2"));
  EXPECT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(argOf(fake.calls()[0].arguments, "method")->Get<std::string>(), "GET");
  EXPECT_EQ(argOf(fake.calls()[0].arguments, "timeoutMs")->Get<int32_t>(), 30000);
}

TEST_F(ImageCacheFixture, KeepsTwoHundredImagesAndDropsTheLeastRecentlyUsed) {
  for (int i = 0; i < 200; ++i) {
    serve(200, "img" + std::to_string(i));
    get(imageUrl(i));
    // Gives each image a last-use time of its own, so that exactly one of them is the oldest.
    ex.advance(1ms);
  }
  get(imageUrl(0));  // used again: now the most recent
  // The 201st image pushes one out. Image 0 was read again at 200 ms while image 1 was last used
  // at 1 ms, so image 1 has to go.
  serve(200, "img200");
  get(imageUrl(200));
  EXPECT_EQ(cache.size(), 200u);
  EXPECT_EQ(store->fileCount(), 200u);
  EXPECT_TRUE(cache.contains(imageUrl(0)));
  EXPECT_FALSE(cache.contains(imageUrl(1)));
  EXPECT_TRUE(cache.contains(imageUrl(200)));
  // The cache, the stored files and the saved index must agree: an eviction that forgot one of
  // them would leave 201 there.
  EXPECT_EQ(store->loadIndex().size(), 200u);
}

TEST_F(ImageCacheFixture, TenDownloadsRunAtATimeAndOneUrlIsFetchedOnce) {
  // Calls stay open until the test answers them, which makes the number of downloads under way
  // visible.
  fake.setDefault("directNetworkHttp", Reply::hold());
  std::vector<Task<std::vector<uint8_t>>> gets;
  for (int i = 0; i < 12; ++i) gets.push_back(cache.get(imageUrl(i)));
  // Asks for image 0 again while its first download is still open; this becomes gets[12].
  gets.push_back(cache.get(imageUrl(0)));
  ex.runUntilIdle();
  EXPECT_EQ(fake.calls().size(), 10u);
  EXPECT_EQ(cache.downloadsRunning(), 10u);
  // Thirteen requests name twelve URLs: ten run, two wait, and the repeated one counts in neither
  // number because it joins the download of image 0.
  EXPECT_EQ(cache.downloadsWaiting(), 2u);

  ASSERT_TRUE(fake.answer(0, physicalReply(200, {}, bytesOf("zero"))));
  ex.runUntilIdle();
  // One answer frees one slot, so one waiting download starts and the calls go from 10 to 11. The
  // same answer completes both requests for image 0.
  EXPECT_EQ(fake.calls().size(), 11u);
  EXPECT_EQ(gets[0].result(), bytesOf("zero"));
  EXPECT_EQ(gets[12].result(), bytesOf("zero"));
  // Two rounds are needed: answering the ten open calls frees a slot for the twelfth URL, whose
  // call exists only after the loop has run.
  for (size_t i : fake.heldCalls()) fake.answer(i, physicalReply(200, {}, bytesOf("x")));
  ex.runUntilIdle();
  for (size_t i : fake.heldCalls()) fake.answer(i, physicalReply(200, {}, bytesOf("x")));
  ex.runUntilIdle();
  EXPECT_EQ(fake.calls().size(), 12u);
  EXPECT_EQ(cache.downloadsRunning(), 0u);
  EXPECT_EQ(cache.size(), 12u);
}

TEST_F(ImageCacheFixture, OnlySuccessfulHttpsAnswersAreKept) {
  // All statuses use the same URL, so an error page that was kept would show up in the next round.
  // 304 counts as a failure too.
  for (int status : {404, 500, 304}) {
    SCOPED_TRACE(status);
    serve(status, "error page");
    EXPECT_EQ(failureOf<async::StateError>(ex, cache.get(imageUrl(1))).message(),
              "image download failed");
    EXPECT_FALSE(cache.contains(imageUrl(1)));
  }
  EXPECT_EQ(store->fileCount(), 0u);

  // Counted first, so the check after the loop shows that these URLs are refused before the engine
  // is asked. The last one has a valid scheme but no host.
  const size_t calls = fake.calls().size();
  for (const char* url : {"ftp://img.example/a.png", "a.png", "http:///a.png"}) {
    EXPECT_EQ(failureOf<async::ArgumentError>(ex, cache.get(url)).message(),
              "image URL must use http or https");
  }
  EXPECT_EQ(fake.calls().size(), calls);

  // An https image redirected to plain http fails instead of being followed.
  fake.script("directNetworkHttp", physicalReply(302, {{"location", "http://img.example/a"}}));
  EXPECT_EQ(failureOf<async::StateError>(ex, cache.get(imageUrl(2))).message(), "unsafe redirect");
}

// A plain http image URL is fetched over the physical network and kept like an https one, and so
// is an http URL redirected within http.
TEST_F(ImageCacheFixture, PlainHttpImagesLoad) {
  serve(200, "flag");
  EXPECT_EQ(get("http://img.example/a.png"), bytesOf("flag"));
  EXPECT_TRUE(cache.contains("http://img.example/a.png"));
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(argOf(fake.calls()[0].arguments, "url")->Get<std::string>(),
            "http://img.example/a.png");

  fake.script("directNetworkHttp", physicalReply(302, {{"location", "http://img.example/b.png"}}));
  serve(200, "moved");
  EXPECT_EQ(get("http://img.example/old.png"), bytesOf("moved"));
}

TEST_F(ImageCacheFixture, WithoutATunnelTheAppsOwnClientDownloads) {
  // The bypass answer sends the download on to the process client, whose script supplies the
  // image.
  fake.script("directNetworkHttp", bypassReply());
  process.steps.push_back(ProcessScript::answer(200, {{"content-type", "image/png"}}, "png"));
  EXPECT_EQ(get(imageUrl(3)), bytesOf("png"));
  ASSERT_EQ(process.requests.size(), 1u);
  EXPECT_EQ(process.requests[0].method, "GET");
  EXPECT_TRUE(cache.contains(imageUrl(3)));
  // The client made for this download is destroyed with it, not kept for the next one.
  EXPECT_EQ(process.destroyed, 1);
}

TEST(DiskImageCache, ImagesSurviveARestart) {
  const std::string folder = platform::JoinPath(KORVIX_BINARY_DIR, "physical_image_cache_test");
  // A folder left by an interrupted run could already hold image 7 and spoil the call count.
  std::filesystem::remove_all(folder);
  async::VirtualExecutor ex;
  FakeEngineChannel fake(ex);
  KorvixEngine engine(std::make_shared<MethodChannelKorvixEngine>(&fake, ex));
  ProcessScript process;
  auto network = [&]() {
    return PhysicalNetwork{WindowsPostStopSettle(), engine, factoryOf(&process)};
  };
  {
    PhysicalImageCache cache(network(), std::make_unique<DiskImageCacheStore>(folder));
    fake.script("directNetworkHttp", physicalReply(200, {}, bytesOf("on disk")));
    EXPECT_EQ(async::runToCompletion(ex, cache.get(imageUrl(7))), bytesOf("on disk"));
  }
  PhysicalImageCache again(network(), std::make_unique<DiskImageCacheStore>(folder));
  EXPECT_EQ(async::runToCompletion(ex, again.get(imageUrl(7))), bytesOf("on disk"));
  // Still one call: the second cache shares only the folder with the first, so its bytes came from
  // disk.
  EXPECT_EQ(fake.calls().size(), 1u);

  // An index entry that names a file outside the cache's own names is ignored.
  auto dir = platform::SystemFolders().Open(folder);
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE((*dir)
                  ->Replace("index.json",
                            R"([{"url":"https://a.example/x","file":"../../etc/passwd",)"
                            R"("validUntil":9e15,"lastUsed":0,"size":1}])")
                  .ok());
  PhysicalImageCache edited(network(), std::make_unique<DiskImageCacheStore>(folder));
  // The entry's `validUntil` is huge, so it is not dropped for its age; the file name is what
  // rules it out.
  EXPECT_EQ(edited.size(), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvix::business
