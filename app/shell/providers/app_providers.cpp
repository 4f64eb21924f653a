/*
 * Builds the app's long-lived objects on first request and returns the same instance afterwards,
 * so the order of the calls decides the order of construction. Asking for the HTTP client also
 * pulls in the device id, the API environment, the locale controller and the token store. The
 * session and the coordinator come from the seams when those are given, and otherwise from inert
 * defaults. The connection callbacks and the unauthorised handler hold `this` and look up their
 * objects when they run, so they must not outlive the providers.
 */
#include "app/shell/providers/app_providers.h"

#include "app/business/routing/routing_rule.h"
#include "app/shell/providers/api_sender.h"
#include "support/json/json.h"
#include "support/text/text.h"
#include "support/uri/uri.h"

namespace korvix::providers {

namespace {

// Used when the seams give no coordinator. An unauthorised answer completes at once with nothing
// done, and the flags stay false, so they never make nodeAllowed refuse a node.
class StandInCoordinator final : public AuthSessionCoordinator {
 public:
  async::Task<void> onSessionUnauthorized(app::SessionStamp) override {
    return async::Task<void>::completed();
  }
  bool handlingUnauthorized() const override { return false; }
  bool sessionExpired() const override { return false; }
  bool recoveryBlocked() const override { return false; }
};

// Used when the seams give no session. The state stays as it was at construction, because
// bootstrapping completes without touching it.
class StandInSession final : public ShellSessionSeam {
 public:
  explicit StandInSession(startup::FirstSessionState first) : state_(std::move(first)) {}
  startup::FirstSessionState state() const override { return state_; }
  async::Task<void> bootstrapShell() override { return async::Task<void>::completed(); }

