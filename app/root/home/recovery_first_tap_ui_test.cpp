// The network recovery dialog of the app as the host starts it, opened from the side drawer's
// "Reset network": the first tap on its Reset network button, made as soon as the dialog shows
// (while the drawer is still sliding away), resets once.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

#include "app/root/startup/app_start_fixture.h"

namespace korvix::app {
namespace {

using business::FakeEngineChannel;
using uitest::clickItem;
using uitest::findItem;

class RecoveryFirstTap : public uitest::AppStart {};

bool visible(QQuickWindow* w, const char* name) {
  QQuickItem* item = findItem(w, name);
  return item != nullptr && item->isVisible();
}

TEST_F(RecoveryFirstTap, ResetRightAfterTheDrawerOpenedTheDialogResetsOnce) {
  writePreferences(R"({"locale":"en","desktop_core_migration_v1":true})");
  engineChannel_.setDefault("inspectUserProxy", FakeEngineChannel::Reply::success());
  engineChannel_.setDefault("recoverNetwork",
                            FakeEngineChannel::Reply::success(toolkit::EncodableValue(true)));
  auto instance = start({{"en", "", "US"}});
  ASSERT_TRUE(instance);
  QQuickWindow* w = instance->rootWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "home_menu"); }, 10000));
  QTest::qWait(50);
  clickItem(w, findItem(w, "home_menu"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "drawer_recover_network"); }, 5000));
  QTest::qWait(500);  // the drawer is open
  clickItem(w, findItem(w, "drawer_recover_network"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "network_recovery_reset"); }, 5000));
  QTest::qWait(30);  // the dialog has drawn once
  clickItem(w, findItem(w, "network_recovery_reset"));
  QTest::qWait(600);
  const std::vector<std::string> methods = engineChannel_.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), std::string("recoverNetwork")), 1);
  uitest::shoot(w, "recovery_after_first_tap");
}

}  // namespace
}  // namespace korvix::app
