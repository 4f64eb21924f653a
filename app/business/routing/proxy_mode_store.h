// The routing mode, kept in the app's preference store (the last selected node is the session's
// LastNodeStore) under its wire text. Every write goes through the maintenance write guard and
// fails when it was refused or could not be saved, so that a caller never shows an unsaved choice
// as saved.
#pragma once

#include <optional>

#include "app/async/task.h"
#include "app/business/prefs/guarded_write.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::business {

// guardedPreferenceWrite as a task: fails with MaintenanceWriteBlocked while maintenance
// blocks writes, and with PreferenceWriteFailed when the store could not save the value (the
// store then holds its previous value again).
async::Task<void> writePreference(MaintenanceWrites& writes, PreferenceStore& prefs,
                                  std::string key, std::optional<std::string> value);

using ProxyModeUi = engine_wire::RoutingMode;

class ProxyModeStore {
 public:
  static constexpr const char* kKey = "proxy_mode_ui";

  ProxyModeStore(PreferenceStore& prefs, MaintenanceWrites& writes);

  // global only for the exact text "global".
  ProxyModeUi read() const;
  async::Task<void> write(ProxyModeUi mode);

 private:
  PreferenceStore& prefs_;
  MaintenanceWrites& writes_;
};

}  // namespace korvix::business
