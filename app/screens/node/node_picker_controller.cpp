/*
 * Runs the node picker sheet: it loads the list, probes the latency of its rows, fetches further
 * pages near the scroll end, and handles picking a node, switching the proxy mode and resetting
 * the network. The controller is a thin shell over a shared Core, which running flows keep alive
 * while callbacks hold it weakly. Opening leads through loadOnOpen and refreshFlow to a latency
 * test and a prefetch check, which may start loadMoreFlow, which probes the added rows and checks
 * again. Flows test ownership again after waiting, because the sheet may have closed or the
 * identity moved meanwhile.
 */
#include "app/screens/node/node_picker_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::screens {

// Yields "node_row:" and the hash in hex, with a minus sign when its top bit is set: key "a"
// hashes to e40c292c, which is negative as a signed value and gives "node_row:-1bf3d6d4". Being a
// 32-bit hash, two different keys can share an id.
std::string nodeRowId(const std::string& key) {
  // FNV-1a over the UTF-8 bytes, read as a signed 32-bit value.
  std::uint32_t h = 2166136261u;
  for (unsigned char ch : key) {
    h ^= ch;
    // Unsigned arithmetic wraps modulo 2^32, which the hash relies on.
    h *= 16777619u;
  }
  const auto v = static_cast<std::int32_t>(h);
  char buf[16];
  if (v < 0) {
    // Widened to 64 bits before negating, since the lowest 32-bit value has no positive
    // counterpart in 32 bits; it prints as -80000000.
    std::snprintf(buf, sizeof buf, "-%x", static_cast<unsigned>(-static_cast<std::int64_t>(v)));
  } else {
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(v));
  }
  return std::string("node_row:") + buf;
}

namespace {

// Expects trimmed text, as both callers pass it; blanks alone would not count as empty.
// "nodes_failed" is what mapError gives for a failure without a known code or message.
bool isGenericError(const std::string& text) { return text.empty() || text == "nodes_failed"; }

}  // namespace

// The order of the tests is the priority: a foreign list shows as loading, then rows win over a
// running refresh or an error, then come first load, empty list and error. Generic errors set a
// flag and leave the text empty.
PickerBody pickerBody(const NodeListState& state, std::int64_t generationAtOpen, AppLocale locale,
                      const std::string& conflictLabel, bool isNetworkListError) {
  PickerBody body;
  const bool ownScope =
      state.scopeCredentialGeneration == generationAtOpen && state.scopeLocale == locale;
  if (!ownScope) return body;  // loading, no rows, no errors
  if (!state.nodes.empty()) {
    body.kind = PickerBody::Kind::rows;
    body.rows = state.nodes;
    // Tested before the error, so a retry shows as loading even if an earlier failure is still
    // recorded.
    if (state.loadingMore) {
      body.footer = PickerBody::Footer::loading;
    } else if (state.loadMoreError) {
      body.footer = PickerBody::Footer::error;
      std::string text(korvix::text::TrimSpace(*state.loadMoreError));
      body.footerGeneric = isGenericError(text);
      if (!body.footerGeneric) body.footerText = std::move(text);
    }
    return body;
  }
  if (state.initialLoading) return body;
  if (!state.error) {
    body.kind = PickerBody::Kind::empty;
    return body;
  }
  body.kind = PickerBody::Kind::error;
  body.showResetNetwork = isNetworkListError;
  // The label found by inspecting the failure replaces the list's own error text and is not marked
  // generic.
  if (!conflictLabel.empty()) {
    body.errorText = conflictLabel;
  } else {
    std::string text(korvix::text::TrimSpace(*state.error));
    body.errorGeneric = isGenericError(text);
    if (!body.errorGeneric) body.errorText = std::move(text);
  }
  return body;
}

// State shared by the controller and its flows. The pointers are borrowed from the constructor's
// Deps, not owned.
struct NodePickerController::Core : std::enable_shared_from_this<NodePickerController::Core> {
  NodeListController* list = nullptr;
  NodeLatencyController* latency = nullptr;
  ProxyModeStore* proxyMode = nullptr;
  ConnectionHooks* connection = nullptr;
  NodePickerSession* session = nullptr;
  async::Executor* executor = nullptr;
  std::function<std::optional<PickerScrollMetrics>()> scroll;

