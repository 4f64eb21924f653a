#include "app/business/shell_session/session_stores.h"

#include <gtest/gtest.h>

#include "app/business/prefs/fake_preference_store.h"

namespace korvix::business {
namespace {

class LastNodeStoreTest : public ::testing::Test {
 protected:
  LastNodeStoreTest() : prefs(FakePreferenceStore::open(file).value()) {}
  static NodeSummary hongKong() {
    NodeSummary n;
    n.key = "hk1";
    n.title = "Hong Kong";
    n.nation = "HK";
    n.city = "HK";
    n.nodeUrl = "secret-envelope";
    n.type = 1;
    n.nationIcon = "https://x/flag.png";
    n.rate = 2;
    return n;
  }
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs;
  MaintenanceWrites writes;
};

TEST_F(LastNodeStoreTest, DropsItsNodeUrlAndLivesPerEnvironment) {
  LastNodeStore dev(*prefs, writes, KorvixApiEnv::dev);
  LastNodeStore prod(*prefs, writes, KorvixApiEnv::prod);
  EXPECT_EQ(dev.key(), "korvix.env.dev.last_node_summary");
  NodeSummary n = hongKong();
  auto w = dev.write(n);
  ASSERT_TRUE(w.done() && !w.failed());
  EXPECT_EQ(std::get<std::string>(file.values.at(dev.key())).find("secret"), std::string::npos);
  auto back = dev.read();
  ASSERT_TRUE(back);
  n.nodeUrl.reset();
  EXPECT_EQ(*back, n);
  EXPECT_EQ(prod.read(), std::nullopt);
  auto c = dev.clear();
  EXPECT_TRUE(c.done() && !c.failed());
  EXPECT_EQ(dev.read(), std::nullopt);
}

TEST_F(LastNodeStoreTest, UnreadableValueReadsAsNoneAndStays) {
  LastNodeStore store(*prefs, writes, KorvixApiEnv::prod);
  for (const char* stored : {"", "not json", "[1]", R"({"key":"","title":"x"})", R"("text")"}) {
    prefs->setString(kLastNodeKey, stored);
    EXPECT_EQ(store.read(), std::nullopt) << stored;
    EXPECT_TRUE(prefs->containsKey(kLastNodeKey));  // left as it is
  }
}

// A refused or unsaved write fails, and the earlier node (or none) is what reads back.
TEST_F(LastNodeStoreTest, FailedWritesFailAndLeaveThePreviousNode) {
  LastNodeStore store(*prefs, writes, KorvixApiEnv::prod);
  NodeSummary first = hongKong();
  ASSERT_FALSE(store.write(first).failed());
  NodeSummary second = first;
  second.key = "jp1";
  {
    auto block = writes.block();
    auto w = store.write(second);
    EXPECT_THROW(w.result(), MaintenanceWriteBlocked);
    EXPECT_THROW(store.clear().result(), MaintenanceWriteBlocked);
  }
  EXPECT_EQ(store.read()->key, "hk1");
  file.failWrites = true;
  EXPECT_THROW(store.write(second).result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read()->key, "hk1");
  EXPECT_THROW(store.clear().result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read()->key, "hk1");
  file.failWrites = false;
  ASSERT_FALSE(store.clear().failed());
  file.failWrites = true;
  EXPECT_THROW(store.write(second).result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read(), std::nullopt);
}

}  // namespace
}  // namespace korvix::business
