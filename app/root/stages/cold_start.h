// The cold start: before the root exists, ask the service for the session the app opens with
// (a guest device session, or first the user behind a token an older installation left) and
// turn it into the first session state. It never fails: without the service the state is built
// from the stored values, and the launch gate asks again in the background.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/business/api/api_types.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/models/account_models.h"
#include "app/business/prefs/api_env.h"
#include "app/business/session/prefs_token_store.h"
#include "app/shell/l10n/app_locale.h"
#include "app/business/shell_session/session_stores.h"
#include "app/root/stages/startup_core.h"

namespace korvix::startup {

// The account operations the cold start needs. The account repository provides them; until it
// is plugged in, `ClientColdStartAccount` sends the two requests itself.
class ColdStartAccount {
 public:
  virtual ~ColdStartAccount() = default;
  // GET user/info.
  virtual async::Task<business::UserSession> fetchUserInfo() = 0;
  // GET device/init; the guest token is stored with the signed-in flag false.
  virtual async::Task<business::DeviceInitResult> deviceInit() = 0;
  // Drops the stored token and session record.
  virtual async::Task<void> signOutLocal() = 0;
};

using ColdStartAccountFactory = std::function<std::unique_ptr<ColdStartAccount>(
    business::KorvixHttpClient&, business::TokenStore&)>;

class ClientColdStartAccount final : public ColdStartAccount {
 public:
  ClientColdStartAccount(business::KorvixHttpClient& client, business::TokenStore& tokens)
      : client_(client), tokens_(tokens) {}
  async::Task<business::UserSession> fetchUserInfo() override;
  async::Task<business::DeviceInitResult> deviceInit() override;
  async::Task<void> signOutLocal() override;

 private:
  business::KorvixHttpClient& client_;
  business::TokenStore& tokens_;
};

// The stored last node ("last_node_summary", kept per API environment): the session's
// LastNodeStore. A write the store refuses or cannot save is dropped here; the cold start goes on.
struct LastNodeAccess {
  std::function<std::optional<business::NodeSummary>()> read;
  std::function<void(const business::NodeSummary&)> write;
  std::function<void()> clear;
};
LastNodeAccess prefsLastNodeAccess(business::PreferenceStore& prefs,
                                   business::MaintenanceWrites& writes,
                                   business::KorvixApiEnv environment);
std::optional<business::NodeSummary> readLastNode(const business::PreferenceStore& prefs,
                                                  business::KorvixApiEnv environment);

// Stored "device_is_gr" (kept per API environment): the compliance flag of device/init.
class IsGrStore {
 public:
  static constexpr char kKey[] = "device_is_gr";
  IsGrStore(business::PreferenceStore& prefs, business::MaintenanceWrites& writes,
            business::KorvixApiEnv environment)
      : prefs_(prefs), writes_(writes), environment_(environment) {}
  bool read() const;
  // False when the write was refused or failed.
  bool write(bool value);
  std::string key() const;

 private:
  business::PreferenceStore& prefs_;
  business::MaintenanceWrites& writes_;
  business::KorvixApiEnv environment_;
};

// Runs `operation`; when it fails with an ApiException of HTTP status 401, runs
// `onUnauthorized` and then `operation` once more. Other failures pass unchanged.
template <class T>
async::Task<T> retryDeviceInitAfterUnauthorized(std::function<async::Task<T>()> operation,
                                                std::function<async::Task<void>()> onUnauthorized);

// The cold start's request language: no stored "locale" gives the device's; "zh" and "zhCn"
// give Simplified Chinese; "en" English; any other text (the empty one too) English.
l10n::AppLocale _readLocale(const business::PreferenceStore& prefs,
                            const std::vector<l10n::SystemLocale>& systemLocales);

struct ColdStartDeps {
  business::RequestSender sender;  // one request; sets the transport label it is given
  std::shared_ptr<business::ApiTransportLabel> transportLabel;
  std::function<void(const business::ApiRequestMeta&)> diagnostics;
  std::shared_ptr<business::ApiRateLimit> rateLimit;
  std::function<async::Task<std::string>()> networkType;
  std::vector<l10n::SystemLocale> systemLocales;
  business::KorvixApiEnv environment = business::KorvixApiEnv::parse();
  std::string baseUrl = business::korvixApiBaseUrl();
  ColdStartAccountFactory account;  // empty: ClientColdStartAccount
  // Empty: prefsLastNodeAccess over the store.
  std::function<LastNodeAccess(business::PreferenceStore&, business::MaintenanceWrites&)> lastNode;
  std::shared_ptr<platform::SecretStore> secrets;
  // Told when the requests got no answer from the service (none, a time-out); optional.
  std::function<void()> serviceUnreachable;
};

// Never fails.
async::Task<FirstSessionState> bootstrapGuestBeforeRunApp(business::ShellApiEnvironment environment,
                                                          std::string deviceId,
                                                          OpenedPreferences prefs,
                                                          ColdStartDeps deps);

// ------------------------------------------------------------------------------- inline

bool isUnauthorized(std::exception_ptr error);

template <class T>
async::Task<T> retryDeviceInitAfterUnauthorized(std::function<async::Task<T>()> operation,
                                                std::function<async::Task<void>()> onUnauthorized) {
  std::exception_ptr first;
  std::optional<T> value;
  try {
    async::Task<T> once = operation();
    T got = co_await once;
    value.emplace(std::move(got));
  } catch (...) {
    first = std::current_exception();
  }
  if (value) co_return std::move(*value);
  if (!isUnauthorized(first)) std::rethrow_exception(first);
  async::Task<void> cleanup = onUnauthorized();
  co_await cleanup;
  async::Task<T> twice = operation();
  T again = co_await twice;
  co_return again;
}

}  // namespace korvix::startup
