// The user's last selected node and the routing mode, kept in the app's preference store. Every
// write goes through the maintenance write guard and fails when it was refused or could not be
// saved, so that a caller never shows an unsaved choice as saved.
#pragma once

#include <optional>

#include "app/async/task.h"
#include "app/business/models/account_models.h"
#include "app/business/prefs/api_env.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"

namespace korvix::screens {

// Failure of a preference write that the store could not save.
class PreferenceWriteFailed : public std::exception {
 public:
  const char* what() const noexcept override { return "preference_write_failed"; }
};

// Sets (or, without a value, removes) `key` through the guard. Fails with MaintenanceWriteBlocked
// while maintenance blocks writes, and with PreferenceWriteFailed when the store could not save
// it; the store then holds its previous value again, so that later reads do not see a value
// that was never saved.
async::Task<void> guardedPreferenceWrite(app::MaintenanceWrites& writes,
                                         app::PreferenceStore& prefs, std::string key,
                                         std::optional<std::string> value);

class LastNodeStore {
 public:
  static constexpr const char* kKey = "last_node_summary";

  LastNodeStore(app::PreferenceStore& prefs, app::MaintenanceWrites& writes,
                app::KorvixApiEnv environment = app::KorvixApiEnv::parse());

  // The stored node; none when absent, unreadable or without a key.
  std::optional<app::NodeSummary> read() const;
  // Stores the node without its node URL.
  async::Task<void> write(app::NodeSummary node);
  async::Task<void> clear();

  const std::string& key() const { return key_; }

 private:
  app::PreferenceStore& prefs_;
  app::MaintenanceWrites& writes_;
  std::string key_;
};

enum class ProxyModeUi { global, rule };

class ProxyModeStore {
 public:
  static constexpr const char* kKey = "proxy_mode_ui";

  ProxyModeStore(app::PreferenceStore& prefs, app::MaintenanceWrites& writes);

  // global only for the exact text "global".
  ProxyModeUi read() const;
  async::Task<void> write(ProxyModeUi mode);

 private:
  app::PreferenceStore& prefs_;
  app::MaintenanceWrites& writes_;
};

}  // namespace korvix::screens
