// The small preference stores of the session controller: the last selected node, the compliance
// flag and the support contact of the last guest session. Each key is scoped to the API
// environment, so production and test values never mix.
#pragma once

#include <optional>

#include "app/async/task.h"
#include "app/business/models/account_models.h"
#include "app/business/prefs/api_env.h"
#include "app/business/prefs/guarded_write.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"

namespace korvix::business {

inline constexpr char kLastNodeKey[] = "last_node_summary";
inline constexpr char kIsGrKey[] = "device_is_gr";
inline constexpr char kDeviceContactKey[] = "device_contact_info";
inline constexpr char kSignedInUserKey[] = "signed_in_user";

// The node selected last, as NodeSummary::toJson (never with its node URL envelope). Every write
// goes through the maintenance guard; a write refused by the guard fails with
// MaintenanceWriteBlocked and one the store could not save with PreferenceWriteFailed, the
// stored value then being the one from before, so an unsaved choice never reads back as saved.
class LastNodeStore {
 public:
  LastNodeStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                KorvixApiEnv environment = KorvixApiEnv::parse());
  // None when absent, empty, not a JSON object or without a key; never fails.
  std::optional<NodeSummary> read() const { return readFrom(preferences_, environment_); }
  // The node as it is stored: its texts cut to their bounds, a flag address too long dropped.
  // A key too long is not stored (PreferenceWriteFailed).
  async::Task<void> write(NodeSummary node);
  async::Task<void> clear();
  const std::string& key() const { return key_; }
  static NodeSummary bounded(NodeSummary node);

  // The same read without a store object (start-up reads before any store is made).
  static std::optional<NodeSummary> readFrom(const PreferenceStore& preferences,
                                             KorvixApiEnv environment);

 private:
  PreferenceStore& preferences_;
  MaintenanceWrites& writes_;
  KorvixApiEnv environment_;
  std::string key_;
};

// The compliance flag of the last guest session.
class IsGrStore {
 public:
  IsGrStore(PreferenceStore& preferences, KorvixApiEnv environment = KorvixApiEnv::parse());
  // The stored flag, false when none is stored.
  bool read() const { return readStored().value_or(false); }
  // None when the flag was never stored.
  std::optional<bool> readStored() const;
  async::Task<void> write(bool flag);

 private:
  PreferenceStore& preferences_;
  std::string key_;
};

// The support contact of the last guest session, so that a start that restores its session
// from "user/info" alone still knows it.
class DeviceContactStore {
 public:
  DeviceContactStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                     KorvixApiEnv environment = KorvixApiEnv::parse());
  // None when never stored or unreadable.
  std::optional<ContactInfo> read() const;
  async::Task<void> write(ContactInfo contact);

 private:
  PreferenceStore& preferences_;
  MaintenanceWrites& writes_;
  std::string key_;
};

// The signed-in user as the service last described it (never its token), so that a signed-in
// start opens the home page on it at once, before the background refresh asks the service.
// Each text is cut to its bound. A write that cannot be saved is dropped: the next start then
// waits for the refresh as it would without it.
class SignedInUserStore {
 public:
  SignedInUserStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                    KorvixApiEnv environment = KorvixApiEnv::parse());
  // None when never stored, unreadable or without an e-mail address.
  std::optional<UserSession> read() const { return readFrom(preferences_, environment_); }
  static std::optional<UserSession> readFrom(const PreferenceStore& preferences,
                                             KorvixApiEnv environment);
  void write(const UserSession& user);
  void clear();

 private:
  PreferenceStore& preferences_;
  MaintenanceWrites& writes_;
  KorvixApiEnv environment_;
  std::string key_;
};

}  // namespace korvix::business
