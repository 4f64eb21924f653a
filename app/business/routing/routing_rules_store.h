// The user's routing rules in the preference store ("user_routing_rules", the same in every API
// environment), and the controller that holds the list for the screens.
//
// A stored element that cannot be read as a rule is never thrown away: the readable rules are
// used, the unreadable elements are kept exactly as written and go back into the stored array
// (after the rules) on every write, and the screens are told once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "app/business/routing/routing_rule.h"

namespace korvix::business {

struct StoredRoutingRules {
  std::vector<RoutingRule> rules;
  // Elements of the stored array that are not readable rules, in compact JSON as written.
  std::vector<std::string> unreadable;
  // Something under the key could not be read (an element, or the whole text).
  bool damaged = false;
};

class RoutingRulesStore {
 public:
  static constexpr const char* kKey = "user_routing_rules";

  RoutingRulesStore(PreferenceStore& prefs, MaintenanceWrites& writes);

  StoredRoutingRules read() const;
  // The JSON array of the rules' stored forms followed by the kept unreadable elements. Fails
  // while maintenance blocks writes or when the store could not save it.
  async::Task<void> write(std::vector<RoutingRule> rules);

  // The text `write` stores for these rules.
  std::string encode(const std::vector<RoutingRule>& rules) const;

 private:
  PreferenceStore& prefs_;
  MaintenanceWrites& writes_;
  mutable std::vector<std::string> keptUnreadable_;
};

class RoutingRulesController {
 public:
  // Reads the stored list once; `random` gives the bits of new rule ids.
  RoutingRulesController(RoutingRulesStore& store, std::function<std::uint64_t()> random = nullptr);

  const std::vector<RoutingRule>& rules() const { return state_.value(); }
  async::StateCell<std::vector<RoutingRule>>& state() { return state_; }

  // Each sets the new list at once and completes when it is stored. A write that fails puts the
  // previous list back and fails the call, so the screens never show an unsaved list as saved.
  async::Task<void> add(RoutingRule rule);
  async::Task<void> update(RoutingRule rule);
  async::Task<void> remove(std::string id);
  async::Task<void> toggleEnabled(std::string id);

  std::vector<std::string> toEngineJson() const;

  // True once, on the first call after a damaged stored list was read.
  bool takeDamagedNotice();

  // A fresh id that no rule of the list has.
  std::string newRuleId() const;

 private:
  async::Task<void> persist(std::vector<RoutingRule> previous, std::vector<RoutingRule> next);

  RoutingRulesStore& store_;
  std::function<std::uint64_t()> random_;
  async::StateCell<std::vector<RoutingRule>> state_;
  bool damagedNotice_ = false;
};

}  // namespace korvix::business