  bool vipAtOpen = false;
  // Not fixed for the life of the sheet: followIdentity moves it when a new identity takes over.
  std::int64_t generationAtOpen = 0;
  std::optional<NodeSummary> selected;
  async::StateCell<NodePickerUiState> ui;
  // Raised by every refreshFlow that starts and by followIdentity; a flow that finds another value
  // after waiting has been overtaken and stops.
  std::uint64_t refreshToken = 0;
  // Raised at each start and end of probing, so a delayed stop of the spinner can tell that
  // probing has changed since.
  std::uint64_t spinToken = 0;
  std::optional<async::Executor::TimePoint> spinStartedAt;
  bool lastProbing = false;
  async::Subscription probingWatch;
  async::Subscription listWatch;
  bool open = true;

  // The address of this Core identifies the sheet to the latency controller, so probes are started
  // and cancelled under the same owner.
  LatencyOwner owner() const { return this; }
  // False once the sheet is closed, while an identity change runs, or when the credentials have
  // moved on. `open` comes first, so a closed sheet does not query the session.
  bool ownsIdentity() const {
    return open && session->credentialGeneration() == generationAtOpen &&
           !session->identityChanging();
  }
  bool recovering() const { return ui.value().recovering; }
  AppLocale locale() const { return session->locale(); }
  bool listOwned() const {
    const NodeListState& s = list->state();
    return s.scopeCredentialGeneration == generationAtOpen && s.scopeLocale == locale();
  }
  // Drops updates after closing; close() therefore writes its last state to the cell directly.
  void updateUi(const std::function<void(NodePickerUiState&)>& fn) {
    if (open) ui.update(fn);
  }

  // Keys of up to 12 rows from the first one in view. An offset of 3.5 row estimates starts at
  // index 3 and covers indexes 3 to 14; rows with blank keys use up a place but give no key.
  std::vector<std::string> visiblePriorityKeys(const std::vector<NodeSummary>& rows) const {
    std::vector<std::string> keys;
    // Needed before the clamp below, where rows.size() - 1 would wrap around for an empty list.
    if (rows.empty()) return keys;
    std::size_t start = 0;
    if (auto m = scroll ? scroll() : std::nullopt; m && m->offset > 0) {
      const double idx = std::floor(m->offset / kPickerRowEstimate);
      start = static_cast<std::size_t>(std::clamp(idx, 0.0, double(rows.size() - 1)));
    }
    for (std::size_t i = start; i < rows.size() && i < start + 12; ++i) {
      std::string k(korvix::text::TrimSpace(rows[i].key));
      if (!k.empty()) keys.push_back(std::move(k));
    }
    return keys;
  }

  void stopSpin() {
    updateUi([](NodePickerUiState& s) { s.spinning = false; });
    spinStartedAt.reset();
  }

  void onProbing(bool probing);
};

