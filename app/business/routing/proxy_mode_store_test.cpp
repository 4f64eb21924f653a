/*
 * Checks which stored texts count as global and that a failed write leaves the mode as it was. The
 * store runs over a fake preference file whose contents can be inspected and whose writes can be
 * made to fail.
 */
#include "app/business/routing/proxy_mode_store.h"

#include <gtest/gtest.h>

#include "app/business/prefs/fake_preference_store.h"

namespace korvix::business {
namespace {

class StoresTest : public ::testing::Test {
 protected:
  // `file` is declared before `prefs` and so exists when the store opens on it.
  StoresTest() : prefs(FakePreferenceStore::open(file).value()) {}
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs;
  MaintenanceWrites writes;
};

TEST_F(StoresTest, ProxyModeIsGlobalOnlyForTheExactText) {
  ProxyModeStore store(*prefs, writes);
  EXPECT_EQ(store.read(), ProxyModeUi::rule);
  for (const char* stored : {"Global", "global ", "rule", ""}) {
    // Written past the guard to plant texts that ProxyModeStore itself would not write.
    prefs->setString(ProxyModeStore::kKey, stored);
    EXPECT_EQ(store.read(), ProxyModeUi::rule) << stored;
  }
  auto w = store.write(ProxyModeUi::global);
  EXPECT_TRUE(w.done() && !w.failed());
  EXPECT_EQ(store.read(), ProxyModeUi::global);
  EXPECT_EQ(file.values.at("proxy_mode_ui"), PreferenceValue(std::string("global")));
}

TEST_F(StoresTest, WritesFailWhenBlockedOrNotSaved) {
  ProxyModeStore store(*prefs, writes);
  {
    // Writes stay blocked until this object leaves the inner scope.
    auto block = writes.block();
    auto w = store.write(ProxyModeUi::global);
    EXPECT_THROW(w.result(), MaintenanceWriteBlocked);
    EXPECT_EQ(store.read(), ProxyModeUi::rule);
  }
  file.failWrites = true;
  auto w = store.write(ProxyModeUi::global);
  EXPECT_THROW(w.result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read(), ProxyModeUi::rule);  // the unsaved value is not read back later
}

}  // namespace
}  // namespace korvix::business
