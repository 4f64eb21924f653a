/*
 * Reads and writes the routing mode as text in the preference store. A write runs the guarded
 * preference write at once and hands back a task that has already completed or failed, while a
 * read goes straight to the store.
 */
#include "app/screens/node/node_stores.h"

#include <utility>

namespace korvix::screens {

async::Task<void> writePreference(business::MaintenanceWrites& writes,
                                  business::PreferenceStore& prefs, std::string key,
                                  std::optional<std::string> value) {
  try {
    business::guardedPreferenceWrite(writes, prefs, key, value);
  } catch (...) {
    return async::Task<void>::fromError(std::current_exception());
  }
  return async::Task<void>::completed();
}

ProxyModeStore::ProxyModeStore(business::PreferenceStore& prefs,
                               business::MaintenanceWrites& writes)
    : prefs_(prefs), writes_(writes) {}

ProxyModeUi ProxyModeStore::read() const {
  // An absent value reads as rule too, because an empty optional never equals one that holds
  // "global".
  return prefs_.getString(kKey) == std::optional<std::string>("global") ? ProxyModeUi::global
                                                                        : ProxyModeUi::rule;
}

async::Task<void> ProxyModeStore::write(ProxyModeUi mode) {
  std::string value = mode == ProxyModeUi::global ? "global" : "rule";
  return writePreference(writes_, prefs_, kKey, std::move(value));
}

}  // namespace korvix::screens