namespace {

using Core = NodePickerController::Core;

// Appended rows are only a part of the list, so the scroll offset says nothing about their indexes
// and the first 12 of them go first; for a whole list the visible rows do.
void runLatencyTest(const std::shared_ptr<Core>& c, std::vector<NodeSummary> rows, bool force,
                    bool append) {
  if (!c->ownsIdentity() || rows.empty()) return;
  std::vector<std::string> prio;
  if (append) {
    for (std::size_t i = 0; i < rows.size() && i < 12; ++i) {
      std::string k(korvix::text::TrimSpace(rows[i].key));
      if (!k.empty()) prio.push_back(std::move(k));
    }
  } else {
    prio = c->visiblePriorityKeys(rows);
  }
  // The probe holds the Core weakly and can ask `alive` whether the sheet still exists and owns
  // its identity.
  std::weak_ptr<Core> weak = c;
  std::function<bool()> alive = [weak]() {
    auto core = weak.lock();
    return core && core->ownsIdentity();
  };
  async::detach(c->latency->probeListedNodes(std::move(rows), append, force, c->owner(),
                                             std::move(prio), std::move(alive)),
                nullptr);
}

async::Task<void> loadMoreFlow(std::shared_ptr<Core> c);

void prefetchCheck(const std::shared_ptr<Core>& c) {
  if (!c->ownsIdentity() || c->recovering()) return;
  auto metrics = c->scroll ? c->scroll() : std::nullopt;
  if (!metrics) return;
  const NodeListState& s = c->list->state();
  // A failed page stops automatic loading until something else clears the error. Page 2 of 40 rows
  // is complete, since 2 * 20 >= 40, while a total of 41 leaves one more page.
  if (s.loadMoreError || s.reachedEnd || s.total <= 0 || s.page * kNodePageSize >= s.total ||
      s.loadingMore || s.refreshing || s.initialLoading) {
    return;
  }
  // An offset past the end of the content counts as distance zero.
  if (std::max(0.0, metrics->maxExtent - metrics->offset) <= kPickerPrefetchDistance) {
    async::detach(loadMoreFlow(c), nullptr);
  }
}

void schedulePrefetch(const std::shared_ptr<Core>& c) {
  std::weak_ptr<Core> weak = c;
  // The next turn of the loop stands for the next frame: the view has laid out the new rows.
  c->executor->post([weak]() {
    if (auto core = weak.lock()) prefetchCheck(core);
  });
}

async::Task<void> loadMoreFlow(std::shared_ptr<Core> c) {
  if (c->recovering() || !c->ownsIdentity()) co_return;
  std::vector<NodeSummary> added = co_await c->list->loadMore(c->generationAtOpen);
  // Ending on an empty answer breaks the chain of load and check; otherwise pages follow one
  // another until enough content lies below the view or the list ends.
  if (!c->ownsIdentity() || added.empty()) co_return;
  runLatencyTest(c, std::move(added), false, true);
  schedulePrefetch(c);
}

// With `alreadyProbingWarmCache` the shown rows are being probed already, so only the changed ones
// are added to that run; otherwise the whole list is probed afresh.
async::Task<void> refreshFlow(std::shared_ptr<Core> c, bool alreadyProbingWarmCache) {
  if (c->recovering() || !c->ownsIdentity()) co_return;
  const std::uint64_t t = ++c->refreshToken;
  NodeListRefreshResult result = co_await c->list->refresh(c->generationAtOpen);
  if (!c->ownsIdentity() || c->refreshToken != t) co_return;
  const NodeListState& s = c->list->state();
  // Only a failure that leaves no rows is inspected; one behind a shown list clears an earlier
  // label instead.
  if (s.error && s.nodes.empty()) {
    async::Task<std::string> inspected = c->session->networkFailureLabel(*s.error);
    async::Outcome<std::string> inspection = co_await async::outcomeOf(std::move(inspected));
    // An inspection that fails has nothing to say.
    const std::string label = std::move(inspection).valueOr("");
    if (!c->ownsIdentity() || c->refreshToken != t) co_return;
    c->updateUi([&label](NodePickerUiState& u) { u.conflictLabel = label; });
  } else if (!c->ui.value().conflictLabel.empty()) {
    c->updateUi([](NodePickerUiState& u) { u.conflictLabel.clear(); });
  }
  // Read again because the list may have changed while the inspection was awaited.
  const NodeListState& now = c->list->state();
  if (!now.nodes.empty() && c->listOwned()) {
    if (alreadyProbingWarmCache) {
      if (!result.changed.empty()) runLatencyTest(c, result.changed, false, true);
    } else {
      runLatencyTest(c, now.nodes.toVector(), true, false);
    }
    schedulePrefetch(c);
  }
}

async::Task<void> loadOnOpen(std::shared_ptr<Core> c) {
  if (c->recovering() || !c->ownsIdentity()) co_return;
  // Rows of another generation or locale do not count as warm: the body would not show them
  // either.
  const bool warm = !c->list->state().nodes.empty() && c->listOwned();
  if (warm) {
    runLatencyTest(c, c->list->state().nodes.toVector(), true, false);
    schedulePrefetch(c);
  }
  co_await refreshFlow(c, warm);
}

// The switch shows the new mode before it is stored, and the connection is renewed only after the
// write has succeeded.
async::Task<void> toggleFlow(std::shared_ptr<Core> c, bool global) {
  if (!c->ownsIdentity() || c->recovering()) co_return;
  c->latency->cancel(c->owner());
  c->updateUi([global](NodePickerUiState& u) { u.globalMode = global; });
  async::Task<void> written = c->proxyMode->write(global ? ProxyModeUi::global : ProxyModeUi::rule);
  const async::Outcome<void> saved = co_await async::outcomeOf(std::move(written));
  if (!saved) {
    // The switch goes back to what is stored: an unsaved mode is not shown as chosen.
    if (c->open) {
      const bool stored = c->proxyMode->read() == ProxyModeUi::global;
      c->updateUi([stored](NodePickerUiState& u) { u.globalMode = stored; });
    }
    // Passes the failure on to the caller, which also ends the flow before the reconnect.
    saved.rethrow();
  }
  if (!c->ownsIdentity()) co_return;
  co_await reconnectActiveIfRunning(*c->connection);
}

async::Task<void> recoverFlow(std::shared_ptr<Core> c) {
  if (c->recovering()) co_return;
  // Works as a lock: while it is set, a second reset and the load, refresh, prefetch and toggle
  // flows return at once.
  c->updateUi([](NodePickerUiState& u) { u.recovering = true; });
  async::Task<void> recovered = c->connection->recoverNetwork();
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(recovered));
  // Cleared before the rethrow, so a failed reset does not leave the sheet locked, and before
  // refreshFlow, which would otherwise return without loading.
  c->updateUi([](NodePickerUiState& u) { u.recovering = false; });
  outcome.rethrow();
  if (c->ownsIdentity()) co_await refreshFlow(c, false);
}

