/*
 * Exercises the routing mode and last node stores against a fake preference store backed by an
 * in-memory file object. The tests write through the stores, then check both what the stores read
 * back and what the file holds. Setting the file's failure flag or holding a maintenance block
 * makes a write fail.
 */
#include "app/screens/node/node_stores.h"

#include <gtest/gtest.h>

#include "app/business/prefs/fake_preference_store.h"

namespace korvix::screens {
namespace {

class StoresTest : public ::testing::Test {
 protected:
  // `file` is declared before `prefs`, so it already exists when the fake opens it and is
  // destroyed after it.
  StoresTest() : prefs(app::FakePreferenceStore::open(file).value()) {}
  app::FakePreferenceFile file;
  std::unique_ptr<app::FakePreferenceStore> prefs;
  app::MaintenanceWrites writes;
};

TEST_F(StoresTest, ProxyModeIsGlobalOnlyForTheExactText) {
  ProxyModeStore store(*prefs, writes);
  EXPECT_EQ(store.read(), ProxyModeUi::rule);
  for (const char* stored : {"Global", "global ", "rule", ""}) {
    prefs->setString(ProxyModeStore::kKey, stored);
    EXPECT_EQ(store.read(), ProxyModeUi::rule) << stored;
  }
  auto w = store.write(ProxyModeUi::global);
  EXPECT_TRUE(w.done() && !w.failed());
  EXPECT_EQ(store.read(), ProxyModeUi::global);
  // Looks into the file itself and spells the key out, so a renamed key or a value that never left
  // the store fails here.
  EXPECT_EQ(file.values.at("proxy_mode_ui"), app::PreferenceValue(std::string("global")));
}

TEST_F(StoresTest, WritesFailWhenBlockedOrNotSaved) {
  ProxyModeStore store(*prefs, writes);
  {
    // The block has to end with this scope: the later write expects PreferenceWriteFailed, not
    // MaintenanceWriteBlocked.
    auto block = writes.block();
    auto w = store.write(ProxyModeUi::global);
    EXPECT_THROW(w.result(), app::MaintenanceWriteBlocked);
    EXPECT_EQ(store.read(), ProxyModeUi::rule);
  }
  file.failWrites = true;
  auto w = store.write(ProxyModeUi::global);
  EXPECT_THROW(w.result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read(), ProxyModeUi::rule);  // the unsaved value is not read back later
}

TEST_F(StoresTest, LastNodeDropsItsNodeUrlAndLivesPerEnvironment) {
  LastNodeStore dev(*prefs, writes, app::KorvixApiEnv::dev);
  LastNodeStore prod(*prefs, writes, app::KorvixApiEnv::prod);
  EXPECT_EQ(dev.key(), "korvix.env.dev.last_node_summary");
  app::NodeSummary n;
  n.key = "hk1";
  n.title = "Hong Kong";
  n.nation = "HK";
  n.city = "HK";
  n.nodeUrl = "secret-envelope";
  n.type = 1;
  n.nationIcon = "https://x/flag.png";
  n.rate = 2;
  auto w = dev.write(n);
  ASSERT_TRUE(w.done() && !w.failed());
  // Searches the whole stored text, so the URL may not turn up under any field.
  EXPECT_EQ(std::get<std::string>(file.values.at(dev.key())).find("secret"), std::string::npos);
  auto back = dev.read();
  ASSERT_TRUE(back);
  // The URL is the one field expected to be lost; with it cleared, the rest must compare equal.
  n.nodeUrl.reset();
  EXPECT_EQ(*back, n);
  EXPECT_EQ(prod.read(), std::nullopt);
  auto c = dev.clear();
  EXPECT_EQ(dev.read(), std::nullopt);
}

TEST_F(StoresTest, UnreadableLastNodeReadsAsNone) {
  LastNodeStore store(*prefs, writes, app::KorvixApiEnv::prod);
  // In turn: empty text, invalid JSON, an array, an object whose key is empty, and a bare JSON
  // string.
  for (const char* stored : {"", "not json", "[1]", R"({"key":"","title":"x"})", R"("text")"}) {
    prefs->setString(LastNodeStore::kKey, stored);
    EXPECT_EQ(store.read(), std::nullopt) << stored;
    EXPECT_TRUE(prefs->containsKey(LastNodeStore::kKey));  // left as it is
  }
}

}  // namespace
}  // namespace korvix::screens
