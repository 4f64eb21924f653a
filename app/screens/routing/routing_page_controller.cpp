/*
 * Applies routing changes by storing them first and then reconnecting the active node, and lists
 * the built-in rows that fit a mode. The page's methods only start coroutines, which hold Core by
 * shared_ptr and can therefore finish after the page is gone; its open flag then keeps them from
 * using the callback and the hooks. Rule changes share afterWrite, while the mode switch has its
 * own flow because it shows the new mode before the write.
 */
#include "app/screens/routing/routing_page_controller.h"

#include <utility>

#include "app/async/combinators.h"

namespace korvix::screens {

std::vector<ProductRoutingRow> productRoutingRows(ProxyModeUi mode) {
  struct Row {
    const char* match;
    const char* outbound;
    bool hiddenInGlobal;
  };
  static const Row kRows[] = {
      {"dnsRemoteInbound", "proxy", false}, {"dnsDirectInbound", "direct", false},
      {"tunDns", "dnsOut", false},          {"bittorrent", "block", false},
      {"geoipPrivate", "direct", false},    {"businessDomains", "direct", false},
      {"geositeCn", "direct", true},        {"geoipCn", "direct", true},
      {"catchAll", "proxy", false},
  };
  std::vector<ProductRoutingRow> out;
  for (const Row& r : kRows) {
    if (mode == ProxyModeUi::global && r.hiddenInGlobal) continue;
    // Numbered by the rows kept so far, so numbers have no gaps: "catchAll" is 9 in rule mode and
    // 7 in global mode.
    out.push_back(ProductRoutingRow{static_cast<int>(out.size()) + 1, r.match, r.outbound});
  }
  return out;
}

// The pointers are not owned; only this struct, not what they point to, is kept alive by a running
// coroutine.
struct RoutingPageController::Core {
  RoutingRulesController* rules = nullptr;
  ProxyModeStore* proxyMode = nullptr;
  ConnectionHooks* connection = nullptr;
  std::function<void()> onError;
  async::StateCell<ProxyModeUi> mode{ProxyModeUi::rule};
  // True from the start, so changes work before open() is called. Once close() clears it, nothing
  // sets it again.
  bool open = true;
};

namespace {

using Core = RoutingPageController::Core;

// Runs the stored change, then reconnects; a failed write ends the action before the reconnect
// and is reported once.
async::Task<void> afterWrite(std::shared_ptr<Core> c, async::Task<void> write) {
  // outcomeOf turns a thrown error into a value, so a failed write does not escape to whoever
  // awaits the action.
  const async::Outcome<void> written = co_await async::outcomeOf(std::move(write));
  if (!written) {
    if (c->open && c->onError) c->onError();
    co_return;
  }
  // The page may have closed during the wait; the change stays stored but is not applied to the
  // connection.
  if (!c->open) co_return;
  co_await reconnectActiveIfRunning(*c->connection);
}

async::Task<void> setModeFlow(std::shared_ptr<Core> c, bool global) {
  const ProxyModeUi wanted = global ? ProxyModeUi::global : ProxyModeUi::rule;
  // Set before the first suspension, so the switch moves at once and does not wait for the write.
  c->mode.set(wanted);
  async::Task<void> writing = c->proxyMode->write(wanted);
  const async::Outcome<void> written = co_await async::outcomeOf(std::move(writing));
  if (!written) {
    // The switch shows what is stored, not what could not be saved.
    if (c->open) {
      c->mode.set(c->proxyMode->read());
      if (c->onError) c->onError();
    }
    co_return;
  }
  if (!c->open) co_return;
  co_await reconnectActiveIfRunning(*c->connection);
}

}  // namespace

RoutingPageController::RoutingPageController(RoutingRulesController& rules,
                                             ProxyModeStore& proxyMode, ConnectionHooks& connection,
                                             std::function<void()> onError)
    : core_(std::make_shared<Core>()) {
  core_->rules = &rules;
  core_->proxyMode = &proxyMode;
  core_->connection = &connection;
  core_->onError = std::move(onError);
}

// Flows still waiting on a write hold Core, so they must be told that the page is gone.
RoutingPageController::~RoutingPageController() { close(); }

async::StateCell<ProxyModeUi>& RoutingPageController::mode() { return core_->mode; }

void RoutingPageController::open() {
  if (core_->open) core_->mode.set(core_->proxyMode->read());
}

void RoutingPageController::close() { core_->open = false; }

async::Task<void> RoutingPageController::setMode(bool global) { return setModeFlow(core_, global); }
async::Task<void> RoutingPageController::add(RoutingRule rule) {
  return afterWrite(core_, core_->rules->add(std::move(rule)));
}
async::Task<void> RoutingPageController::edit(RoutingRule rule) {
  return afterWrite(core_, core_->rules->update(std::move(rule)));
}
async::Task<void> RoutingPageController::toggle(std::string id) {
  return afterWrite(core_, core_->rules->toggleEnabled(std::move(id)));
}
async::Task<void> RoutingPageController::remove(std::string id) {
  return afterWrite(core_, core_->rules->remove(std::move(id)));
}

}  // namespace korvix::screens
