/*
 * The constructor builds the app's services in dependency order, and small adapters let them reach
 * each other through narrow interfaces. Several adapters and callbacks keep a reference to the
 * container and look a part up only when called, which lets the HTTP client and the connection
 * controller be made before the coordinator and the session they depend on. Such a call is
 * therefore valid only after the constructor has finished. API answers that are unauthorised go to
 * the coordinator, while connects consult SessionView, which combines coordinator, session and
 * identity-change state.
 */
#include "app/root/providers/app_providers.h"

#include "app/root/providers/api_sender.h"
#include "support/text/text.h"
#include "support/uri/uri.h"

namespace korvix::providers {

namespace {

// Forwards the seam to the container's session controller without owning it; the container
// declares session_ after the controller, so this adapter is destroyed first.
class RealSession final : public ShellSessionSeam {
 public:
  explicit RealSession(business::ShellSessionController& controller) : controller_(controller) {}
  startup::FirstSessionState state() const override { return controller_.current(); }
  async::Task<void> bootstrapShell() override { return controller_.bootstrapShell(); }

 private:
  business::ShellSessionController& controller_;
};

// Owns the business coordinator but shares the container's expiry flags with it: the coordinator
// receives the same flags object that sessionExpired and recoveryBlocked read, so both sides see
// one state.
class RealCoordinator final : public AuthSessionCoordinator {
 public:
  RealCoordinator(business::TokenStore& tokens, business::ShellSessionController& session,
                  business::SessionConnectionControl& connection, business::AuthSessionFlags& flags)
      : coordinator_(tokens, session, connection, flags), flags_(flags) {}
  async::Task<void> onSessionUnauthorized(business::SessionStamp stamp) override {
    return coordinator_.onSessionUnauthorized(stamp);
  }
  bool handlingUnauthorized() const override { return coordinator_.recovering(); }
  bool sessionExpired() const override { return flags_.authSessionExpired.value(); }
  bool recoveryBlocked() const override { return flags_.authRecoveryBlocked.value(); }
  business::AuthSessionCoordinator* real() override { return &coordinator_; }

 private:
  business::AuthSessionCoordinator coordinator_;
  business::AuthSessionFlags& flags_;
};

// The coordinator's view of the connection controller, looked up at each call: the coordinator
// can exist before the controller does.
class ConnectionControlAdapter final : public business::SessionConnectionControl {
 public:
  explicit ConnectionControlAdapter(AppProviders& p) : p_(p) {}
  Phase phase() const override { return p_.connectionController().record().phase; }
  std::string errorCode() const override {
    // The interface has no optional here, so a record without an error code reads as an empty
    // string.
    return p_.connectionController().record().errorCode.value_or("");
  }
  async::Task<void> disconnect() override { return p_.connectionController().disconnect(); }

 private:
  AppProviders& p_;
};

// What the connection controller asks of the session before a connect, read from the session
// controller's state, the expiry flags and the identity-change mark.
class SessionView final : public shell::ConnectionSessionView {
 public:
  SessionView(AppProviders& p, std::function<bool()> identityChanging)
      : p_(p), identityChanging_(std::move(identityChanging)) {}
  // The order of the checks matters: busy wins over expired. While an unauthorised answer is being
  // handled and the session is already gone, the result is busy, not expired; only once recovery
  // and identity change are both over does a missing session count as expired.
  Availability availability() const override {
    AuthSessionCoordinator& coordinator = p_.authSessionCoordinator();
    if (coordinator.recoveryBlocked() || coordinator.handlingUnauthorized() || identityChanging()) {
      return Availability::busy;
    }
    if (coordinator.sessionExpired() || !p_.shellSession().state().session) {
      return Availability::expired;
    }
    return Availability::ready;
  }
  // Without a session the answer is false, and only the value 1 of allowConnect permits a connect.
  bool userMayConnect() const override {
    const startup::FirstSessionState s = p_.shellSession().state();
    return s.session && s.session->allowConnect == 1;
  }
  // Judges the selected node only: with node "a" selected, asking about "b" gives false whatever
  // "b" requires. A missing session counts as not VIP, so a selected node that such a user cannot
  // use gives true.
  bool nodeNeedsVip(const std::string& nodeKey) const override {
    const startup::FirstSessionState s = p_.shellSession().state();
    const bool vip = s.session && s.session->isVip == 1;
    return s.selected && s.selected->key == nodeKey && !s.selected->usableBy(vip);
  }

 private:
  // A test's seam replaces the real mark completely; otherwise the answer comes from the
  // transactions tied to this container's token store.
  bool identityChanging() const {
    return identityChanging_
               ? identityChanging_()
               : business::SessionTransactions::of(p_.tokenStore()).identityChangeInProgress();
  }

