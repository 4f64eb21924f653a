/*
 * Keeps the routing mode as text under one preference key. Saving happens during the call itself,
 * and the returned task is already finished, with either success or the failure.
 */
#include "app/business/routing/proxy_mode_store.h"

#include <utility>

namespace korvix::business {

async::Task<void> writePreference(MaintenanceWrites& writes, PreferenceStore& prefs,
                                  std::string key, std::optional<std::string> value) {
  try {
    guardedPreferenceWrite(writes, prefs, key, value);
  } catch (...) {
    // Hands the exception to the task, so callers handle failures in one place, at the result.
    return async::Task<void>::fromError(std::current_exception());
  }
  return async::Task<void>::completed();
}

ProxyModeStore::ProxyModeStore(PreferenceStore& prefs, MaintenanceWrites& writes)
    : prefs_(prefs), writes_(writes) {}

ProxyModeUi ProxyModeStore::read() const {
  const std::optional<std::string> text = prefs_.getString(kKey);
  // A missing text and an unknown one such as "Global" both give rule.
  return text ? engine_wire::routingModeOf(*text).value_or(ProxyModeUi::rule) : ProxyModeUi::rule;
}

async::Task<void> ProxyModeStore::write(ProxyModeUi mode) {
  return writePreference(writes_, prefs_, kKey, std::string(engine_wire::wireText(mode)));
}

}  // namespace korvix::business
