/*
 * Runs the page controller on a fake preference file and fake connection hooks, and checks what is
 * stored, shown, reported and reconnected. Each hook call records into or reads from the fixture,
 * and a virtual executor runs the started tasks until none can continue, so results are checked
 * only after runUntilIdle().
 */
#include "app/screens/routing/routing_page_controller.h"

#include <gtest/gtest.h>

#include "app/async/virtual_executor.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/node/fake_connection_hooks.h"

namespace korvix::screens {
namespace {

class RoutingPageTest : public ::testing::Test {
 protected:
  // The file is declared before prefs, and the stores after it, because each is built from the one
  // above.
  RoutingPageTest() : prefs(business::FakePreferenceStore::open(file).value()) {}
  testing::FakeConnectionHooks hooks() {
    testing::FakeConnectionHooks h;
    // Read at call time, so a test can change the activity later and the same hooks follow.
    h.onActivity = [this] { return activity; };
    h.onActiveNodeKey = [this] { return activeKey; };
    h.onReconnect = [this](std::string key) {
      reconnects.push_back(std::move(key));
      return async::Task<void>::completed();
    };
    return h;
  }
  RoutingRule rule(std::string id) {
    RoutingRule r;
    r.id = std::move(id);
    r.target = "a.com";
    return r;
  }

  async::VirtualExecutor ex;
  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  RoutingRulesStore store{*prefs, writes};
  RoutingRulesController rules{store};
  ProxyModeStore proxyMode{*prefs, writes};
  ConnectionActivity activity = ConnectionActivity::connected;
  std::string activeKey = "hk1";
  std::vector<std::string> reconnects;
  int errors = 0;
  testing::FakeConnectionHooks connection = hooks();
  RoutingPageController page{rules, proxyMode, connection, [this] { ++errors; }};
};

TEST(ProductRowsTest, GlobalModeHidesTheChinaRowsAndRenumbers) {
  auto ruleRows = productRoutingRows(ProxyModeUi::rule);
  ASSERT_EQ(ruleRows.size(), 9u);
  EXPECT_EQ(ruleRows[6].match, "geositeCn");
  auto globalRows = productRoutingRows(ProxyModeUi::global);
  ASSERT_EQ(globalRows.size(), 7u);
  EXPECT_EQ(globalRows.back(), (ProductRoutingRow{7, "catchAll", "proxy"}));
  // In "geositeCn" the "Cn" is found at 7, which is 9 - 2, and would fail; a name without it gives
  // npos.
  for (const auto& r : globalRows) EXPECT_NE(r.match.find("Cn"), r.match.size() - 2);
}

TEST_F(RoutingPageTest, EveryStoredChangeReconnectsTheActiveNodeOnce) {
  // The tasks stay in named variables so that they live until the executor has run them.
  auto add = page.add(rule("1"));
  auto edit = page.edit(rule("1"));
  auto toggle = page.toggle("1");
  auto remove = page.remove("1");
  auto mode = page.setMode(true);
  ex.runUntilIdle();
  EXPECT_EQ(reconnects, std::vector<std::string>(5, "hk1"));
  EXPECT_EQ(proxyMode.read(), ProxyModeUi::global);
  EXPECT_EQ(page.mode().value(), ProxyModeUi::global);
  EXPECT_EQ(errors, 0);

  activity = ConnectionActivity::idle;
  auto idle = page.setMode(false);
  ex.runUntilIdle();
  // Still five: with no connection running, the mode is stored but nothing is reconnected.
  EXPECT_EQ(reconnects.size(), 5u);
  EXPECT_EQ(proxyMode.read(), ProxyModeUi::rule);
}

TEST_F(RoutingPageTest, AFailedWriteIsRolledBackReportedAndNotApplied) {
  file.failWrites = true;
  auto mode = page.setMode(true);
  auto add = page.add(rule("1"));
  ex.runUntilIdle();
  EXPECT_EQ(page.mode().value(), ProxyModeUi::rule);
  EXPECT_TRUE(rules.rules().empty());
  // One report for the mode and one for the rule.
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(reconnects.empty());
}

}  // namespace
}  // namespace korvix::screens
