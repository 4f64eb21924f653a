// The session record in the preference store, its older keys, and the app's one TokenStore.
//
// The record lies under the environment-scoped key "korvix.auth.session" as the JSON text
// {"token": text or null, "loggedIn": boolean}. Older versions kept the token and the flag
// under "korvix.auth.token" and "korvix.auth.logged_in"; those are read only while no record
// exists.
//
// The token is kept protected where the platform can (DPAPI on Windows, the Secret Service on
// Linux): the record's "token" then holds a sealed text, "korvix-sealed:v1:" + the store's kind +
// ":" + what the store gave, in place of the token. Where no protection is available the record
// holds the token itself, in the preference file that only the user may read (mode 0600). A
// token found in the clear while protection is available is sealed and rewritten on first read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/task.h"
#include "app/business/prefs/api_env.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "app/business/session/token_store.h"
#include "korvix/platform/secret_store.h"

namespace korvix::business {

inline constexpr char kSessionRecordKey[] = "korvix.auth.session";
inline constexpr char kLegacyTokenKey[] = "korvix.auth.token";
inline constexpr char kLegacyLoggedInKey[] = "korvix.auth.logged_in";
inline constexpr char kSealedTokenPrefix[] = "korvix-sealed:v1:";

// A session record as stored. The token is the stored form (possibly sealed).
struct SessionRecord {
  std::optional<std::string> token;
  bool loggedIn = false;
  friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

class SessionCredentials {
 public:
  static std::string key(std::optional<KorvixApiEnv> environment = std::nullopt);
  // The record: a valid JSON object whose "token" is absent, null or a text and whose
  // "loggedIn" is a boolean. Anything else reads as {null, false} (signed out).
  static SessionRecord parse(std::string_view text);
  // None when no record is stored.
  static std::optional<SessionRecord> read(const PreferenceStore& preferences,
                                           std::optional<KorvixApiEnv> environment);
  // {"token": token, "loggedIn": loggedIn}, with "loggedIn" false whenever the token is null or
  // empty. Throws ApiException "session_storage" when the store could not save it.
  static void write(PreferenceStore& preferences, MaintenanceWrites& writes,
                    std::optional<KorvixApiEnv> environment, bool loggedIn,
                    std::optional<std::string> token);
  static std::string encode(const SessionRecord& record);
};

class ShellSessionPrefs {
 public:
  // With a record: its flag and a non-empty token; without: the older flag, else false.
  static bool readLoggedIn(const PreferenceStore& preferences,
                           std::optional<KorvixApiEnv> environment = std::nullopt);
  // Rewrites an existing record with the flag (and its own token), then stores the older flag
  // too. Throws ApiException "session_storage" when that write fails.
  static async::Task<void> writeLoggedIn(PreferenceStore& preferences, MaintenanceWrites& writes,
                                         bool loggedIn,
                                         std::optional<KorvixApiEnv> environment = std::nullopt);
};

class PrefsTokenStore final : public TokenStore {
 public:
  // `secrets` may be null (no protection). The preference store, the write funnel and the
  // secret store must outlive this store.
  PrefsTokenStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                  KorvixApiEnv environment = KorvixApiEnv::parse(),
                  std::shared_ptr<platform::SecretStore> secrets = nullptr);

  KorvixApiEnv environment() const { return environment_; }
  PreferenceStore& preferences() const { return preferences_; }

  async::Task<std::optional<std::string>> read() override;
  async::Task<void> write(std::string token) override;
  async::Task<void> writeSession(std::string token, bool loggedIn) override;
  async::Task<void> clear() override;

 private:
  std::optional<std::string> readNow();
  void writeSessionNow(const std::string& token, bool loggedIn);
  // The stored form of a token: sealed when protection is available, else the token itself.
  std::string storedForm(const std::string& token);
  // The token of a stored form; none when a sealed text no longer opens.
  std::optional<std::string> tokenOf(const std::string& stored);
  bool protects();

  PreferenceStore& preferences_;
  MaintenanceWrites& writes_;
  KorvixApiEnv environment_;
  std::shared_ptr<platform::SecretStore> secrets_;
  // The last sealed text and its token, so that a request does not open the store each time.
  std::string cachedSealed_;
  std::string cachedToken_;
};

}  // namespace korvix::business
