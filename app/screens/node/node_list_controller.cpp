/*
 * Keeps a paged node list that belongs to one credential generation and locale. A refresh loads
 * page 1, load-more appends the page after the last one shown, and prewarming refreshes only a
 * list that is missing, of another scope or at least 15 s old. Each fetch remembers the epochs it
 * started under and touches the state only if they and the scope still hold when it returns, so a
 * newer refresh, an invalidation or disposal makes its answer void. The coroutines share ownership
 * of the core and can therefore finish after the controller is gone.
 */
#include "app/screens/node/node_list_controller.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"
#include "support/text/text.h"

namespace korvix::screens {

namespace {

// The refresh now running and the scope it was asked for; a second request for the same generation
// and locale gets this task instead of a new fetch.
struct InFlightRefresh {
  async::Task<NodeListRefreshResult> task;
  std::int64_t generation = 0;
  AppLocale locale = AppLocale::en;
};

NodeListState initialState() { return NodeListState{}; }

// Rows of one page with repeated keys dropped (the first kept); rows without a key stay.
std::vector<NodeSummary> dedupeRows(std::vector<NodeSummary> rows) {
  std::vector<NodeSummary> out;
  std::set<std::string> seen;
  for (auto& row : rows) {
    if (!row.key.empty() && !seen.insert(row.key).second) continue;
    out.push_back(std::move(row));
  }
  return out;
}

// Compares position by position, so a reordered page does not match. `old` may be longer, as it is
// after load-more, and an empty `fresh` matches everything.
bool matchesPrefix(const NodeRows& old, const std::vector<NodeSummary>& fresh) {
  if (old.size() < fresh.size()) return false;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (!sameNodeSummary(old[i], fresh[i])) return false;
  }
  return true;
}

}  // namespace

bool sameNodeSummary(const NodeSummary& a, const NodeSummary& b) { return a == b; }

struct NodeListController::Core {
  NodePageSource* source = nullptr;
  NodeListScope scope;
  async::StateCell<NodeListState> state{initialState()};
  // `refreshEpoch` moves when a refresh starts, on invalidation and on disposal. `loadEpoch` moves
  // with it and also when a load-more starts, so a refresh voids a running load but a load never
  // voids a refresh.
  std::uint64_t refreshEpoch = 0;
  std::uint64_t loadEpoch = 0;
  std::optional<InFlightRefresh> inFlightRefresh;
  std::optional<async::Task<std::vector<NodeSummary>>> inFlightLoadMore;
  bool alive = true;
  // Positions of the non-empty keys of `indexed`, the rows the last merge produced; valid for a
  // list that grew from those rows, rebuilt for any other.
  std::unordered_map<std::string, std::size_t> keyIndex;
  NodeRows indexed;

  bool identityChanging() const { return scope.isIdentityChanging && scope.isIdentityChanging(); }
  // Asks the live scope, whereas `matchesScope` asks what the stored list was loaded for. `alive`
  // is tested first, so the scope callbacks are not called after disposal.
  bool scopeValid(std::int64_t g, AppLocale l) const {
    return alive && !identityChanging() && scope.readCredentialGeneration() == g &&
           scope.readLocale() == l;
  }
  bool matchesScope(std::int64_t g, AppLocale l) const {
    const NodeListState& s = state.value();
    return s.scopeCredentialGeneration == g && s.scopeLocale == l;
  }
  // Writes after disposal are dropped. Rows that did not grow from `indexed`, such as those of a
  // refresh, clear the index, since its positions would point at the wrong rows.
  void set(NodeListState next) {
    if (!alive) return;
    if (!next.nodes.extends(indexed)) {
      keyIndex.clear();
      indexed = NodeRows();
    }
    state.set(std::move(next));
  }
  // The key index brought up to `rows`, which a merge then grows.
  std::unordered_map<std::string, std::size_t>& indexFor(const NodeRows& rows) {
    std::size_t from = indexed.size();
    if (!rows.extends(indexed)) {
      keyIndex.clear();
      from = 0;
    }
    // Only the rows past the indexed ones are walked: with 40 indexed and 40 given, none.
    // `emplace` keeps the first position of a repeated key.
    for (std::size_t i = from; i < rows.size(); ++i) {
      if (!rows[i].key.empty()) keyIndex.emplace(rows[i].key, i);
    }
    indexed = rows;
    return keyIndex;
  }
  // The epochs move so that running fetches find themselves outdated, and the handles are dropped
  // so that the next call starts a fetch of its own instead of joining an old one.
  void invalidate() {
    ++refreshEpoch;
    ++loadEpoch;
    inFlightRefresh.reset();
    inFlightLoadMore.reset();
    if (alive) state.set(initialState());
  }
};

