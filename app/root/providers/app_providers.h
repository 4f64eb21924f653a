// The app's container of its parts: every app-wide value and service, each made once at
// creation, in dependency order, from the four start overrides and what only the toolkit layer
// can give. The one cycle (the API client's unauthorised handler and the expiry coordinator that
// uses the client) is closed once both exist. Production makes one container; each test makes
// its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/account/account_repository.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/expiry/auth_session_coordinator.h"
#include "app/business/node/connection_orchestrator.h"
#include "app/business/physical_http/direct_network_sender.h"
#include "app/business/prefs/api_env.h"
#include "app/business/repositories/repositories.h"
#include "app/business/session/prefs_token_store.h"
#include "app/shell/connection/connection_controller.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/l10n/locale_controller.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "app/root/stages/cold_start.h"
#include "app/root/stages/startup_core.h"
#include "app/shell/theme/theme.h"

namespace korvix::providers {

// Seam: the session-expiry coordinator. By default the real coordinator over the session
// controller and the connection controller.
class AuthSessionCoordinator {
 public:
  virtual ~AuthSessionCoordinator() = default;
  virtual async::Task<void> onSessionUnauthorized(business::SessionStamp stamp) = 0;
  virtual bool handlingUnauthorized() const = 0;
  virtual bool sessionExpired() const = 0;
  virtual bool recoveryBlocked() const = 0;
  // The business coordinator behind the seam (the expired dialog's button runs it); null for a
  // test's double.
  virtual business::AuthSessionCoordinator* real() { return nullptr; }
};

// Seam: the session controller. By default the real controller, seeded with the first session
// state.
class ShellSessionSeam {
 public:
  virtual ~ShellSessionSeam() = default;
  virtual startup::FirstSessionState state() const = 0;
  virtual async::Task<void> bootstrapShell() = 0;
};

// What the connection controller reads at each connect.
struct ConnectionCallbacks {
  std::function<std::optional<std::string>(const std::string& nodeKey)> nodeTitle;
  std::function<std::string()> readDeviceId;
  std::function<std::string()> readAppVersion;
};

// What only the toolkit layer and the host give.
struct ProviderPlatform {
  explicit ProviderPlatform(async::Executor& loop) : executor(loop) {}
  async::Executor& executor;
  std::shared_ptr<business::KorvixEnginePlatform> engine;
  business::ProcessHttpClientFactory processClients;
  std::vector<l10n::SystemLocale> systemLocales;
  // The platform's URL launcher: opens the link in an outside application.
  std::function<async::Task<bool>(std::string uri)> openExternal;
  std::function<async::Task<std::string>()> networkType;
  std::shared_ptr<platform::SecretStore> secrets;
  business::KorvixApiEnv environment = business::KorvixApiEnv::parse();
  std::string baseUrl = business::korvixApiBaseUrl();
  // Where the API requests go; empty: the physical-network sender over the engine.
  std::function<business::RequestSender(std::shared_ptr<business::ApiTransportLabel>)>
      requestSender;
  // Shared with the cold start that ran before the container: one settle gate, one rate limit
  // and one diagnostics record per process. Empty ones are made here.
  std::optional<business::WindowsPostStopSettle> settle;
  std::shared_ptr<business::ApiRateLimit> rateLimit;
  std::shared_ptr<diag::ConnectDiagLog> connectDiag;
  // The debug console: the API requests' verify lines and the connection's timing lines, printed
  // only; empty: none.
  std::function<void(const std::string&)> debugConsole;
};

// Seams a test may fill with its own doubles; empty ones get the real controllers.
struct ProviderSeams {
  std::function<std::unique_ptr<AuthSessionCoordinator>(class AppProviders&)> coordinator;
  std::function<std::unique_ptr<ShellSessionSeam>(class AppProviders&)> session;
  std::function<bool()> identityChanging;
};

class AppProviders {
 public:
  AppProviders(ProviderPlatform platform, startup::StartOverrides overrides,
               ProviderSeams seams = {});
  ~AppProviders();
  AppProviders(const AppProviders&) = delete;
  AppProviders& operator=(const AppProviders&) = delete;

  // The start overrides.
  business::PreferenceStore& sharedPreferences() { return *overrides_.preferences.store; }
  business::MaintenanceWrites& writes() { return *overrides_.preferences.writes; }
  const std::string& deviceImei() const { return overrides_.deviceId; }
  const business::ShellApiEnvironment& shellApiEnvironment() const {
    return overrides_.apiEnvironment;
  }
  const startup::FirstSessionState& shellSessionInitialState() const {
    return overrides_.firstSession;
  }

