/*
 * Exercises the picker's decisions without a window: hand-answered fakes stand for the node
 * service, the latency prober, the connection and the session, and a virtual executor supplies the
 * time. A typical test builds a picker over the fixture's shared list and latency controllers,
 * starts an action, answers or fails the waiting request, runs the executor until idle, then reads
 * the picker's body and ui state or the requests still waiting. Checks made before the executor
 * runs see the state in between. The last two tests cover free functions: the reconnect decision
 * for a pick, and the row id.
 */
#include "app/screens/node/node_picker_controller.h"

#include <gtest/gtest.h>

#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/node/fake_connection_hooks.h"
#include "app/screens/node/test_support.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using testing::groupPage;
using testing::ManualPageSource;
using testing::ManualProber;
using testing::node;
using testing::nodes;

class PickerTest : public ::testing::Test {
 protected:
  PickerTest() : prefs(business::FakePreferenceStore::open(file).value()) {}

  // The hooks and the session read the fixture's fields at each call, so a test can change the
  // connection, the generation or the scroll position after the picker is built.
  std::unique_ptr<NodePickerController> makePicker(bool vip = false) {
    hooks.onActivity = [this] { return activity; };
    hooks.onActiveNodeKey = [this] { return activeKey; };
    hooks.onReconnect = [this](std::string key) {
      reconnects.push_back(std::move(key));
      return async::Task<void>::completed();
    };
    session.generation = [this] { return generation; };
    session.changing = [this] { return changing; };
    session.label = "Another VPN holds the route";
    auto p = std::make_unique<NodePickerController>(
        NodePickerController::Deps{list, latency, proxyStore, hooks, session, ex,
                                   [this] { return metrics; }},
        vip, std::nullopt);
    p->onPicked = [this](const NodeSummary& n) { picked.push_back(n.key); };
    p->onVipRefused = [this] { ++vipRefusals; };
    return p;
  }
  // Answering index 0 drops that call, and running the executor lets the batch start its next
  // probe, so the loop ends once the whole batch is measured. The first run lets a new batch send
  // its probes.
  void answerProbes() {
    ex.runUntilIdle();
    while (!prober.calls.empty()) {
      prober.answerMs(0, 20);
      ex.runUntilIdle();
    }
  }

  async::VirtualExecutor ex;
  testing::StubPickerSession session;
  testing::FakeConnectionHooks hooks;
  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  ProxyModeStore proxyStore{*prefs, writes};
  ManualPageSource source;
  ManualProber prober;
  std::int64_t generation = 3;
  bool changing = false;  // an identity change is running
  NodeListController list{source,
                          NodeListScope{[this] { return generation; }, [this] { return changing; },
                                        [] { return true; }, [] { return AppLocale::en; }}};
  NodeLatencyController latency{prober, ex};
  ConnectionActivity activity = ConnectionActivity::idle;
  std::string activeKey;
  std::vector<std::string> reconnects;
  // Offset 0 of 2000 is far more than the prefetch distance of 200 from the end, so paging by
  // position stays off until a test changes this.
  std::optional<PickerScrollMetrics> metrics = PickerScrollMetrics{0, 2000};
  std::vector<std::string> picked;
  int vipRefusals = 0;
};

TEST_F(PickerTest, ColdOpenShowsLoadingThenMeasuresEveryRowForced) {
  auto picker = makePicker();
  auto opened = picker->open();
  EXPECT_EQ(picker->body().kind, PickerBody::Kind::loading);
  source.answer(groupPage(1, 40, nodes(0, 20)));
  ex.runUntilIdle();
  EXPECT_EQ(picker->body().kind, PickerBody::Kind::rows);
  EXPECT_EQ(latency.state().progressTotal, 20);
  // All 20 rows are in the batch, but five probes run at a time.
  EXPECT_EQ(prober.calls.size(), 5u);
  answerProbes();
  EXPECT_TRUE(opened.done());
}