namespace {

using Core = NodeListController::Core;

async::Task<NodeListRefreshResult> runRefresh(std::shared_ptr<Core> c, std::int64_t g, bool silent,
                                              AppLocale l, std::uint64_t epoch) {
  async::Task<NodeGroupPage> fetched = c->source->fetchGroup(1, kNodePageSize, g);
  async::Outcome<NodeGroupPage> outcome = co_await async::outcomeOf(std::move(fetched));
  // Must be worked out after the await: the scope or the epoch may have changed while the fetch
  // was suspended.
  const bool current = c->refreshEpoch == epoch && c->scopeValid(g, l);
  if (!outcome) {
    if (current) {
      NodeListState s = c->state.value();
      s.refreshing = false;
      s.initialLoading = false;
      if (silent && !s.nodes.empty()) {
        // The shown list stays and the failure stays quiet; the caller learns it from `failed`.
        s.error.reset();
      } else {
        s.error = NodeListController::mapError(outcome.error());
      }
      c->set(std::move(s));
    }
    // A failure is reported even when the run is outdated, though the state is then left alone; an
    // outdated success gives an empty result.
    co_return NodeListRefreshResult{true, {}};
  }
  if (!current) co_return NodeListRefreshResult{};

  NodeGroupPage* page = &outcome.value();
  std::vector<NodeSummary> rows = dedupeRows(std::move(page->rows));
  const std::int64_t currentPage = std::max<std::int64_t>(page->currentPage, 1);
  const auto now = async::Executor::require().now();
  const NodeListState& old = c->state.value();

  // With an equal total and an unchanged first page, the later pages already loaded are kept along
  // with the page number. Otherwise the list shrinks back to the fetched page.
  if (silent && old.total == page->total && old.page >= 1 && matchesPrefix(old.nodes, rows)) {
    NodeListState s = old;
    s.refreshing = false;
    s.initialLoading = false;
    s.error.reset();
    s.lastRefreshedAt = now;
    c->set(std::move(s));
    co_return NodeListRefreshResult{};
  }

  // Points into the rows of the current state, so it may be used only before the `set` that
  // replaces them.
  std::map<std::string, const NodeSummary*> oldByKey;
  if (silent) {
    for (const auto& row : old.nodes) {
      if (!row.key.empty()) oldByKey.emplace(row.key, &row);
    }
  }
  NodeListRefreshResult result;
  // A row counts as changed when its key is new or its `nodeUrl` differs; other differences do not
  // count. Rows without a key are always included, and so is every row when the refresh is not
  // silent, because the map is then empty.
  for (const auto& row : rows) {
    auto it = row.key.empty() ? oldByKey.end() : oldByKey.find(row.key);
    if (it == oldByKey.end() || it->second->nodeUrl != row.nodeUrl) result.changed.push_back(row);
  }

  NodeListState s;
  // Reads `rows` before they are moved into the state. With a page size of 20, page 1 ends a list
  // of 20 but not one of 21.
  s.reachedEnd = rows.empty() || currentPage * kNodePageSize >= page->total;
  s.nodes = std::move(rows);
  s.page = currentPage;
  s.total = page->total;
  s.scopeCredentialGeneration = g;
  s.scopeLocale = l;
  s.lastRefreshedAt = now;
  c->set(std::move(s));
  co_return result;
}

async::Task<std::vector<NodeSummary>> runLoadMore(std::shared_ptr<Core> c, std::int64_t g,
                                                  std::uint64_t loadEpoch, AppLocale l,
                                                  std::uint64_t refreshEpoch, std::int64_t next) {
  async::Task<NodeGroupPage> fetched = c->source->fetchGroup(next, kNodePageSize, g);
  async::Outcome<NodeGroupPage> outcome = co_await async::outcomeOf(std::move(fetched));
  // Unlike in a refresh, an outdated failure is not reported: the caller gets an empty list, the
  // same as for an outdated page.
  const bool current =
      c->refreshEpoch == refreshEpoch && c->loadEpoch == loadEpoch && c->scopeValid(g, l);
  if (!current) co_return std::vector<NodeSummary>{};
  if (!outcome) {
    NodeListState s = c->state.value();
    s.loadingMore = false;
    s.loadMoreError = NodeListController::mapError(outcome.error());
    c->set(std::move(s));
    co_return std::vector<NodeSummary>{};
  }
  NodeGroupPage* page = &outcome.value();

  NodeListState s = c->state.value();
  // The page is appended to the shown rows without copying them; only a row that repeats a
  // shown key (replaced in place) makes the list copy its rows.
  auto& index = c->indexFor(s.nodes);
  // Collects only rows that were not shown before; a row that replaces a shown one is left out.
  std::vector<NodeSummary> added;
  for (auto& row : page->rows) {
    if (row.key.empty()) {
      added.push_back(row);
      s.nodes.push_back(std::move(row));
      continue;
    }
    auto it = index.find(row.key);
    if (it != index.end()) {
      s.nodes.replace(it->second, std::move(row));
      continue;
    }
    // Entered before the append, while the size still equals the position the row will get and its
    // key has not been moved away. It also catches a key repeated within the page.
    index.emplace(row.key, s.nodes.size());
    added.push_back(row);
    s.nodes.push_back(std::move(row));
  }
  // Ties the index to the grown list; without this, a list whose rows were copied by a replacement
  // could make `set` clear it.
  c->indexed = s.nodes;
  // A server that answers an older page number never moves paging backwards.
  const std::int64_t newPage = s.page >= page->currentPage ? next : page->currentPage;
  // With page 2 shown and 3 requested, an answer numbered 2 stores 3, and an answer numbered 4
  // stores 4.
  s.page = newPage;
  s.total = page->total;
  // `page->rows` still has its elements, though moved from, so `empty()` tells whether the server
  // sent any.
  s.reachedEnd = page->rows.empty() || newPage * kNodePageSize >= page->total;
  s.loadingMore = false;
  s.loadMoreError.reset();
  c->set(std::move(s));
  co_return added;
}

async::Task<std::vector<NodeSummary>> loadMoreFlow(std::shared_ptr<Core> c, std::int64_t g) {
  if (!c->alive || c->identityChanging()) co_return std::vector<NodeSummary>{};
  // A running refresh may replace the rows and the page number that the next page is counted from,
  // so it has to finish first.
  if (c->inFlightRefresh && !c->inFlightRefresh->task.done()) {
    async::Task<NodeListRefreshResult> running = c->inFlightRefresh->task;
    // Its failure is the refresh's own to show; the load goes on after it either way.
    co_await async::settled(std::move(running));
    if (!c->alive || c->identityChanging()) co_return std::vector<NodeSummary>{};
  }
  const AppLocale l = c->scope.readLocale();
  const NodeListState& s = c->state.value();
  // Checked after the wait, against the state the refresh left. `g` is the caller's generation and
  // may have been overtaken meanwhile.
  if (c->scope.readCredentialGeneration() != g || !c->matchesScope(g, l) || s.initialLoading ||
      s.refreshing || s.loadingMore || s.reachedEnd || s.total <= 0 ||
      s.page * kNodePageSize >= s.total) {
    co_return std::vector<NodeSummary>{};
  }
  if (c->inFlightLoadMore && !c->inFlightLoadMore->done()) {
    async::Task<std::vector<NodeSummary>> running = *c->inFlightLoadMore;
    co_return co_await running;
  }
  const std::uint64_t refreshEpoch = c->refreshEpoch;
  const std::uint64_t loadEpoch = ++c->loadEpoch;
  NodeListState next = s;
  next.loadingMore = true;
  next.loadMoreError.reset();
  // Read before `next` is moved into the state.
  const std::int64_t nextPage = next.page + 1;
  c->set(std::move(next));
  async::Task<std::vector<NodeSummary>> run =
      runLoadMore(c, g, loadEpoch, l, refreshEpoch, nextPage);
  c->inFlightLoadMore = run;
  async::Outcome<std::vector<NodeSummary>> added = co_await async::outcomeOf(run);
  // An invalidation or a new load may have changed the handle during the await, so only this run's
  // own is cleared. That happens before a failure is rethrown, so a failed run does not stay
  // registered.
  if (c->inFlightLoadMore && c->inFlightLoadMore->sameAs(run)) c->inFlightLoadMore.reset();
  added.rethrow();
  co_return std::move(added).value();
}

async::Task<void> swallow(async::Task<NodeListRefreshResult> t) {
  return async::settled(std::move(t));
}

}  // namespace

