// The paged list of nodes that the node picker shows: page 1 refreshed without clearing a list
// already on screen, later pages merged by node key, and the whole list thrown away when the
// credential generation, the signed-in identity or the display language changes.
//
// Everything runs on the app's one event loop. Two epochs decide which late answer may still
// change the state: a refresh or an invalidation makes every earlier refresh and load-more stale;
// a load-more makes only earlier load-mores stale.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/node/shared_rows.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::screens {

using business::NodeGroupPage;
using business::NodeSummary;
using l10n::AppLocale;

inline constexpr std::int64_t kNodePageSize = 20;

// The rows of a list state, shared between the states that grew from one another.
using NodeRows = SharedRows<NodeSummary>;

struct NodeListState {
  NodeRows nodes;
  std::int64_t page = 0;
  std::int64_t total = 0;
  std::int64_t pageSize = kNodePageSize;
  bool reachedEnd = false;
  bool initialLoading = false;
  bool refreshing = false;
  bool loadingMore = false;
  std::optional<std::string> error;
  std::optional<std::string> loadMoreError;
  std::optional<std::int64_t> scopeCredentialGeneration;
  std::optional<AppLocale> scopeLocale;
  std::optional<async::Executor::TimePoint> lastRefreshedAt;  // steady clock

  friend bool operator==(const NodeListState&, const NodeListState&) = default;
};

struct NodeListRefreshResult {
  bool failed = false;
  std::vector<NodeSummary> changed;  // rows of page 1 the caller has not seen in this form
};

// Where pages come from: the node repository's "node/group" query tied to a credential
// generation (NodeRepository::fetchGroup in production).
class NodePageSource {
 public:
  virtual ~NodePageSource() = default;
  virtual async::Task<NodeGroupPage> fetchGroup(std::int64_t page, std::int64_t pageSize,
                                                std::int64_t expectedCredentialGeneration) = 0;
};

// What the list needs to know of the session and the locale controller.
struct NodeListScope {
  std::function<std::int64_t()> readCredentialGeneration;
  std::function<bool()> isIdentityChanging;
  std::function<bool()> canBrowse;
  std::function<AppLocale()> readLocale;
};

// Every field of the two rows equal, the node URL included.
bool sameNodeSummary(const NodeSummary& a, const NodeSummary& b);

class NodeListController {
 public:
  // `source` must outlive the controller.
  NodeListController(NodePageSource& source, NodeListScope scope);
  ~NodeListController();
  NodeListController(const NodeListController&) = delete;
  NodeListController& operator=(const NodeListController&) = delete;

  const NodeListState& state() const;
  async::StateCell<NodeListState>& stateCell();

  // Loads page 1 for the credential generation `g`; joins a refresh running for the same
  // generation and locale. Never fails: a failed fetch shows in the result and the state.
  async::Task<NodeListRefreshResult> refresh(std::int64_t g);
  // Loads the next page after any running refresh; yields the rows it added.
  async::Task<std::vector<NodeSummary>> loadMore(std::int64_t g);
  // Refreshes when the list is missing, foreign or at least 15 s old; never fails.
  async::Task<void> prewarm();
  // Drops the list and makes every running load stale.
  void invalidate();

  void onLocaleChanged();
  // Reaction to a change of the session state; `identityTripleChanged` tells whether browsing
  // allowed, user id or signed-in flag differ between the previous and the next state.
  void onSessionChanged(bool identityTripleChanged);

  bool matchesCurrentIdentity() const;
  bool matchesScope(std::int64_t g, AppLocale l) const;
  bool isScopeValid(std::int64_t g, AppLocale l) const;
  static std::string mapError(std::exception_ptr failure);

  // After this the controller changes no state and every call answers empty.
  void dispose();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvix::screens