TEST_F(PickerTest, WarmOpenMeasuresAtOnceThenOnlyTheChangedRows) {
  auto first = list.refresh(generation);
  source.answer(groupPage(1, 3, nodes(0, 3)));
  ex.runUntilIdle();
  auto picker = makePicker();
  auto opened = picker->open();
  ex.runUntilIdle();
  EXPECT_EQ(latency.state().progressTotal, 3);  // forced over the cached rows
  std::vector<NodeSummary> fresh = nodes(0, 3);
  fresh[1].nodeUrl = "env-moved";
  source.answer(groupPage(1, 3, fresh));
  ex.runUntilIdle();
  // k1 is already in the running batch: appending it queues nothing more.
  EXPECT_EQ(latency.state().progressTotal, 3);
  answerProbes();
  // Three probes for three rows: k1 was not measured a second time for its new address.
  EXPECT_EQ(prober.total, 3);
}

TEST_F(PickerTest, ShortFirstPageLoadsPageTwoWithoutScrolling) {
  metrics = PickerScrollMetrics{0, 0};  // three rows fit
  auto picker = makePicker();
  auto opened = picker->open();
  source.answer(groupPage(1, 45, nodes(0, 3)));
  ex.runUntilIdle();
  ASSERT_EQ(source.calls.size(), 1u);
  // The distance to the end is 0 - 0 = 0, within the 200 pixels, and 3 of 45 nodes are loaded, so
  // page 2 is asked for without any onScroll().
  EXPECT_EQ(source.calls.front().page, 2);
  source.answer(groupPage(2, 45, nodes(3, 20)));
  ex.runUntilIdle();

  list.invalidate();
  // Drops any request left from the first half. The reloaded list still fits the view, but its
  // page reports a total of 3 with 3 rows, so there is no further page to ask for.
  source.calls.clear();
  auto again = picker->refreshList();
  source.answer(groupPage(1, 3, nodes(0, 3)));
  ex.runUntilIdle();
  EXPECT_TRUE(source.calls.empty());
  answerProbes();
}

TEST_F(PickerTest, ScrollingNearTheEndLoadsOnceAndAnErrorStopsPaging) {
  auto picker = makePicker();
  auto opened = picker->open();
  source.answer(groupPage(1, 60, nodes(0, 20)));
  ex.runUntilIdle();
  metrics = PickerScrollMetrics{1700, 2000};
  picker->onScroll();
  EXPECT_TRUE(source.calls.empty());
  // At offset 1700 the end was 300 pixels away, too far; 2000 - 1800 is exactly 200, which already
  // counts as near. The second call finds page 2 on its way and adds no request.
  metrics = PickerScrollMetrics{1800, 2000};
  picker->onScroll();
  picker->onScroll();
  ASSERT_EQ(source.calls.size(), 1u);
  source.fail(business::ApiException("timeout", ""));
  ex.runUntilIdle();
  EXPECT_EQ(picker->body().footer, PickerBody::Footer::error);
  EXPECT_EQ(picker->body().footerText, "timeout");
  // A failed page is not asked for again by scrolling; otherwise each scroll step near the end
  // would repeat the failing request.
  picker->onScroll();
  EXPECT_TRUE(source.calls.empty());
  auto retry = picker->loadMore();  // the footer's retry
  EXPECT_EQ(source.calls.size(), 1u);
  source.answer(groupPage(2, 60, nodes(20, 20)));
  answerProbes();
}

TEST_F(PickerTest, ErrorBodies) {
  auto picker = makePicker();
  auto opened = picker->open();
  source.fail(business::ApiException("timeout", ""));
  ex.runUntilIdle();
  PickerBody body = picker->body();
  EXPECT_EQ(body.kind, PickerBody::Kind::error);
  // The session's conflict text takes the place of the raw error code.
  EXPECT_EQ(body.errorText, "Another VPN holds the route");
  EXPECT_TRUE(body.showResetNetwork);

  NodeListState s;
  s.scopeCredentialGeneration = 3;
  s.scopeLocale = AppLocale::en;
  s.error = "nodes_failed";
  body = pickerBody(s, 3, AppLocale::en, "", false);
  EXPECT_TRUE(body.errorGeneric);
  EXPECT_FALSE(body.showResetNetwork);
  s.error = " bad ";
  EXPECT_EQ(pickerBody(s, 3, AppLocale::en, "", false).errorText, "bad");
  s.error.reset();
  EXPECT_EQ(pickerBody(s, 3, AppLocale::en, "", false).kind, PickerBody::Kind::empty);
  // The state belongs to generation 3 and the sheet to 4, so the empty list says nothing about
  // this sheet, which shows loading rather than empty.
  EXPECT_EQ(pickerBody(s, 4, AppLocale::en, "", false).kind, PickerBody::Kind::loading);
}