NodeListController::NodeListController(NodePageSource& source, NodeListScope scope)
    : core_(std::make_shared<Core>()) {
  core_->source = &source;
  core_->scope = std::move(scope);
}

NodeListController::~NodeListController() { dispose(); }

// Can run twice, once by hand and once from the destructor. The last state stays readable, but
// later writes to it are ignored.
void NodeListController::dispose() {
  core_->alive = false;
  ++core_->refreshEpoch;
  ++core_->loadEpoch;
  core_->inFlightRefresh.reset();
  core_->inFlightLoadMore.reset();
}

const NodeListState& NodeListController::state() const { return core_->state.value(); }
async::StateCell<NodeListState>& NodeListController::stateCell() { return core_->state; }

async::Task<NodeListRefreshResult> NodeListController::refresh(std::int64_t g) {
  auto c = core_;
  if (!c->alive || c->identityChanging() || c->scope.readCredentialGeneration() != g) {
    return async::Task<NodeListRefreshResult>::fromValue(NodeListRefreshResult{});
  }
  const AppLocale l = c->scope.readLocale();
  if (c->inFlightRefresh && !c->inFlightRefresh->task.done() &&
      c->inFlightRefresh->generation == g && c->inFlightRefresh->locale == l) {
    return c->inFlightRefresh->task;
  }
  // Silent means rows of this very scope are on show: they stay during the fetch. Otherwise the
  // state is emptied and stamped with the new scope at once.
  const bool silent = c->matchesScope(g, l) && !c->state.value().nodes.empty();
  const std::uint64_t epoch = ++c->refreshEpoch;
  ++c->loadEpoch;
  c->inFlightLoadMore.reset();
  if (silent) {
    NodeListState s = c->state.value();
    s.refreshing = true;
    s.loadingMore = false;
    s.error.reset();
    c->set(std::move(s));
  } else {
    NodeListState s;
    s.initialLoading = true;
    s.scopeCredentialGeneration = g;
    s.scopeLocale = l;
    c->set(std::move(s));
  }
  async::Task<NodeListRefreshResult> run = runRefresh(c, g, silent, l, epoch);
  c->inFlightRefresh = InFlightRefresh{run, g, l};
  // The callback holds the core weakly, so it does not keep it alive, and clears the entry only if
  // a newer refresh has not taken its place.
  std::weak_ptr<Core> weak = c;
  run.onDone([weak, run]() {
    auto core = weak.lock();
    if (core && core->inFlightRefresh && core->inFlightRefresh->task.sameAs(run)) {
      core->inFlightRefresh.reset();
    }
  });
  return run;
}

