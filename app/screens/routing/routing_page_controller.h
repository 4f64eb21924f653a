// The routing rules page: the Global switch, the user's rules and the product's built-in rows.
// Every change that affects routing is applied to a running connection by reconnecting the
// active node once it is stored.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/routing/proxy_mode_store.h"
#include "app/business/routing/routing_rules_store.h"
#include "app/screens/node/connection_hooks.h"

namespace korvix::screens {

using business::ProxyModeStore;
using business::ProxyModeUi;
using business::RoutingRule;
using business::RoutingRulesController;
using business::RoutingRulesStore;
using business::RuleMode;
using business::RuleOutbound;
using business::StoredRoutingRules;

// One built-in row: its number in the shown list, what it matches and where it goes (keys of the
// text sections routingRules.matches and routingRules.outbounds / actions).
struct ProductRoutingRow {
  int number = 0;
  std::string match;
  std::string outbound;
  friend bool operator==(const ProductRoutingRow&, const ProductRoutingRow&) = default;
};

// The rows shown for the mode: all nine for rule mode; without geosite:cn and geoip:cn in global
// mode; numbered by position from 1.
std::vector<ProductRoutingRow> productRoutingRows(ProxyModeUi mode);

class RoutingPageController {
 public:
  // All references must outlive the page. `onError` is told of a failed write (the change has
  // been rolled back); the page shows the generic error.
  RoutingPageController(RoutingRulesController& rules, ProxyModeStore& proxyMode,
                        ConnectionHooks& connection, std::function<void()> onError);
  ~RoutingPageController();

  async::StateCell<ProxyModeUi>& mode();
  // After the first frame.
  void open();
  void close();

  async::Task<void> setMode(bool global);
  async::Task<void> add(RoutingRule rule);
  async::Task<void> edit(RoutingRule rule);
  async::Task<void> toggle(std::string id);
  async::Task<void> remove(std::string id);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvix::screens