TEST_F(PickerTest, SelectingChecksVipAndClosesWithTheNode) {
  auto picker = makePicker(false);
  NodeSummary vipNode = node("v");
  vipNode.type = 1;
  picker->select(vipNode);
  EXPECT_EQ(vipRefusals, 1);
  EXPECT_TRUE(picked.empty());
  EXPECT_FALSE(picker->ui().value().closed);
  picker->select(node("n"));
  EXPECT_EQ(picked, (std::vector<std::string>{"n"}));
  EXPECT_TRUE(picker->ui().value().closed);
  picker->select(node("m"));  // closed: nothing more
  EXPECT_EQ(picked.size(), 1u);
}

TEST_F(PickerTest, GlobalSwitchStoresAndReconnectsOnlyARunningConnection) {
  const struct {
    ConnectionActivity activity;
    bool reconnects;
  } cases[] = {{ConnectionActivity::idle, false},
               {ConnectionActivity::connecting, true},
               {ConnectionActivity::connected, true},
               {ConnectionActivity::switching, true}};
  for (const auto& c : cases) {
    // The cases share one store. Switching back at the end of each gives the next a store in rule
    // mode, and clearing here drops a reconnect that this may have caused.
    reconnects.clear();
    activity = c.activity;
    activeKey = "active";
    auto picker = makePicker();
    auto t = picker->toggleProxy(true);
    ex.runUntilIdle();
    EXPECT_TRUE(t.done() && !t.failed());
    EXPECT_EQ(file.values.at("proxy_mode_ui"), business::PreferenceValue(std::string("global")));
    EXPECT_EQ(reconnects,
              c.reconnects ? std::vector<std::string>{"active"} : std::vector<std::string>{});
    auto back = picker->toggleProxy(false);
    ex.runUntilIdle();
  }
}

TEST_F(PickerTest, FailedModeWriteRollsTheSwitchBackAndSkipsTheReconnect) {
  activity = ConnectionActivity::connected;
  activeKey = "active";
  auto picker = makePicker();
  // While `block` is in scope the mode write fails. The connection is running with an active node,
  // so the empty reconnect list shows that the reconnect depends on a stored mode.
  auto block = writes.block();
  auto t = picker->toggleProxy(true);
  ex.runUntilIdle();
  EXPECT_TRUE(t.failed());
  EXPECT_FALSE(picker->ui().value().globalMode);
  EXPECT_TRUE(reconnects.empty());
}

TEST_F(PickerTest, AfterAnIdentityChangeTheSheetDoesNothing) {
  auto picker = makePicker();
  // The generation moves but list.onSessionChanged() is not called, so the sheet still belongs to
  // generation 3 and the switch, the refresh and the pick all do nothing.
  generation = 4;
  auto t = picker->toggleProxy(true);
  auto r = picker->manualRefresh();
  picker->select(node("n"));
  ex.runUntilIdle();
  EXPECT_FALSE(picker->ui().value().globalMode);
  EXPECT_TRUE(source.calls.empty());
  EXPECT_TRUE(picked.empty());
}

// The service forgot the guest while its first page was on the way: the app registers a new
// guest device, and the open sheet, which waited for the old guest's list, follows.
TEST_F(PickerTest, AnIdentityChangeEndingUnderTheOpenSheetLoadsTheNewIdentitysList) {
  auto picker = makePicker();
  auto opened = picker->open();
  ASSERT_EQ(source.calls.size(), 1u);
  changing = true;
  generation = 4;
  list.onSessionChanged(true);  // signed out: the list is dropped
  // The answer for generation 3 arrives late. Its error must not reach the sheet, whose body stays
  // on loading while the identity changes.
  source.fail(business::ApiException("401", "Session expired, please sign in again"));
  ex.runUntilIdle();
  EXPECT_EQ(picker->body().kind, PickerBody::Kind::loading);
  picker->select(node("k0"));  // nothing to pick while the identity changes
  EXPECT_TRUE(picked.empty());

  changing = false;
  list.onSessionChanged(true);  // the new guest: the list loads for it
  ex.runUntilIdle();
  ASSERT_EQ(source.calls.size(), 1u);  // the sheet joined that load
  EXPECT_EQ(source.calls.front().generation, 4);
  source.answer(groupPage(1, 3, nodes(0, 3)));
  ex.runUntilIdle();
  EXPECT_EQ(picker->credentialGenerationAtOpen(), 4);
  ASSERT_EQ(picker->body().kind, PickerBody::Kind::rows);
  EXPECT_EQ(latency.state().progressTotal, 3);  // the new rows are measured
  answerProbes();
  picker->select(node("k1"));
  EXPECT_EQ(picked, std::vector<std::string>{"k1"});
}