// The session's identity changed under the open sheet (a sign-in or sign-out elsewhere, or a new
// guest device after the service forgot the old one) and the change has ended: the sheet now
// belongs to the new identity. What it started for the old one is dropped, and it loads the new
// identity's list, as if it had just been opened, so that it never waits on a list nobody loads.
void followIdentity(const std::shared_ptr<Core>& c) {
  if (!c->open || c->session->identityChanging()) return;
  const std::int64_t g = c->session->credentialGeneration();
  // The list watch posts this after each list change, including those the reload below causes; the
  // equal generation ends that circle.
  if (g == c->generationAtOpen) return;
  c->generationAtOpen = g;
  // With the generation moved, a refresh still waiting for the old identity would pass
  // ownsIdentity again; the new token is what stops it.
  ++c->refreshToken;
  c->latency->cancel(c->owner());
  c->updateUi([](NodePickerUiState& u) {
    u.pending = false;
    u.pendingKey.clear();
    u.conflictLabel.clear();
  });
  // While a network reset runs the sheet loads once the reset has ended.
  async::detach(loadOnOpen(c), nullptr);
}

}  // namespace

// Keeps the spinner on for at least kMinSpin: probing that ends after a quarter of that time
// leaves it turning for the other three quarters.
void NodePickerController::Core::onProbing(bool probing) {
  if (probing == lastProbing) return;
  lastProbing = probing;
  if (!open) return;
  if (probing) {
    ++spinToken;
    spinStartedAt = executor->now();
    updateUi([](NodePickerUiState& s) { s.spinning = true; });
    return;
  }
  const std::uint64_t t = ++spinToken;
  // Without a start time, as when probing was already running at construction, the minimum counts
  // as served and the spinner stops at once.
  const auto elapsed =
      spinStartedAt ? executor->now() - *spinStartedAt : async::Executor::Duration(kMinSpin);
  const auto remaining = async::Executor::Duration(kMinSpin) - elapsed;
  if (remaining > async::Executor::Duration::zero()) {
    std::weak_ptr<Core> weak = weak_from_this();
    executor->postAfter(remaining, [weak, t]() {
      auto self = weak.lock();
      // Probing may have restarted during the delay, in which case the spinner belongs to the
      // newer run.
      if (self && self->open && self->spinToken == t && !self->latency->state().probing) {
        self->stopSpin();
      }
    });
  } else {
    stopSpin();
  }
}

NodePickerController::NodePickerController(Deps deps, bool vipAtOpen,
                                           std::optional<NodeSummary> selected)
    : core_(std::make_shared<Core>()) {
  Core& c = *core_;
  c.list = &deps.list;
  c.latency = &deps.latency;
  c.proxyMode = &deps.proxyMode;
  c.connection = &deps.connection;
  c.session = &deps.session;
  c.executor = &deps.executor;
  c.scroll = std::move(deps.scroll);
  c.vipAtOpen = vipAtOpen;
  c.selected = std::move(selected);
  c.generationAtOpen = c.session->credentialGeneration();
  // Taken before subscribing, so probing already under way is not mistaken for a new start.
  c.lastProbing = c.latency->state().probing;
  // The Core owns both subscriptions, so a strong capture would form a cycle and keep it alive.
  std::weak_ptr<Core> weak = core_;
  c.probingWatch = c.latency->stateCell().subscribe([weak](const NodeLatencyUiState& s) {
    if (auto core = weak.lock()) core->onProbing(s.probing);
  });
  // An identity change makes the list controller drop and reload its list; the sheet looks at
  // the identity on the next turn, once that change has been told to everyone.
  c.listWatch = c.list->stateCell().subscribe([weak](const NodeListState&) {
    auto core = weak.lock();
    if (!core || !core->open) return;
    core->executor->post([weak]() {
      if (auto self = weak.lock()) followIdentity(self);
    });
  });
}