 private:
  startup::FirstSessionState state_;
};

// The stored rules in their engine form; a stored text that does not read gives none.
std::vector<std::string> storedRoutingRules(const app::PreferenceStore& prefs) {
  std::optional<std::string> text = prefs.getString("user_routing_rules");
  if (!text) return {};
  Result<json::Value> value = json::ParseValue(*text);
  // Text that is not JSON, or is JSON but not an array, counts as having no rules.
  if (!value.ok() || value->kind() != json::Value::Kind::kArray) return {};
  std::vector<app::RoutingRule> rules;
  for (const json::Value& item : value->items()) {
    // One item that cannot be read drops the whole list: two good rules followed by a bad one give
    // none, not two.
    try {
      rules.push_back(app::RoutingRule::fromJson(item));
    } catch (...) {
      return {};
    }
  }
  return app::routingRulesToEngineJson(rules);
}

}  // namespace

// Every locale other than zhCn is sent as "en". The client gets this value when it is built and
// again at each locale change.
std::string apiLanguage(l10n::AppLocale locale) {
  return locale == l10n::AppLocale::zhCn ? "zh" : "en";
}

// Gives back the trimmed text itself, not a rebuilt URL. Blank text, text that does not parse, a
// scheme other than http or https, and a missing host all give nullopt.
std::optional<std::string> externalHttpUri(std::string_view text) {
  const std::string trimmed(text::TrimSpace(text));
  if (trimmed.empty()) return std::nullopt;
  Result<uri::Url> url = uri::Parse(trimmed);
  if (!url.ok()) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https") return std::nullopt;
  if (url->host.empty()) return std::nullopt;
  return trimmed;
}

// The initialisers of settle_ and connectDiag_ read the member platform_, since the parameter has
// been moved from by then. For that, platform_ must stay declared before both in the class.
AppProviders::AppProviders(ProviderPlatform platform, startup::StartOverrides overrides,
                           ProviderSeams seams)
    : platform_(std::move(platform)),
      overrides_(std::move(overrides)),
      seams_(std::move(seams)),
      transportLabel_(std::make_shared<app::ApiTransportLabel>()),
      settle_(platform_.settle ? *platform_.settle : business::WindowsPostStopSettle()),
      connectDiag_(platform_.connectDiag ? platform_.connectDiag
                                         : std::make_shared<diag::ConnectDiagLog>()) {
  // The store and its writer are both required, and a missing one is reported here at
  // construction.
  if (!overrides_.preferences.store || !overrides_.preferences.writes) {
    throw std::logic_error("override in main()");
  }
}

// The body runs before any member is destroyed, so this order holds however the members are
// declared.
AppProviders::~AppProviders() {
  // The listener refers to the client; it goes first.
  localeListener_ = async::Subscription();
}

app::PrefsTokenStore& AppProviders::tokenStore() {
  if (!tokenStore_) {
    tokenStore_ = std::make_unique<app::PrefsTokenStore>(sharedPreferences(), writes(),
                                                         platform_.environment, platform_.secrets);
  }
  return *tokenStore_;
}

business::PhysicalNetwork AppProviders::physicalNetwork() {
  return business::PhysicalNetwork{settle_, engine(), platform_.processClients};
}

business::KorvixEngine AppProviders::engine() { return business::KorvixEngine(platform_.engine); }

app::KorvixHttpClient& AppProviders::korvixHttp() {
  // Later calls end here, so the configuration below is read just once. Of its values, only the
  // language is refreshed afterwards, by the listener set up at the end.
  if (http_) return *http_;
  // App id "4" and system "windows" are the configuration's own values.
  app::KorvixApiConfig config;
  config.imei = deviceImei();
  config.appVersion = shellApiEnvironment().appVersion;
  config.deviceName = shellApiEnvironment().deviceName;
  config.language = apiLanguage(localeController().locale());
  config.baseUrl = platform_.baseUrl;

  app::KorvixHttpClient::Dependencies deps;
  // The sender and the client receive the same label object, so what one records there the other
  // can see.
  deps.sender = platform_.requestSender ? platform_.requestSender(transportLabel_)
                                        : physicalApiSender(physicalNetwork(), transportLabel_);
  deps.diagnostics = [this](const app::ApiRequestMeta& meta) {
    connectDiag_->api(diag::ApiRequestRecord{meta.method, meta.path, meta.transport});
  };
  deps.transportLabel = transportLabel_;
  deps.networkType = platform_.networkType;
  deps.rateLimit = platform_.rateLimit;
  // Resolved when an unauthorised answer arrives: the coordinator itself uses this client.
  deps.onSessionUnauthorized = [this](app::SessionStamp stamp) {
    return authSessionCoordinator().onSessionUnauthorized(stamp);
  };
  http_ = std::make_unique<app::KorvixHttpClient>(std::move(config), tokenStore(), std::move(deps));
  // Subscribed after http_ is set, because the callback dereferences it.
  localeListener_ = localeController().state().subscribe(
      [this](const l10n::AppLocale& locale) { http_->updateLanguage(apiLanguage(locale)); });
  return *http_;
}

l10n::LocaleController& AppProviders::localeController() {
  if (!locale_) {
    locale_ = std::make_unique<l10n::LocaleController>(sharedPreferences(), writes(),
                                                       platform_.systemLocales);
  }
  return *locale_;
}

// The texts are cached for one locale and rebuilt at the first call after it changes. Callers
// should ask again rather than keep the reference across a locale change.
const l10n::Translations& AppProviders::translations() {
  const l10n::AppLocale now = localeController().locale();
  if (!translations_ || translationsLocale_ != now) {
    translations_ = l10n::buildSync(now);
    translationsLocale_ = now;
  }
  return *translations_;
}

theme::ThemeModeController& AppProviders::themeMode() {
  if (!theme_) theme_ = std::make_unique<theme::ThemeModeController>(sharedPreferences(), writes());
  return *theme_;
}

startup::IsGrStore& AppProviders::isGrStore() {
  if (!isGrStore_) {
    isGrStore_ =
        std::make_unique<startup::IsGrStore>(sharedPreferences(), writes(), platform_.environment);
  }
  return *isGrStore_;
}

// The store is read only to seed the cell; later calls return the cell without reading the store
// again.
async::StateCell<bool>& AppProviders::isGr() {
  if (!isGr_) isGr_ = std::make_unique<async::StateCell<bool>>(isGrStore().read());
  return *isGr_;
}

// A seam factory runs while coordinator_ is still empty, so it must not call this getter while it
// builds, or it would be entered again without end.
AuthSessionCoordinator& AppProviders::authSessionCoordinator() {
  if (!coordinator_) {
    coordinator_ =
        seams_.coordinator ? seams_.coordinator(*this) : std::make_unique<StandInCoordinator>();
  }
  return *coordinator_;
}

// The same rule holds here: a session factory must not ask for the session while it builds it.
ShellSessionSeam& AppProviders::shellSession() {
  if (!session_) {
    session_ = seams_.session ? seams_.session(*this)
                              : std::make_unique<StandInSession>(shellSessionInitialState());
  }
  return *session_;
}

// Each callback reads the current state when called, so a sign-in, a new selection or a changed
// setting counts from the next call without rebuilding the callbacks.
ConnectionCallbacks AppProviders::connectionCallbacks() {
  ConnectionCallbacks c;
  c.nodeAllowed = [this](const std::string& key) {
    AuthSessionCoordinator& coordinator = authSessionCoordinator();
    // An expired, blocked or currently handled session refuses every node before the session state
    // is looked at.
    if (coordinator.recoveryBlocked() || coordinator.sessionExpired() ||
        coordinator.handlingUnauthorized()) {
      return false;
    }
    const startup::FirstSessionState state = shellSession().state();
    if (!state.session || state.session->allowConnect != 1) return false;
    // No node is allowed while the identity is changing. The seam's answer, when there is one,
    // replaces that of the token store's transactions.
    if (seams_.identityChanging
            ? seams_.identityChanging()
            : app::SessionTransactions::of(tokenStore()).identityChangeInProgress()) {
      return false;
    }
    // The membership test applies to the selected node. With "a" selected, "a" must be usable at
    // the session's VIP level, while "b" passes once the checks above hold.
    if (state.selected && state.selected->key == key) {
      return state.selected->usableBy(state.session->isVip == 1);
    }
    return true;
  };
  // The selected node is tried first, then the last node kept in the preferences. A key that
  // matches neither has no title.
  c.nodeTitle = [this](const std::string& key) -> std::optional<std::string> {
    const startup::FirstSessionState state = shellSession().state();
    if (state.selected && state.selected->key == key) return state.selected->title;
    std::optional<app::NodeSummary> last =
        startup::readLastNode(sharedPreferences(), platform_.environment);
    if (last && last->key == key) return last->title;
    return std::nullopt;
  };
  c.readDeviceId = [this] { return deviceImei(); };
  c.readAppVersion = [this] { return shellApiEnvironment().appVersion; };
  // Only the exact text "global" selects that mode; an absent or different value reads as "rule".
  c.readProxyMode = [this] {
    return sharedPreferences().getString("proxy_mode_ui").value_or("") == "global" ? "global"
                                                                                   : "rule";
  };
  c.readRoutingRules = [this] {
    return seams_.routingRules ? seams_.routingRules() : storedRoutingRules(sharedPreferences());
  };
  return c;
}

// The text is taken by value so that the coroutine owns it. A rejected address or a platform
// without an opener gives false, and nothing is opened.
async::Task<bool> AppProviders::launchExternalUrl(std::string text) {
  std::optional<std::string> uri = externalHttpUri(text);
  if (!uri || !platform_.openExternal) co_return false;
  async::Task<bool> opening = platform_.openExternal(*uri);
  const bool opened = co_await opening;
  co_return opened;
}

}  // namespace korvix::providers