  AppProviders& p_;
  std::function<bool()> identityChanging_;
};

}  // namespace

// The log must not be null, since it is used for every request. The console may be empty, and it
// gets a line only for records that verifyApiLine turns into one.
std::function<void(const business::ApiRequestMeta&)> apiDiagnostics(
    std::shared_ptr<diag::ConnectDiagLog> log, std::function<void(const std::string&)> console) {
  return
      [log = std::move(log), console = std::move(console)](const business::ApiRequestMeta& meta) {
        const diag::ApiRequestRecord record{meta.method, meta.path, meta.transport};
        log->api(record);
        if (!console) return;
        if (std::optional<std::string> line = diag::verifyApiLine(record)) console(*line);
      };
}

// Only zhCn maps to "zh"; every other locale is sent as "en".
std::string apiLanguage(l10n::AppLocale locale) {
  return locale == l10n::AppLocale::zhCn ? "zh" : "en";
}

// Returns the trimmed input itself, not a rebuilt form of the parsed URL. Blank text, text that
// does not parse, another scheme such as "ftp", and a URL without a host all give none.
std::optional<std::string> externalHttpUri(std::string_view text) {
  const std::string trimmed(text::TrimSpace(text));
  if (trimmed.empty()) return std::nullopt;
  Result<uri::Url> url = uri::Parse(trimmed);
  if (!url.ok()) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  if (url->host.empty()) return std::nullopt;
  return trimmed;
}

// The initialisers read platform_ after it has been moved into place, which relies on platform_
// being declared before settle_ and connectDiag_. The settle gate and diagnostics log handed in by
// the host are reused, and new ones are made only when absent.
AppProviders::AppProviders(ProviderPlatform platform, startup::StartOverrides overrides,
                           ProviderSeams seams)
    : platform_(std::move(platform)),
      overrides_(std::move(overrides)),
      seams_(std::move(seams)),
      transportLabel_(std::make_shared<business::ApiTransportLabel>()),
      settle_(platform_.settle ? *platform_.settle : business::WindowsPostStopSettle()),
      connectDiag_(platform_.connectDiag ? platform_.connectDiag
                                         : std::make_shared<diag::ConnectDiagLog>()) {
  // sharedPreferences() and writes() dereference these pointers unchecked, so both must be present
  // before any part below is built.
  if (!overrides_.preferences.store || !overrides_.preferences.writes) {
    throw std::logic_error("override in main()");
  }
  // Each part once, from the start overrides and the parts made before it.
  business::PreferenceStore& prefs = sharedPreferences();
  tokenStore_ = std::make_unique<business::PrefsTokenStore>(prefs, writes(), platform_.environment,
                                                            platform_.secrets);
  locale_ = std::make_unique<l10n::LocaleController>(prefs, writes(), platform_.systemLocales);
  theme_ = std::make_unique<theme::ThemeModeController>(prefs, writes());
  isGrStore_ = std::make_unique<startup::IsGrStore>(prefs, writes(), platform_.environment);
  // Seeded from the stored value, and made before the session controller because that takes a
  // reference to the cell.
  isGr_ = std::make_unique<async::StateCell<bool>>(isGrStore_->read());
  // Needs the token store and the locale controller, as makeHttpClient reads the current locale
  // for the first language value.
  http_ = makeHttpClient();
  // Carries later locale changes to the client, whose configuration holds only the language at
  // creation.
  localeListener_ = locale_->state().subscribe(
      [this](const l10n::AppLocale& locale) { http_->updateLanguage(apiLanguage(locale)); });
  account_ = std::make_unique<business::AccountRepository>(*http_, *tokenStore_);
  sessionController_ = std::make_unique<business::ShellSessionController>(
      business::ShellSessionController::Dependencies{*account_, *tokenStore_, prefs, writes(),
                                                     *isGr_, platform_.environment},
      shellSessionInitialState());
  nodes_ = std::make_unique<business::NodeRepository>(*http_);
  notify_ = std::make_unique<business::NotifyRepository>(*http_);
  system_ = std::make_unique<business::SystemRepository>(*http_);
  orchestrator_ = std::make_unique<business::ConnectionOrchestrator>(
      *nodes_, business::KorvixConnectionFacade(engine()));
  connection_ = makeConnectionController();
  // Made before the coordinator, so a coordinator factory from the seams can already call
  // shellSession() on this container.
  session_ =
      seams_.session ? seams_.session(*this) : std::make_unique<RealSession>(*sessionController_);
  // The one cycle: the client's unauthorised answers go to the expiry coordinator, which signs
  // out through the session controller over this client. Closed here, once both exist.
  if (seams_.coordinator) {
    coordinator_ = seams_.coordinator(*this);
  } else {
    connectionControl_ = std::make_unique<ConnectionControlAdapter>(*this);
    coordinator_ = std::make_unique<RealCoordinator>(*tokenStore_, *sessionController_,
                                                     *connectionControl_, authFlags_);
  }
}

// Teardown runs in the body, while all the members that the controller's callbacks reach through
// the container still exist.
AppProviders::~AppProviders() {
  // The listener refers to the client; it goes first.
  localeListener_ = async::Subscription();
  // The end of the app: what still waits for the engine finishes and lets go of the controller.
  if (connection_) connection_->teardown();
}

// Uses the same settle_ that the connection controller is given, so settle_ must be set before the
// HTTP client is made.
business::PhysicalNetwork AppProviders::physicalNetwork() {
  return business::PhysicalNetwork{settle_, engine(), platform_.processClients};
}

business::KorvixEngine AppProviders::engine() { return business::KorvixEngine(platform_.engine); }

std::unique_ptr<business::KorvixHttpClient> AppProviders::makeHttpClient() {
  // App id "4" and system "windows" are the configuration's own values.
  business::KorvixApiConfig config;
  config.imei = deviceImei();
  config.appVersion = shellApiEnvironment().appVersion;
  config.deviceName = shellApiEnvironment().deviceName;
  config.language = apiLanguage(locale_->locale());
  config.baseUrl = platform_.baseUrl;

  business::KorvixHttpClient::Dependencies deps;
  // A sender supplied by the platform replaces the physical network entirely. Either way the
  // sender gets the same label object as the client below, which is how the transport noted while
  // sending reaches the client.
  deps.sender = platform_.requestSender ? platform_.requestSender(transportLabel_)
                                        : physicalApiSender(physicalNetwork(), transportLabel_);
  deps.diagnostics = apiDiagnostics(connectDiag_, platform_.debugConsole);
  deps.transportLabel = transportLabel_;
  deps.networkType = platform_.networkType;
  deps.rateLimit = platform_.rateLimit;
  // coordinator_ is still null when this handler is created and is read only when it runs, so no
  // request may be answered as unauthorised before the constructor ends.
  deps.onSessionUnauthorized = [this](business::SessionStamp stamp) {
    return coordinator_->onSessionUnauthorized(stamp);
  };
  return std::make_unique<business::KorvixHttpClient>(std::move(config), *tokenStore_,
                                                      std::move(deps));
}

// Builds the table on first use and again only when the locale differs from the cached one. Going
// from en to zhCn replaces the old table, so a reference from an earlier call must not be kept
// across a locale change.
const l10n::Translations& AppProviders::translations() {
  const l10n::AppLocale now = locale_->locale();
  if (!translations_ || translationsLocale_ != now) {
    translations_ = l10n::buildSync(now);
    translationsLocale_ = now;
  }
  return *translations_;
}

// SessionView receives the container rather than the session and coordinator, because neither
// exists yet at this point in construction.
std::shared_ptr<shell::ShellConnectionController> AppProviders::makeConnectionController() {
  ConnectionCallbacks c = connectionCallbacks();
  shell::ShellConnectionDeps deps{executor(),
                                  *orchestrator_,
                                  engine(),
                                  settle_,
                                  engineGeneration_,
                                  *connectDiag_,
                                  std::make_shared<SessionView>(*this, seams_.identityChanging)};
  deps.nodeTitle = c.nodeTitle;
  // Captures a copy of the environment, so this callback does not depend on the container.
  deps.apiEnvironmentName = [env = platform_.environment] { return std::string(env.name()); };
  deps.readDeviceId = c.readDeviceId;
  deps.readAppVersion = c.readAppVersion;
  deps.proxyMode.emplace(sharedPreferences(), writes());
  deps.routingRules.emplace(sharedPreferences(), writes());
  deps.networkType = platform_.networkType;
  deps.debugLine = platform_.debugConsole;
  return shell::ShellConnectionController::create(std::move(deps));
}

ConnectionCallbacks AppProviders::connectionCallbacks() {
  ConnectionCallbacks c;
  // The selected node's title wins; the stored last node is consulted only when the key does not
  // match. With "a" selected and "b" stored, "b" gets its stored title and "c" gets none.
  c.nodeTitle = [this](const std::string& key) -> std::optional<std::string> {
    const startup::FirstSessionState state = shellSession().state();
    if (state.selected && state.selected->key == key) return state.selected->title;
    std::optional<business::NodeSummary> last =
        startup::readLastNode(sharedPreferences(), platform_.environment);
    if (last && last->key == key) return last->title;
    return std::nullopt;
  };
  c.readDeviceId = [this] { return deviceImei(); };
  c.readAppVersion = [this] { return shellApiEnvironment().appVersion; };
  return c;
}

// Answers false without calling the platform when the text is no web link or no launcher was
// given; otherwise the result is the launcher's own. The text is taken by value so that it belongs
// to the coroutine.
async::Task<bool> AppProviders::launchExternalUrl(std::string text) {
  std::optional<std::string> uri = externalHttpUri(text);
  if (!uri || !platform_.openExternal) co_return false;
  async::Task<bool> opening = platform_.openExternal(*uri);
  const bool opened = co_await opening;
  co_return opened;
}

}  // namespace korvix::providers