  async::Executor& executor() { return platform_.executor; }
  business::KorvixApiEnv apiEnvironment() const { return platform_.environment; }
  business::PrefsTokenStore& tokenStore() { return *tokenStore_; }
  business::KorvixHttpClient& korvixHttp() { return *http_; }
  business::ApiTransportLabel& transportLabel() { return *transportLabel_; }
  l10n::LocaleController& localeController() { return *locale_; }
  const l10n::Translations& translations();
  theme::ThemeModeController& themeMode() { return *theme_; }
  startup::IsGrStore& isGrStore() { return *isGrStore_; }
  async::StateCell<bool>& isGr() { return *isGr_; }
  diag::ConnectDiagLog& connectDiag() { return *connectDiag_; }
  business::WindowsPostStopSettle& settle() { return settle_; }
  business::PhysicalNetwork physicalNetwork();
  business::KorvixEngine engine();
  AuthSessionCoordinator& authSessionCoordinator() { return *coordinator_; }
  ShellSessionSeam& shellSession() { return *session_; }
  // The real controllers: one of each per container.
  business::AccountRepository& accountRepository() { return *account_; }
  business::ShellSessionController& sessionController() { return *sessionController_; }
  business::AuthSessionFlags& authFlags() { return authFlags_; }
  business::NodeRepository& nodeRepository() { return *nodes_; }
  business::NotifyRepository& notifyRepository() { return *notify_; }
  business::SystemRepository& systemRepository() { return *system_; }
  business::ConnectionOrchestrator& connectionOrchestrator() { return *orchestrator_; }
  shell::ShellEngineGeneration& engineGeneration() { return engineGeneration_; }
  shell::ShellConnectionController& connectionController() { return *connection_; }
  ConnectionCallbacks connectionCallbacks();

  // Opens a trimmed http or https link in the system's browser; anything else answers false.
  async::Task<bool> launchExternalUrl(std::string text);

 private:
  std::unique_ptr<business::KorvixHttpClient> makeHttpClient();
  std::shared_ptr<shell::ShellConnectionController> makeConnectionController();

  ProviderPlatform platform_;
  startup::StartOverrides overrides_;
  ProviderSeams seams_;
  std::shared_ptr<business::ApiTransportLabel> transportLabel_;
  business::WindowsPostStopSettle settle_;
  std::shared_ptr<diag::ConnectDiagLog> connectDiag_;
  std::unique_ptr<business::PrefsTokenStore> tokenStore_;
  std::unique_ptr<business::KorvixHttpClient> http_;
  std::unique_ptr<l10n::LocaleController> locale_;
  async::Subscription localeListener_;
  std::unique_ptr<l10n::Translations> translations_;
  std::optional<l10n::AppLocale> translationsLocale_;
  std::unique_ptr<theme::ThemeModeController> theme_;
  std::unique_ptr<startup::IsGrStore> isGrStore_;
  std::unique_ptr<async::StateCell<bool>> isGr_;
  std::unique_ptr<business::AccountRepository> account_;
  std::unique_ptr<business::ShellSessionController> sessionController_;
  business::AuthSessionFlags authFlags_;
  std::unique_ptr<business::NodeRepository> nodes_;
  std::unique_ptr<business::NotifyRepository> notify_;
  std::unique_ptr<business::SystemRepository> system_;
  std::unique_ptr<business::ConnectionOrchestrator> orchestrator_;
  shell::ShellEngineGeneration engineGeneration_;
  std::shared_ptr<shell::ShellConnectionController> connection_;
  std::unique_ptr<business::SessionConnectionControl> connectionControl_;
  std::unique_ptr<AuthSessionCoordinator> coordinator_;
  std::unique_ptr<ShellSessionSeam> session_;
};

// The http or https URI of a trimmed text; none for anything else.
std::optional<std::string> externalHttpUri(std::string_view text);

std::string apiLanguage(l10n::AppLocale locale);

// The API client's diagnostics sink: one line in the connection diagnostics per request, and
// its verify line on the debug console.
std::function<void(const business::ApiRequestMeta&)> apiDiagnostics(
    std::shared_ptr<diag::ConnectDiagLog> log, std::function<void(const std::string&)> console);

}  // namespace korvix::providers