TEST_F(PickerTest, TheTestIconSpinsAtLeast1200Ms) {
  auto picker = makePicker();
  // The batch is started on the latency controller and not by the picker, so the icon has to
  // follow the shared latency state.
  auto run = latency.probeListedNodes(nodes(0, 1), false, true, &prober, {}, nullptr);
  ex.runUntilIdle();
  EXPECT_TRUE(picker->ui().value().spinning);
  ex.advance(100ms);
  prober.answerMs(0, 5);
  ex.runUntilIdle();
  EXPECT_FALSE(latency.state().probing);
  EXPECT_TRUE(picker->ui().value().spinning);
  // 100 + 1099 = 1199 ms since the start keeps the icon turning; one more millisecond completes
  // the 1200 of kMinSpin.
  ex.advance(1099ms);
  EXPECT_TRUE(picker->ui().value().spinning);
  ex.advance(1ms);
  EXPECT_FALSE(picker->ui().value().spinning);

  // A run longer than the minimum stops at once.
  auto longRun = latency.probeListedNodes(nodes(1, 1), false, true, &prober, {}, nullptr);
  ex.runUntilIdle();
  ex.advance(2s);
  prober.answerMs(0, 5);
  ex.runUntilIdle();
  EXPECT_FALSE(picker->ui().value().spinning);
}

TEST(PickedNodeTest, ReconnectsARunningConnectionOnlyToADifferentNode) {
  // The keys are listed as active, before, picked, while the call below passes the picked key
  // ahead of `before`. An active key decides when there is one: active b with picked b gives
  // nothing even though `before` is a. With no active key, `before` is compared instead. An idle
  // connection or an empty picked key gives nothing.
  const struct {
    ConnectionActivity activity;
    std::string active;
    std::string before;
    std::string picked;
    std::optional<std::string> want;
  } cases[] = {
      {ConnectionActivity::idle, "a", "a", "b", {}},
      {ConnectionActivity::connecting, "a", "a", "b", {"b"}},
      {ConnectionActivity::connected, "a", "x", "b", {"b"}},
      {ConnectionActivity::switching, "b", "a", "b", {}},
      {ConnectionActivity::connected, "", "b", "b", {}},
      {ConnectionActivity::connected, "", "a", "b", {"b"}},
      {ConnectionActivity::connected, "a", "a", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nodeToReconnectForPick(c.activity, c.active, c.picked, c.before), c.want)
        << c.active << " " << c.before << " " << c.picked;
  }
}

TEST(NodeRowIdTest, HexOfAStableHash) {
  EXPECT_EQ(nodeRowId("abc"), nodeRowId("abc"));
  EXPECT_NE(nodeRowId("abc"), nodeRowId("abd"));
  // With no byte to mix in, the hash stays 0x811c9dc5. As a signed 32-bit value that is negative,
  // and 0x100000000 - 0x811c9dc5 = 0x7ee3623b gives the digits.
  EXPECT_EQ(nodeRowId(""), "node_row:-7ee3623b");  // FNV-1a offset basis as a signed value
  for (const char* key : {"a", "hk-01", "节点"}) {
    std::string id = nodeRowId(key);
    ASSERT_EQ(id.rfind("node_row:", 0), 0u);
    // The prefix has 9 characters; what follows is an optional minus and the digits.
    std::string hex = id.substr(9);
    if (hex[0] == '-') hex = hex.substr(1);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

}  // namespace
}  // namespace korvix::screens