NodePickerController::~NodePickerController() { close(); }

async::StateCell<NodePickerUiState>& NodePickerController::ui() { return core_->ui; }
const std::optional<NodeSummary>& NodePickerController::selected() const { return core_->selected; }
std::int64_t NodePickerController::credentialGenerationAtOpen() const {
  return core_->generationAtOpen;
}
bool NodePickerController::ownsIdentity() const { return core_->ownsIdentity(); }

// The session's present answer wins; the value from opening serves only while the session has
// none.
bool NodePickerController::memberNow() const {
  if (auto v = core_->session->vipNow()) return *v;
  return core_->vipAtOpen;
}

PickerBody NodePickerController::body() const {
  const Core& c = *core_;
  const NodeListState& s = c.list->state();
  const bool networkError = s.error && c.session->isNetworkListError(*s.error);
  return pickerBody(s, c.generationAtOpen, c.locale(), c.ui.value().conflictLabel, networkError);
}

async::Task<void> NodePickerController::open() {
  auto c = core_;
  if (!c->open) return async::Task<void>::completed();
  const bool global = c->proxyMode->read() == ProxyModeUi::global;
  c->updateUi([global](NodePickerUiState& u) { u.globalMode = global; });
  return loadOnOpen(c);
}

async::Task<void> NodePickerController::manualRefresh() { return loadOnOpen(core_); }

async::Task<void> NodePickerController::refreshList(bool alreadyProbingWarmCache) {
  return refreshFlow(core_, alreadyProbingWarmCache);
}

async::Task<void> NodePickerController::loadMore() { return loadMoreFlow(core_); }

// Checks less than prefetchCheck does: a list at its end is left to the list controller, which
// then asks for nothing.
void NodePickerController::onScroll() {
  auto& c = core_;
  if (c->recovering() || !c->ownsIdentity() || c->list->state().loadMoreError) return;
  auto metrics = c->scroll ? c->scroll() : std::nullopt;
  if (!metrics) return;
  if (std::max(0.0, metrics->maxExtent - metrics->offset) <= kPickerPrefetchDistance) {
    async::detach(loadMoreFlow(c), nullptr);
  }
}

void NodePickerController::schedulePrefetchCheck() { schedulePrefetch(core_); }

void NodePickerController::select(const NodeSummary& node) {
  auto& c = core_;
  if (!c->ownsIdentity()) return;
  c->latency->cancel(c->owner());
  c->updateUi([&node](NodePickerUiState& u) {
    u.pending = true;
    u.pendingKey = node.key;
  });
  // A refused node leaves the sheet open with nothing pending, though its running probes have
  // already been cancelled.
  if (!node.usableBy(memberNow())) {
    c->updateUi([](NodePickerUiState& u) {
      u.pending = false;
      u.pendingKey.clear();
    });
    if (onVipRefused) onVipRefused();
    return;
  }
  c->updateUi([](NodePickerUiState& u) {
    u.pending = false;
    u.pendingKey.clear();
    u.closed = true;
  });
  // Node and callback are copied before closing, so the call no longer depends on the row passed
  // in or on this controller, and it runs last.
  NodeSummary picked = node;
  auto callback = onPicked;
  close();
  if (callback) callback(picked);
}

async::Task<void> NodePickerController::toggleProxy(bool global) {
  return toggleFlow(core_, global);
}

async::Task<void> NodePickerController::recoverNetwork() { return recoverFlow(core_); }

// Runs once however often it is called; both select() and the destructor come here.
void NodePickerController::close() {
  Core& c = *core_;
  if (!c.open) return;
  c.latency->cancelAfterFrame(c.owner());
  c.probingWatch.cancel();
  c.listWatch.cancel();
  c.ui.update([](NodePickerUiState& u) {
    u.closed = true;
    u.pending = false;
    u.pendingKey.clear();
  });
  // From here ownsIdentity() is false and updateUi() does nothing, so flows still waiting no
  // longer change the sheet.
  c.open = false;
}

}  // namespace korvix::screens
