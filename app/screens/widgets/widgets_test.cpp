/*
 * Drives the toast queue, the popup placement and the paged query without a window or real
 * waiting. The toast tests move a virtual clock by hand and read the shown list. The paging tests
 * hold each load open through a promise, settle it in the order they want, and run the executor
 * until it is idle before they read the query. Placement and view rules are checked as plain
 * inputs and results.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/screens/widgets/paged_query.h"
#include "app/screens/widgets/popup_placement.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;

TEST(ToastQueue, EachToastClosesOnItsOwnTimerAndExpirySuppressesAll) {
  async::VirtualExecutor ex;
  bool expired = false;
  ToastQueue q(ex, [&] { return expired; });
  q.show({"boom", AlertType::error});
  // The toasts start 500 ms apart, so the info toast ends at 500 + 3000 = 3500 ms and the error
  // toast at 5000 ms.
  ex.advance(500ms);
  q.show({"fyi", AlertType::info});
  ASSERT_EQ(q.shown().value().size(), 2u);
  ex.advance(2999ms);  // 3.499 s: the info toast has 1 ms left
  EXPECT_EQ(q.shown().value().size(), 2u);
  ex.advance(1ms);
  ASSERT_EQ(q.shown().value().size(), 1u);
  EXPECT_EQ(q.shown().value()[0].message, "boom");
  ex.advance(1500ms);  // 5 s after the error toast
  EXPECT_TRUE(q.shown().value().empty());

  // The queue's reader holds this flag by reference, so flipping it here affects the next show
  // without building a new queue.
  expired = true;
  EXPECT_EQ(q.show({"hidden", AlertType::error}), 0u);
  EXPECT_EQ(q.show({"hidden too", AlertType::success}), 0u);
  EXPECT_TRUE(q.shown().value().empty());
  expired = false;
  EXPECT_NE(q.show({"back", AlertType::success}), 0u);
  EXPECT_EQ(q.shown().value().size(), 1u);
}

TEST(ToastQueue, ClosedByTheUserAndAFailingExpiryReaderShowsAnyway) {
  async::VirtualExecutor ex;
  ToastQueue q(ex, []() -> bool { throw std::runtime_error("container gone"); });
  auto id = q.show({"x", AlertType::info});
  ASSERT_NE(id, 0u);
  q.close(id);
  EXPECT_TRUE(q.shown().value().empty());
  ex.advance(10s);  // the cancelled timer does not fire into an unknown id
  EXPECT_TRUE(q.shown().value().empty());
}

TEST(ToastQueue, DismissAllClearsTheStackAndItsTimers) {
  async::VirtualExecutor ex;
  ToastQueue q(ex, [] { return false; });
  q.show({"a", AlertType::error});
  q.show({"b", AlertType::success});
  int changes = 0;
  // Subscribed after both shows, so the count covers only what dismissAll publishes: one change
  // for two toasts, not one for each.
  auto sub = q.shown().subscribe([&](const std::vector<ShownToast>&) { ++changes; });
  q.dismissAll();
  EXPECT_TRUE(q.shown().value().empty());
  EXPECT_EQ(changes, 1);
  q.dismissAll();  // nothing left: no change to draw
  EXPECT_EQ(changes, 1);
  // The old timers are gone: a toast shown now keeps its own full time.
  ex.advance(2s);
  // Toast c runs from 2 s to 5 s. The old timer of b was due at 3 s, within that span, and must
  // not disturb it.
  q.show({"c", AlertType::info});
  ex.advance(2999ms);
  ASSERT_EQ(q.shown().value().size(), 1u);
  EXPECT_EQ(q.shown().value()[0].message, "c");
  ex.advance(1ms);
  EXPECT_TRUE(q.shown().value().empty());
}

// Each box is 10 taller than its content. Centred, the anchor's middle is 200 + 66 / 2 = 233, so a
// box 116 wide starts at 233 - 58 = 175. At the right edge the middle, 433, would start it at 375,
// but the margin of 10 holds it at 480 - 10 - 116 = 354; originX then becomes 79 / 116, so it
// still points at the anchor's middle.
TEST(PopupPlacement, Table) {
  struct Case {
    const char* name;
    PopupRect anchor;
    double w, h;
    PopupPlacement want;
  };
  // Window 480 x 600 without insets; the language popup's content is 116 x 72 (box 116 x 82).
  const Case cases[] = {
      {"below, centred", {200, 10, 66, 28}, 116, 72, {{175, 38, 116, 82}, false, 0.5, 0}},
      {"pinned to the right edge",
       {400, 10, 66, 28},
       116,
       72,
       {{354, 38, 116, 82}, false, (433.0 - 354) / 116, 0}},
      {"kept off the left edge",
       {0, 10, 40, 28},
       116,
       72,
       {{10, 38, 116, 82}, false, 15.0 / 116, 0}},
      {"above when the room is above",
       {200, 540, 66, 28},
       116,
       72,
       {{175, 458, 116, 82}, true, 0.5, 1}},
      {"at least 50 wide", {200, 10, 66, 28}, 20, 20, {{208, 38, 50, 30}, false, 0.5, 0}},
  };
  for (const Case& c : cases) {
    PopupPlacementInput in{480, 600, 0, 0, c.anchor, c.w, c.h};
    PopupPlacement got = placePopup(in);
    EXPECT_EQ(got.box, c.want.box) << c.name << ": " << got.box.x << "," << got.box.y << " "
                                   << got.box.width << "x" << got.box.height;
    EXPECT_EQ(got.above, c.want.above) << c.name;
    EXPECT_NEAR(got.originX, c.want.originX, 1e-9) << c.name;
    EXPECT_EQ(got.originY, c.want.originY) << c.name;
  }
}

TEST(PopupPlacement, HeightLimitedToTheLargerSpace) {
  // 150 free above (after the margin), 40 below: the 200-high box opens above, 150 high.
  PopupPlacementInput in{480, 300, 0, 0, {200, 160, 66, 90}, 116, 190};
  PopupPlacement got = placePopup(in);
  EXPECT_TRUE(got.above);
  EXPECT_EQ(got.box.height, 150);
  // The shortened box still touches the anchor's top: it starts at the margin, 10, and 10 + 150 =
  // 160.
  EXPECT_EQ(got.box.bottom(), 160);
}

struct Row {
  int v;
};

// Plays the server: each fetch records the page asked for and leaves its answer pending, so a test
// decides when and in what order the loads finish. The fetch function holds a plain pointer to
// this object, which therefore has to outlive it.
class FakePages {
 public:
  std::vector<async::Promise<ShellPageSlice<Row>>> pending;
  std::vector<std::int64_t> asked;
  ShellPagedQuery<Row>::Fetch fetch() {
    return [this](std::int64_t page) {
      asked.push_back(page);
      pending.emplace_back();
      return pending.back().task();
    };
  }
};

ShellPageSlice<Row> slice(int n, std::int64_t total, std::int64_t page) {
  ShellPageSlice<Row> s;
  for (int i = 0; i < n; ++i) s.rows.push_back(Row{i});
  s.total = total;
  s.currentPage = page;
  return s;
}

// Passes on the exception's own text; anything not derived from std::exception leaves this
// function as a new throw.
std::string mapError(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

TEST(ShellPagedQuery, PageMovesFollowTheServerAndTheBarRules) {
  async::VirtualExecutor ex;
  FakePages f;
  ShellPagedQuery<Row> q;
  EXPECT_EQ(q.view().bodyKind(), PagedBodyKind::loading);

  // Total 20 on page 1: no bar, next refused.
  auto t = q.run(f.fetch(), mapError);
  f.pending.back().setValue(slice(20, 20, 1));
  ex.runUntilIdle();
  EXPECT_FALSE(q.view().barVisible());
  // Twenty rows fit on one page, so the move is refused before any fetch: asked still holds only
  // the page of the first run.
  auto refused = q.next(f.fetch(), mapError);
  EXPECT_TRUE(refused.done());
  EXPECT_EQ(f.asked.size(), 1u);

  // Total 21: bar with Previous off, Next on; page 2 has one row and Next off.
  auto r = q.run(f.fetch(), mapError);
  f.pending.back().setValue(slice(20, 21, 1));
  ex.runUntilIdle();
  EXPECT_TRUE(q.view().barVisible());
  EXPECT_FALSE(q.view().prevEnabled());
  EXPECT_TRUE(q.view().nextEnabled());
  auto n = q.next(f.fetch(), mapError);
  EXPECT_TRUE(q.loading());
  EXPECT_TRUE(q.next(f.fetch(), mapError).done());  // refused while loading
  EXPECT_EQ(f.asked.back(), 2);
  f.pending.back().setValue(slice(1, 21, 2));
  ex.runUntilIdle();
  EXPECT_EQ(q.page(), 2);
  EXPECT_EQ(q.rows().size(), 1u);
  EXPECT_FALSE(q.view().nextEnabled());
  EXPECT_TRUE(q.view().prevEnabled());

  // The server answers page 1 for a request of page 3 (it counted again): page 1 is shown.
  f.pending.clear();
  auto odd = q.run(f.fetch(), mapError);
  f.pending.back().setValue(slice(5, 5, 1));
  ex.runUntilIdle();
  EXPECT_EQ(q.page(), 1);
  EXPECT_FALSE(q.view().prevEnabled());
}

TEST(ShellPagedQuery, OnlyTheNewestLoadAppliesAndDisposalDropsLateResults) {
  async::VirtualExecutor ex;
  FakePages f;
  ShellPagedQuery<Row> q;
  auto a = q.run(f.fetch(), mapError);
  auto b = q.run(f.fetch(), mapError);
  // Both loads are pending and the newer one is answered first, so the 2 rows must survive the 7
  // that come after them.
  f.pending[1].setValue(slice(2, 2, 1));
  f.pending[0].setValue(slice(7, 7, 1));  // older answer arrives last
  ex.runUntilIdle();
  EXPECT_EQ(q.rows().size(), 2u);

  auto c = q.run(f.fetch(), mapError);
  q.dispose();
  f.pending[2].setValue(slice(9, 9, 1));
  ex.runUntilIdle();
  EXPECT_EQ(q.rows().size(), 2u);
  // After dispose a run finishes at once without a fetch, so asked stays at the three earlier
  // loads.
  EXPECT_TRUE(q.run(f.fetch(), mapError).done());
  EXPECT_EQ(f.asked.size(), 3u);
}

TEST(ShellPagedQuery, FailuresWithAndWithoutRows) {
  async::VirtualExecutor ex;
  FakePages f;
  std::vector<std::string> toasted;
  ShellPagedQuery<Row> q([&](const std::string& t) { toasted.push_back(t); });
  auto a = q.run(f.fetch(), mapError);
  // No page has been loaded yet, so the failure takes over the body and no toast is sent. Its
  // blank text gives way to the network text.
  f.pending.back().setError(std::make_exception_ptr(std::runtime_error("  ")));
  ex.runUntilIdle();
  EXPECT_EQ(q.view().bodyKind(), PagedBodyKind::error);
  EXPECT_EQ(pagedErrorText(*q.error(), "NET"), "NET");
  EXPECT_EQ(pagedErrorText("nodes_failed", "NET"), "NET");
  EXPECT_EQ(pagedErrorText(" quota ", "NET"), "quota");
  EXPECT_TRUE(toasted.empty());

  auto b = q.run(f.fetch(), mapError);
  f.pending.back().setValue(slice(20, 45, 1));
  ex.runUntilIdle();
  auto c = q.next(f.fetch(), mapError);
  EXPECT_EQ(q.view().bodyKind(), PagedBodyKind::loading);
  f.pending.back().setError(std::make_exception_ptr(std::runtime_error("quota")));
  ex.runUntilIdle();
  // The old page stays, without an error on the body; the failure is told as a toast.
  EXPECT_EQ(q.view().bodyKind(), PagedBodyKind::rows);
  EXPECT_EQ(q.page(), 1);
  EXPECT_EQ(q.total(), 45);
  EXPECT_FALSE(q.error());
  EXPECT_EQ(toasted, std::vector<std::string>{"quota"});
}

TEST(PagedView, EmptyLaterPageKeepsTheBarForGoingBack) {
  // Page 3 of a total of 45 holds no rows here. The body is empty, but the bar must not go with
  // it, or the user could not leave the page.
  PagedView v{false, false, "", false, 3, 45};
  EXPECT_EQ(v.bodyKind(), PagedBodyKind::empty);
  EXPECT_TRUE(v.barVisible());
  EXPECT_TRUE(v.prevEnabled());
}

}  // namespace
}  // namespace korvix::screens
