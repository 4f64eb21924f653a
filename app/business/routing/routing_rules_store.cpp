/*
 * Loads the rules from one preference text, holds them for the screens and saves the whole list
 * again on each change. Every edit copies the current list, changes the copy and hands old and new
 * to persist, which shows the new list first, then stores it and undoes it on failure. The store
 * also remembers the elements it could not read, and encode appends them to every saved array, so
 * a read has to come before the first write.
 */
#include "app/business/routing/routing_rules_store.h"

#include <cstdio>
#include <random>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/routing/proxy_mode_store.h"
#include "support/json/json.h"

namespace korvix::business {

RoutingRulesStore::RoutingRulesStore(PreferenceStore& prefs, MaintenanceWrites& writes)
    : prefs_(prefs), writes_(writes) {}

StoredRoutingRules RoutingRulesStore::read() const {
  StoredRoutingRules out;
  std::optional<std::string> text = prefs_.getString(kKey);
  if (!text || text->empty()) return out;
  auto value = korvix::json::ParseValue(*text);
  if (!value.ok()) {
    // Text that is not JSON at all cannot travel inside the array; the user is told.
    out.damaged = true;
    keptUnreadable_.clear();
    return out;
  }
  if (!value->is_array()) {
    // The whole value is kept as one element. A stored {"id":"a"} gives no rule now, but the next
    // write places it inside the array, where a later read accepts it as a rule.
    out.unreadable.push_back(value->Compact());
    out.damaged = true;
    keptUnreadable_ = out.unreadable;
    return out;
  }
  for (const auto& item : value->items()) {
    if (item.is_object()) {
      try {
        out.rules.push_back(RoutingRule::fromJson(item));
        continue;
      } catch (const std::exception&) {
      }
    }
    // Reached for an element that is no object and, because the catch falls through, for an object
    // that fromJson refused.
    out.unreadable.push_back(item.Compact());
    out.damaged = true;
  }
  // The store keeps what it could not read so that writes carry it along.
  keptUnreadable_ = out.unreadable;
  return out;
}

// The comma depends on what was really written, not on the index: no rules and a kept 7 give [7],
// one rule and the same 7 give [{...},7].
std::string RoutingRulesStore::encode(const std::vector<RoutingRule>& rules) const {
  std::string out = "[";
  bool first = true;
  for (const auto& rule : rules) {
    auto text = korvix::json::Marshal(rule.toJson());
    if (!text.ok()) continue;  // a rule holds only texts and bools; cannot happen
    if (!first) out += ',';
    out += *text;
    first = false;
  }
  for (const auto& raw : keptUnreadable_) {
    if (!first) out += ',';
    out += raw;
    first = false;
  }
  out += ']';
  return out;
}

async::Task<void> RoutingRulesStore::write(std::vector<RoutingRule> rules) {
  std::string text = encode(rules);
  return writePreference(writes_, prefs_, kKey, std::move(text));
}

namespace {

// One engine per thread, seeded on first use there, so calls from different threads share no state
// and need no lock.
std::uint64_t defaultRandom() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

}  // namespace

// An empty function falls back to defaultRandom. The read also fills the store's kept elements,
// which later writes through this controller depend on.
RoutingRulesController::RoutingRulesController(RoutingRulesStore& store,
                                               std::function<std::uint64_t()> random)
    : store_(store), random_(random ? std::move(random) : defaultRandom) {
  StoredRoutingRules stored = store_.read();
  state_.set(std::move(stored.rules));
  damagedNotice_ = stored.damaged;
}

bool RoutingRulesController::takeDamagedNotice() { return std::exchange(damagedNotice_, false); }

std::string RoutingRulesController::newRuleId() const {
  // Draws until the id is unused, so `random` must sooner or later give a new value. A draw of 1
  // gives "r0000000000000001": 17 characters and the terminator fit the buffer. The id is not
  // reserved until a rule with it is added.
  for (;;) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "r%016llx", static_cast<unsigned long long>(random_()));
    std::string id = buf;
    bool taken = false;
    for (const auto& r : rules()) taken = taken || r.id == id;
    if (!taken) return id;
  }
}

async::Task<void> RoutingRulesController::persist(std::vector<RoutingRule> previous,
                                                  std::vector<RoutingRule> next) {
  // A copy that outlives the move of `next`; after the wait it tells whether the list on show is
  // still the one this call set.
  const std::vector<RoutingRule> written = next;
  state_.set(std::move(next));
  async::Task<void> writing = store_.write(written);
  // The failure is held as a value so that the rollback can run before it is rethrown to the
  // caller.
  const async::Outcome<void> saved = co_await async::outcomeOf(std::move(writing));
  if (saved) co_return;
  // Rolled back only when no later change replaced the list meanwhile.
  if (state_.value() == written) state_.set(std::move(previous));
  saved.rethrow();
}

async::Task<void> RoutingRulesController::add(RoutingRule rule) {
  std::vector<RoutingRule> next = rules();
  next.push_back(std::move(rule));
  return persist(rules(), std::move(next));
}

// An id that no rule has changes nothing, yet the equal list is still stored and the call
// succeeds; remove and toggleEnabled behave the same.
async::Task<void> RoutingRulesController::update(RoutingRule rule) {
  std::vector<RoutingRule> next = rules();
  for (auto& r : next) {
    if (r.id == rule.id) r = rule;
  }
  return persist(rules(), std::move(next));
}

async::Task<void> RoutingRulesController::remove(std::string id) {
  std::vector<RoutingRule> next;
  for (const auto& r : rules()) {
    if (r.id != id) next.push_back(r);
  }
  return persist(rules(), std::move(next));
}

async::Task<void> RoutingRulesController::toggleEnabled(std::string id) {
  std::vector<RoutingRule> next = rules();
  for (auto& r : next) {
    if (r.id == id) r.enabled = !r.enabled;
  }
  return persist(rules(), std::move(next));
}

// Can be shorter than rules(), since rules without an engine form are left out; positions in the
// two lists need not match.
std::vector<std::string> RoutingRulesController::toEngineJson() const {
  return routingRulesToEngineJson(rules());
}

}  // namespace korvix::business