async::Task<std::vector<NodeSummary>> NodeListController::loadMore(std::int64_t g) {
  return loadMoreFlow(core_, g);
}

async::Task<void> NodeListController::prewarm() {
  auto c = core_;
  // A missing `canBrowse` counts as no, while a missing `isIdentityChanging` counts as not
  // changing.
  if (!c->alive || !c->scope.canBrowse || !c->scope.canBrowse() || c->identityChanging()) {
    return async::Task<void>::completed();
  }
  const std::int64_t g = c->scope.readCredentialGeneration();
  const AppLocale l = c->scope.readLocale();
  const NodeListState& s = c->state.value();
  bool stale = !c->matchesScope(g, l) || s.nodes.empty() || !s.lastRefreshedAt;
  if (!stale) {
    const auto age = async::Executor::require().now() - *s.lastRefreshedAt;
    // A list 14 s old is left as it is; at 15 s it is fetched again.
    stale = age >= std::chrono::seconds(15);
  }
  if (!stale) return async::Task<void>::completed();
  return swallow(refresh(g));
}

void NodeListController::invalidate() { core_->invalidate(); }

void NodeListController::onLocaleChanged() {
  invalidate();
  async::detach(prewarm(), nullptr);
}

// Does nothing while the identity is unchanged and the list fits it. When browsing is allowed, the
// list is dropped only if it was loaded for another scope, then prewarmed; otherwise it is dropped
// without a fetch.
void NodeListController::onSessionChanged(bool identityTripleChanged) {
  if (!identityTripleChanged && matchesCurrentIdentity()) return;
  auto& c = *core_;
  if (c.scope.canBrowse && c.scope.canBrowse() && !c.identityChanging()) {
    if (c.state.value().scopeCredentialGeneration &&
        !c.matchesScope(c.scope.readCredentialGeneration(), c.scope.readLocale())) {
      invalidate();
    }
    async::detach(prewarm(), nullptr);
  } else {
    invalidate();
  }
}

// A list with no generation yet belongs to nobody and counts as matching, whereas `matchesScope`
// rejects it.
bool NodeListController::matchesCurrentIdentity() const {
  const auto& g = core_->state.value().scopeCredentialGeneration;
  return !g || *g == core_->scope.readCredentialGeneration();
}

bool NodeListController::matchesScope(std::int64_t g, AppLocale l) const {
  return core_->matchesScope(g, l);
}

bool NodeListController::isScopeValid(std::int64_t g, AppLocale l) const {
  return core_->scopeValid(g, l);
}

// `failure` must not be null. Rethrowing it recovers the exception type: an API error gives its
// trimmed message, or its code when the message is blank, and anything else gives the fixed key.
std::string NodeListController::mapError(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const business::ApiException& e) {
    std::string message(korvix::text::TrimSpace(e.message()));
    return message.empty() ? e.code() : message;
  } catch (...) {
    return "nodes_failed";
  }
}

}  // namespace korvix::screens
