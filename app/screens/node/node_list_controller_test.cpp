/*
 * Drives NodeListController by hand: a test starts a load, answers or fails the waiting call of
 * the manual page source, lets the virtual executor run until idle, then reads the task's result
 * and the list state. A refresh asks the source at once and can be answered straight away, while a
 * load-more is given a turn of the loop first. The scope functions read the fixture's fields on
 * each call, so a test moves the generation, identity, locale or browsing right by plain
 * assignment. Time passes only through advance().
 */
#include "app/screens/node/node_list_controller.h"

#include <gtest/gtest.h>

#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/node/test_support.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using testing::groupPage;
using testing::ManualPageSource;
using testing::node;
using testing::nodes;

// Keeps order and repeats, so one comparison checks which rows came and in what sequence while
// ignoring their other fields.
std::vector<std::string> keys(const std::vector<NodeSummary>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.key);
  return out;
}

class NodeListTest : public ::testing::Test {
 protected:
  NodeListScope scope() {
    return NodeListScope{[this] { return generation; }, [this] { return identityChanging; },
                         [this] { return canBrowse; }, [this] { return locale; }};
  }
  // A list of `pages` full pages out of `total` rows.
  void loadPages(int pages, std::int64_t total) {
    // The refresh must be answered before the loop below: a load-more waits for a running refresh
    // and builds on the list it leaves.
    auto r = list.refresh(generation);
    source.answer(groupPage(1, total, nodes(0, 20)));
    ex.runUntilIdle();
    for (int p = 2; p <= pages; ++p) {
      auto more = list.loadMore(generation);
      ex.runUntilIdle();
      // Page 2 gets nodes(20, 20), that is k20 to k39, and page 3 gets k40 to k59, so no key
      // repeats and three pages give 60 rows.
      source.answer(groupPage(p, total, nodes((p - 1) * 20, 20)));
      ex.runUntilIdle();
    }
  }

 public:
  // These are public because the table in StaleAnswersAreDropped reaches them through a
  // NodeListTest&, which protected access would refuse inside a derived test class.
  async::VirtualExecutor ex;
  ManualPageSource source;
  std::int64_t generation = 7;
  bool identityChanging = false;
  bool canBrowse = true;
  AppLocale locale = AppLocale::en;
  // Declared last on purpose: it holds a reference to the source and functions that read the
  // fields above, so it must be built after them and destroyed before them.
  NodeListController list{source, scope()};
};

