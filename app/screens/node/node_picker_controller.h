// The decisions of the node picker sheet: what its body shows, when it loads, pages and measures,
// the Global switch, the spin of its Test icon, and picking a node. Every action first checks
// that the sheet still belongs to the identity it was opened for; while a sign-in, sign-out or
// any other identity change runs the open sheet does nothing, and once the change has ended the
// sheet belongs to the new identity and loads its list afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/routing/proxy_mode_store.h"
#include "app/screens/node/connection_hooks.h"
#include "app/screens/node/node_latency_controller.h"
#include "app/screens/node/node_list_controller.h"

namespace korvix::screens {

using business::ProxyModeStore;
using business::ProxyModeUi;

// "node_row:" + the hexadecimal form of a 32-bit hash of the key (negative values with a
// leading "-"); stable for the key.
std::string nodeRowId(const std::string& key);

inline constexpr double kPickerRowEstimate = 58;        // logical pixels per row, for priorities
inline constexpr double kPickerPrefetchDistance = 200;  // logical pixels above the end
inline constexpr auto kMinSpin = std::chrono::milliseconds(1200);

struct PickerScrollMetrics {
  double offset = 0;
  double maxExtent = 0;  // largest offset; 0 when everything fits
};

// What the list body shows.
struct PickerBody {
  enum class Kind { loading, rows, empty, error };
  enum class Footer { none, loading, error };
  Kind kind = Kind::loading;
  NodeRows rows;
  // Error body and footer: the text to show; empty with `errorGeneric` set means the catalogue's
  // "Network error, please click refresh".
  std::string errorText;
  bool errorGeneric = false;
  bool showResetNetwork = false;
  Footer footer = Footer::none;
  std::string footerText;
  bool footerGeneric = false;
};

// The body for a list state, seen by a sheet opened for `generationAtOpen` in `locale`.
// `conflictLabel` is the network conflict inspection's text for the error, when there is one.
PickerBody pickerBody(const NodeListState& state, std::int64_t generationAtOpen, AppLocale locale,
                      const std::string& conflictLabel, bool isNetworkListError);

struct NodePickerUiState {
  bool globalMode = false;
  bool recovering = false;
  bool spinning = false;
  bool pending = false;
  std::string pendingKey;  // the row whose selection is being decided, while `pending`
  std::string conflictLabel;
  bool closed = false;
  friend bool operator==(const NodePickerUiState&, const NodePickerUiState&) = default;
};

// What the picker asks of the session: the identity it was opened for, the language, the VIP
// flag, and what a list error means for the network.
class NodePickerSession {
 public:
  virtual ~NodePickerSession() = default;
  virtual std::int64_t credentialGeneration() = 0;
  virtual bool identityChanging() = 0;
  virtual AppLocale locale() = 0;
  // The session's VIP flag once bootstrapped; none before (the flag at opening counts then).
  virtual std::optional<bool> vipNow() = 0;
  // Whether a list error is one of the network failures that a network reset may cure.
  virtual bool isNetworkListError(const std::string& code) = 0;
  // The conflict inspection's text for a list error; empty when it has nothing to say.
  virtual async::Task<std::string> networkFailureLabel(std::string code) = 0;
};

class NodePickerController {
 public:
  struct Deps {
    NodeListController& list;
    NodeLatencyController& latency;
    ProxyModeStore& proxyMode;
    // Outlives every open picker, as the session does.
    ConnectionHooks& connection;
    // Outlives every open picker.
    NodePickerSession& session;
    async::Executor& executor;
    // The list's scroll position; none while the list is not attached.
    std::function<std::optional<PickerScrollMetrics>()> scroll;
  };

  NodePickerController(Deps deps, bool vipAtOpen, std::optional<NodeSummary> selected);
  ~NodePickerController();
  NodePickerController(const NodePickerController&) = delete;
  NodePickerController& operator=(const NodePickerController&) = delete;

  async::StateCell<NodePickerUiState>& ui();
  PickerBody body() const;
  const std::optional<NodeSummary>& selected() const;
  // The credential generation the sheet belongs to: the one of its opening, or the one of an
  // identity change that ended while it was open.
  std::int64_t credentialGenerationAtOpen() const;
  bool ownsIdentity() const;
  bool memberNow() const;

  // After the first frame: reads the mode and loads.
  async::Task<void> open();
  // The Test button: the same steps as opening.
  async::Task<void> manualRefresh();
  async::Task<void> refreshList(bool alreadyProbingWarmCache = false);
  async::Task<void> loadMore();
  void onScroll();
  void schedulePrefetchCheck();
  void select(const NodeSummary& node);
  async::Task<void> toggleProxy(bool global);
  async::Task<void> recoverNetwork();
  // Dismissed or picked: stops the sheet's latency batch and every later action.
  void close();

  // Called with the picked node when the sheet closes with a result.
  std::function<void(const NodeSummary&)> onPicked;
  // Called when a VIP-only node was tapped by a user who is not a VIP member.
  std::function<void()> onVipRefused;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvix::screens