// Generation 6 is not the current 7, so that refresh is done at once, without a fetch or a state
// change.
TEST_F(NodeListTest, RefreshForAnotherGenerationDoesNothingAndConcurrentRefreshesJoin) {
  auto foreign = list.refresh(6);
  ASSERT_TRUE(foreign.done());
  EXPECT_FALSE(foreign.result().failed);
  EXPECT_EQ(source.total, 0);
  EXPECT_EQ(list.state(), NodeListState{});

  auto a = list.refresh(7);
  // Started before the first is answered, so it joins: the source counts one call, and both tasks
  // yield the same changed rows.
  auto b = list.refresh(7);
  EXPECT_EQ(source.total, 1);
  EXPECT_TRUE(list.state().initialLoading);
  source.answer(groupPage(1, 2, {node("a"), node("b")}));
  ex.runUntilIdle();
  ASSERT_TRUE(a.done() && b.done());
  EXPECT_EQ(keys(a.result().changed), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(keys(b.result().changed), keys(a.result().changed));
  EXPECT_TRUE(list.state().reachedEnd);
  EXPECT_EQ(list.state().scopeCredentialGeneration, 7);
  EXPECT_EQ(list.state().scopeLocale, AppLocale::en);
}

// A refresh over a shown list compares the new page 1 with the first 20 rows. Equal rows keep all
// 60; any difference cuts the list back to the 20 new ones.
TEST_F(NodeListTest, SilentRefreshKeepsOrReplacesTheList) {
  struct Case {
    const char* name;
    std::function<void(std::vector<NodeSummary>&)> editPage1;
    std::size_t rowsAfter;
    std::vector<std::string> changed;
  };
  // The list and the report follow different rules: a new URL on k3 replaces the list and reports
  // k3, while a new title on k5 replaces the list but reports nothing.
  const Case cases[] = {
      {"unchanged prefix keeps three pages", [](auto&) {}, 60, {}},
      {"changed node URL replaces and reports it",
       [](auto& rows) { rows[3].nodeUrl = "env-new"; },
       20,
       {"k3"}},
      {"changed title replaces without reporting", [](auto& rows) { rows[5].title = "T"; }, 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the refresh in loadPages would be a silent one over the rows of the previous
    // case.
    list.invalidate();
    loadPages(3, 60);
    ASSERT_EQ(list.state().nodes.size(), 60u);
    // Moves the clock away from the first refresh, so the lastRefreshedAt check below can pass
    // only if the second refresh set a new time.
    ex.advance(5s);
    auto r = list.refresh(generation);
    EXPECT_TRUE(list.state().refreshing);
    EXPECT_EQ(list.state().nodes.size(), 60u);  // the shown list stays while refreshing
    std::vector<NodeSummary> page1 = nodes(0, 20);
    c.editPage1(page1);
    source.answer(groupPage(1, 60, page1));
    ex.runUntilIdle();
    EXPECT_FALSE(r.result().failed);
    EXPECT_EQ(keys(r.result().changed), c.changed);
    EXPECT_EQ(list.state().nodes.size(), c.rowsAfter);
    EXPECT_EQ(list.state().lastRefreshedAt, ex.now());
    EXPECT_FALSE(list.state().refreshing);
  }
}

// The error text is the exception's trimmed message or, when that is empty, its code: an empty
// message gives "timeout", and "  Server busy " gives "Server busy".
TEST_F(NodeListTest, FailuresOfSilentAndFirstRefresh) {
  auto first = list.refresh(generation);
  source.fail(business::ApiException("timeout", ""));
  ex.runUntilIdle();
  EXPECT_TRUE(first.result().failed);
  EXPECT_EQ(list.state().error, "timeout");
  EXPECT_FALSE(list.state().initialLoading);

  auto again = list.refresh(generation);
  source.fail(business::ApiException("api_500", "  Server busy "));
  ex.runUntilIdle();
  EXPECT_EQ(list.state().error, "Server busy");

  loadPages(1, 40);
  // With rows on screen a failure shows only in the result: the 20 rows stay and the state's error
  // remains unset.
  auto silent = list.refresh(generation);
  source.fail(std::runtime_error("socket"));
  ex.runUntilIdle();
  EXPECT_TRUE(silent.result().failed);
  EXPECT_EQ(list.state().nodes.size(), 20u);
  EXPECT_EQ(list.state().error, std::nullopt);
  EXPECT_EQ(NodeListController::mapError(std::make_exception_ptr(std::runtime_error("x"))),
            "nodes_failed");
}

// Of four rows three stay: the second "a" is dropped in favour of the first, but rows without a
// key are not duplicates of each other. Lacking a key to match them by, the next refresh reports
// both again although nothing in them changed.
TEST_F(NodeListTest, PageOneDropsRepeatedKeysAndAlwaysReportsKeylessRows) {
  auto r = list.refresh(generation);
  source.answer(groupPage(1, 4, {node("a", "first"), node("a", "second"), node(""), node("")}));
  ex.runUntilIdle();
  ASSERT_EQ(list.state().nodes.size(), 3u);
  EXPECT_EQ(list.state().nodes[0].title, "first");
  auto silent = list.refresh(generation);
  source.answer(groupPage(1, 5, {node("a", "first"), node(""), node("")}));
  ex.runUntilIdle();
  EXPECT_EQ(keys(silent.result().changed), (std::vector<std::string>{"", ""}));
}

// The one waiting call at first is the refresh. Only after its answer does the load-more ask, and
// its page 2 continues the new k100 list, not the old k0 one.
TEST_F(NodeListTest, LoadMoreWaitsForTheRunningRefreshThenLoadsPageTwoOfTheNewList) {
  loadPages(1, 45);
  auto refresh = list.refresh(generation);
  auto more = list.loadMore(generation);
  ex.runUntilIdle();
  ASSERT_EQ(source.calls.size(), 1u);  // only the refresh
  source.answer(groupPage(1, 45, nodes(100, 20)));
  ex.runUntilIdle();
  ASSERT_EQ(source.calls.size(), 1u);
  EXPECT_EQ(source.calls.front().page, 2);
  EXPECT_TRUE(list.state().loadingMore);
  source.answer(groupPage(2, 45, nodes(120, 20)));
  ex.runUntilIdle();
  ASSERT_TRUE(more.done());
  EXPECT_EQ(more.result().size(), 20u);
  EXPECT_EQ(list.state().nodes.front().key, "k100");
  EXPECT_EQ(list.state().page, 2);
}

TEST_F(NodeListTest, LoadMorePagingBounds) {
  // 20 rows of 20 are complete, so no call is made; with a total of 21, a single further row is
  // enough to ask for page 2.
  loadPages(1, 20);
  auto none = list.loadMore(generation);
  ex.runUntilIdle();
  EXPECT_TRUE(none.done() && none.result().empty());
  EXPECT_TRUE(source.calls.empty());

  list.invalidate();
  loadPages(1, 21);
  auto more = list.loadMore(generation);
  ex.runUntilIdle();
  ASSERT_EQ(source.calls.size(), 1u);
  EXPECT_EQ(source.calls.front().page, 2);
  // Page 2 repeats k5 (replaced in place, not added) and claims to be page 1.
  source.answer(groupPage(1, 21, {node("k5", "moved"), node("new")}));
  ex.runUntilIdle();
  // Only the new key counts as added: 20 rows plus one make 21, which equals the total and ends
  // the list. The page number kept is the one requested, not the one in the answer.
  EXPECT_EQ(keys(more.result()), (std::vector<std::string>{"new"}));
  EXPECT_EQ(list.state().nodes[5].title, "moved");
  EXPECT_EQ(list.state().nodes.size(), 21u);
  EXPECT_EQ(list.state().page, 2);
  EXPECT_TRUE(list.state().reachedEnd);
}

// Later pages grow the shown rows without copying them; a state seen earlier keeps the rows it
// had, also when a later page replaces one of them in place.
TEST_F(NodeListTest, EarlierStatesKeepTheirRowsWhileTheListGrows) {
  loadPages(1, 100);
  // A copy of the state, which the later loads must leave alone; `third` below is a reference to
  // the live state instead.
  const NodeListState first = list.state();
  auto more = list.loadMore(generation);
  ex.runUntilIdle();
  source.answer(groupPage(2, 100, nodes(20, 20)));
  ex.runUntilIdle();
  const NodeListState second = list.state();
  ASSERT_EQ(second.nodes.size(), 40u);
  EXPECT_TRUE(second.nodes.extends(first.nodes));

  more = list.loadMore(generation);
  ex.runUntilIdle();
  // Page 3 repeats k3 of page 1 and k25 of page 2.
  source.answer(groupPage(3, 100, {node("k3", "moved"), node("k25", "again"), node("k40")}));
  ex.runUntilIdle();
  EXPECT_EQ(keys(more.result()), (std::vector<std::string>{"k40"}));
  const NodeListState& third = list.state();
  ASSERT_EQ(third.nodes.size(), 41u);
  EXPECT_EQ(third.nodes[3].title, "moved");
  EXPECT_EQ(third.nodes[25].title, "again");
  EXPECT_EQ(first.nodes.size(), 20u);
  EXPECT_EQ(first.nodes[3].title, "Node k3");
  EXPECT_EQ(second.nodes.size(), 40u);
  EXPECT_EQ(second.nodes[3].title, "Node k3");
  EXPECT_EQ(second.nodes[25].title, "Node k25");

  // The next page is merged by key against the replaced rows as well.
  more = list.loadMore(generation);
  ex.runUntilIdle();
  source.answer(groupPage(4, 100, {node("k40", "last"), node("k41")}));
  ex.runUntilIdle();
  // k40 came with page 3, so it is replaced where it stands at index 40, and only k41 extends the
  // list from 41 to 42 rows.
  EXPECT_EQ(keys(more.result()), (std::vector<std::string>{"k41"}));
  EXPECT_EQ(list.state().nodes.size(), 42u);
  EXPECT_EQ(list.state().nodes[40].title, "last");
}

// The task itself does not fail: it yields no rows, just as at the end of the list, so
// loadMoreError is what tells the two apart.
TEST_F(NodeListTest, LoadMoreFailureShowsInTheStateOnly) {
  loadPages(1, 45);
  auto more = list.loadMore(generation);
  ex.runUntilIdle();
  source.fail(business::ApiException("timeout", ""));
  ex.runUntilIdle();
  EXPECT_TRUE(more.result().empty());
  EXPECT_EQ(list.state().loadMoreError, "timeout");
  EXPECT_FALSE(list.state().loadingMore);
  EXPECT_EQ(list.state().nodes.size(), 20u);
}

// Each case changes one thing between the request and its answer, and any one of them is enough to
// have the answer ignored.
TEST_F(NodeListTest, StaleAnswersAreDropped) {
  struct Case {
    const char* name;
    std::function<void(NodeListTest&)> between;
  };
  const Case cases[] = {
      {"invalidated", [](NodeListTest& t) { t.list.invalidate(); }},
      {"generation moved", [](NodeListTest& t) { t.generation = 8; }},
      {"identity change running", [](NodeListTest& t) { t.identityChanging = true; }},
      {"locale switched", [](NodeListTest& t) { t.locale = AppLocale::zhCn; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    generation = 7;
    identityChanging = false;
    locale = AppLocale::en;
    list.invalidate();
    auto r = list.refresh(generation);
    c.between(*this);
    // Taken after the change, so the comparison shows the effect of the late answer alone, loading
    // flags included.
    NodeListState before = list.state();
    source.answer(groupPage(1, 2, {node("a"), node("b")}));
    ex.runUntilIdle();
    EXPECT_EQ(list.state(), before);
    EXPECT_TRUE(r.result().changed.empty());
    source.calls.clear();
  }
}

TEST_F(NodeListTest, LocaleSwitchEmptiesTheListAndRefreshes) {
  loadPages(1, 45);
  locale = AppLocale::zhCn;
  // Emptying the list and sending the new request happen within this call, which is why the checks
  // follow without running the loop.
  list.onLocaleChanged();
  EXPECT_TRUE(list.state().nodes.empty());
  EXPECT_TRUE(list.state().initialLoading);
  ASSERT_EQ(source.calls.size(), 1u);
  source.answer(groupPage(1, 1, {node("zh")}));
  ex.runUntilIdle();
  EXPECT_EQ(list.state().scopeLocale, AppLocale::zhCn);
  EXPECT_EQ(list.state().nodes.size(), 1u);
}

TEST_F(NodeListTest, PrewarmRefreshesOnlyFromFifteenSeconds) {
  loadPages(1, 45);
  const int before = source.total;
  // 14.9 s is still fresh and asks nothing; another 100 ms makes exactly 15 s, which already
  // counts as due.
  ex.advance(14900ms);
  auto early = list.prewarm();
  ex.runUntilIdle();
  EXPECT_EQ(source.total, before);
  ex.advance(100ms);
  auto due = list.prewarm();
  ex.runUntilIdle();
  EXPECT_EQ(source.total, before + 1);
  EXPECT_TRUE(list.state().refreshing);

  // The list is missing after the invalidation, yet without the right to browse prewarm ends at
  // once and asks nothing.
  canBrowse = false;
  list.invalidate();
  auto refused = list.prewarm();
  EXPECT_TRUE(refused.done());
  EXPECT_EQ(source.total, before + 1);
}

TEST_F(NodeListTest, SessionChangeKeepsOrDropsTheList) {
  loadPages(1, 45);
  list.onSessionChanged(false);
  EXPECT_EQ(list.state().nodes.size(), 20u);
  // The list is dropped and reloaded, and its scope already names generation 8 while the request
  // is unanswered. Once browsing is refused, the state returns to its defaults with no load
  // running.
  generation = 8;  // a new sign-in
  list.onSessionChanged(true);
  EXPECT_TRUE(list.state().initialLoading);
  EXPECT_EQ(list.state().scopeCredentialGeneration, 8);
  canBrowse = false;
  list.onSessionChanged(true);
  EXPECT_EQ(list.state(), NodeListState{});
}

}  // namespace
}  // namespace korvix::screens
