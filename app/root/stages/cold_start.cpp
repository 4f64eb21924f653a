/*
 * Builds the first session state from the service's answers, or from stored values when the
 * requests fail. bootstrapGuestBeforeRunApp fills a ColdStartRun with the store, client, account
 * and last node and hands it to coldStartRequests. Without a session record, that coroutine first
 * tries the user behind an older token; a signed-in user ends the run there. Otherwise it asks
 * device/init for a guest. A 401 from user/info or the first device/init clears the credentials
 * before device/init is sent next.
 */
#include "app/root/stages/cold_start.h"

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"
#include "app/business/session/prefs_token_store.h"
#include "app/business/session/session_transactions.h"
#include "support/json/json.h"

namespace korvix::startup {

using business::ApiException;
using business::JsonValue;

// Rethrows the error to learn its type, so it must not be null. An ApiException without a status
// gives false.
bool isUnauthorized(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.status() && *e.status() == 401;
  } catch (...) {
    return false;
  }
}

async::Task<business::UserSession> ClientColdStartAccount::fetchUserInfo() {
  business::ParseFn<business::UserSession> parse = [](const JsonValue& data) {
    if (!data.is_object()) throw ApiException("bad_data", "user info invalid");
    return business::UserSession::fromUserInfoJson(data);
  };
  return client_.getData<business::UserSession>("user/info", std::move(parse));
}

async::Task<business::DeviceInitResult> ClientColdStartAccount::deviceInit() {
  async::Task<std::optional<JsonValue>> request = client_.getData("device/init");
  std::optional<JsonValue> data = co_await request;
  if (!data) throw ApiException("empty_data", "device init empty");
  if (!data->is_object()) throw ApiException("bad_data", "device init data invalid");
  business::DeviceInitResult result = business::DeviceInitResult::fromJson(*data);
  // An email marks a signed-in user, whose token would be stored below with loggedIn false. These
  // checks come before the commit, so this method stores nothing from an answer it refuses.
  if (!result.userInfo.email.empty()) {
    throw ApiException("bad_data", "guest init returned an authenticated identity");
  }
  if (result.userInfo.token.empty()) throw ApiException("no_token", "token missing");
  // The capture is taken after the answer has arrived. The commit is awaited before the result is
  // returned, so a failed commit fails the whole call.
  business::SessionTransactions& tx = business::SessionTransactions::of(tokens_);
  business::CommitOptions options;
  options.loggedIn = false;
  async::Task<void> commit = tx.commit(tokens_, tx.capture(), result.userInfo.token, options);
  co_await commit;
  co_return result;
}

async::Task<void> ClientColdStartAccount::signOutLocal() {
  business::SessionTransactions& tx = business::SessionTransactions::of(tokens_);
  return tx.commit(tokens_, tx.capture(), std::nullopt,
                   business::CommitOptions{.identityChange = true, .loggedIn = false});
}

std::optional<business::NodeSummary> readLastNode(const business::PreferenceStore& prefs,
                                                  business::KorvixApiEnv environment) {
  return business::LastNodeStore::readFrom(prefs, environment);
}

// The three functions share one LastNodeStore, which lives as long as a copy of them does. write
// and clear do not wait for the save, so coldStartRequests works from its own copy in
// ColdStartRun::current.
LastNodeAccess prefsLastNodeAccess(business::PreferenceStore& prefs,
                                   business::MaintenanceWrites& writes,
                                   business::KorvixApiEnv environment) {
  auto store = std::make_shared<business::LastNodeStore>(prefs, writes, environment);
  LastNodeAccess access;
  access.read = [store] { return store->read(); };
  access.write = [store](const business::NodeSummary& node) {
    async::detach(store->write(node), [](std::exception_ptr) {});
  };
  access.clear = [store] { async::detach(store->clear(), [](std::exception_ptr) {}); };
  return access;
}

std::string IsGrStore::key() const {
  return business::apiEnvironmentStorageKey(kKey, environment_);
}
bool IsGrStore::read() const { return prefs_.getBool(key()).value_or(false); }
// Only a write blocked by maintenance becomes false; other exceptions pass on, and in
// coldStartRequests they end the requests.
bool IsGrStore::write(bool value) {
  try {
    return writes_.run([&] { return prefs_.setBool(key(), value); });
  } catch (const business::MaintenanceWriteBlocked&) {
    return false;
  }
}

l10n::AppLocale _readLocale(const business::PreferenceStore& prefs,
                            const std::vector<l10n::SystemLocale>& systemLocales) {
  std::optional<std::string> stored = prefs.getString("locale");
  if (!stored) return l10n::AppLocaleUtils::findDeviceLocale(systemLocales);
  if (*stored == "zh" || *stored == "zhCn") return l10n::AppLocale::zhCn;
  return l10n::AppLocale::en;
}

namespace {

// Everything the cold start creates for its one run; dropped when it returns.
struct ColdStartRun {
  // The order matters: members are destroyed from last to first, so the account goes before the
  // client and token store it was built on, and those before the store.
  std::shared_ptr<business::PreferenceStore> store;
  std::shared_ptr<business::MaintenanceWrites> writes;
  std::unique_ptr<business::PrefsTokenStore> tokens;
  std::unique_ptr<business::KorvixHttpClient> client;
  std::unique_ptr<ColdStartAccount> account;
  LastNodeAccess lastNode;
  // Read at setup; forgetCredentials empties it so that the dropped identity's node is not
  // selected again.
  std::optional<business::NodeSummary> current;
};

// Takes a plain pointer, so the caller must keep the run alive until the task ends. If the
// sign-out fails, the last node stays and the failure passes on.
async::Task<void> forgetCredentials(ColdStartRun* run) {
  async::Task<void> signOut = run->account->signOutLocal();
  co_await signOut;
  run->lastNode.clear();
  run->current.reset();
}

async::Task<void> forgetCredentialsStep(std::shared_ptr<ColdStartRun> run) {
  async::Task<void> forget = forgetCredentials(run.get());
  co_await forget;
}

async::Task<FirstSessionState> coldStartRequests(std::shared_ptr<ColdStartRun> run,
                                                 business::KorvixApiEnv environment) {
  const bool hasRecord = business::SessionCredentials::read(*run->store, environment).has_value();
  std::optional<std::string> legacyToken;
  if (!hasRecord) {
    async::Task<std::optional<std::string>> reading = run->tokens->read();
    legacyToken = co_await reading;
  }
  if (!hasRecord && legacyToken && !legacyToken->empty()) {
    async::Task<business::UserSession> fetch = run->account->fetchUserInfo();
    // The failure is held as a value because C++ allows no co_await in a catch block, and the 401
    // case must await the clean-up.
    async::Outcome<business::UserSession> fetched = co_await async::outcomeOf(std::move(fetch));
    std::optional<business::UserSession> user;
    if (fetched) user = std::move(fetched).value();
    if (!fetched) {
      // A failure other than 401 ends the requests with the token still stored, so a network fault
      // does not sign the user out. After a 401 the run goes on to device/init.
      if (!isUnauthorized(fetched.error())) fetched.rethrow();
      async::Task<void> forget = forgetCredentials(run.get());
      co_await forget;
    } else if (!user->email.empty()) {
      // Reached only with an email; a user without one gets a guest session from device/init
      // below.
      async::Task<void> flag =
          business::ShellSessionPrefs::writeLoggedIn(*run->store, *run->writes, true, environment);
      co_await flag;
      FirstSessionState state;
      state.session = std::move(*user);
      state.loggedIn = true;
      state.selected = run->current;
      state.bootstrapped = true;
      co_return state;
    }
  }

  std::function<async::Task<business::DeviceInitResult>()> init = [account = run->account.get()] {
    return account->deviceInit();
  };
  std::function<async::Task<void>()> onUnauthorized = [run] { return forgetCredentialsStep(run); };
  // Sends at most two requests: after a first 401 the credentials are dropped, and a second 401
  // comes out as a failure.
  async::Task<business::DeviceInitResult> initTask =
      retryDeviceInitAfterUnauthorized<business::DeviceInitResult>(init, onUnauthorized);
  business::DeviceInitResult result = co_await initTask;

  IsGrStore(*run->store, *run->writes, environment).write(result.isGr);
  // Must be read before userInfo is moved into the state. ClientColdStartAccount refuses an answer
  // with an email, so this is true only with another ColdStartAccount.
  const bool signedIn = !result.userInfo.email.empty();
  async::Task<void> flag =
      business::ShellSessionPrefs::writeLoggedIn(*run->store, *run->writes, signedIn, environment);
  co_await flag;
  // The remembered node wins over the service's default: with A remembered and B as default, A is
  // selected. After forgetCredentials nothing is remembered and B is taken. A node with an empty
  // key is selected but not saved.
  std::optional<business::NodeSummary> node = run->current ? run->current : result.defaultNodeInfo;
  if (node && !node->key.empty()) run->lastNode.write(*node);

  FirstSessionState state;
  state.session = std::move(result.userInfo);
  state.contact = std::move(result.contact);
  state.loggedIn = signedIn;
  state.selected = std::move(node);
  state.bootstrapped = true;
  co_return state;
}

}  // namespace

async::Task<FirstSessionState> bootstrapGuestBeforeRunApp(business::ShellApiEnvironment environment,
                                                          std::string deviceId,
                                                          OpenedPreferences prefs,
                                                          ColdStartDeps deps) {
  auto run = std::make_shared<ColdStartRun>();
  run->store = prefs.store;
  run->writes = prefs.writes;
  std::optional<FirstSessionState> outcome;
  try {
    run->tokens = std::make_unique<business::PrefsTokenStore>(*run->store, *run->writes,
                                                              deps.environment, deps.secrets);
    const l10n::AppLocale locale = _readLocale(*run->store, deps.systemLocales);

    // App id "4" and system "windows" are the configuration's own values.
    business::KorvixApiConfig config;
    config.imei = deviceId;
    config.appVersion = environment.appVersion;
    config.deviceName = environment.deviceName;
    config.language = locale == l10n::AppLocale::zhCn ? "zh" : "en";
    config.baseUrl = deps.baseUrl;

    business::KorvixHttpClient::Dependencies clientDeps;
    clientDeps.sender = deps.sender;
    clientDeps.diagnostics = deps.diagnostics;
    clientDeps.transportLabel =
        deps.transportLabel ? deps.transportLabel : std::make_shared<business::ApiTransportLabel>();
    clientDeps.rateLimit = deps.rateLimit;
    clientDeps.networkType = deps.networkType;
    // No handler for unauthorised answers: the cold start handles 401 itself.
    clientDeps.onSessionUnauthorized = nullptr;
    run->client =
        std::make_unique<business::KorvixHttpClient>(config, *run->tokens, std::move(clientDeps));
    run->account = deps.account
                       ? deps.account(*run->client, *run->tokens)
                       : std::make_unique<ClientColdStartAccount>(*run->client, *run->tokens);
    run->lastNode = deps.lastNode
                        ? deps.lastNode(*run->store, *run->writes)
                        : prefsLastNodeAccess(*run->store, *run->writes, deps.environment);
    run->current = run->lastNode.read();
  } catch (...) {
    // Nothing could be set up: open on the stored values.
  }
  // The account is empty when a setup step before it threw; then no request is sent and the stored
  // values follow.
  if (run->account) {
    async::Task<FirstSessionState> requests = coldStartRequests(run, deps.environment);
    async::Outcome<FirstSessionState> answered = co_await async::outcomeOf(std::move(requests));
    if (answered) {
      outcome = std::move(answered).value();
    } else if (deps.serviceUnreachable && business::isServiceUnreachable(answered.error())) {
      // Network, time-out, rate limit, server or storage failure: the stored values below, and
      // the notice when the service could not be reached.
      deps.serviceUnreachable();
    }
  }
  if (outcome) co_return std::move(*outcome);
  // Read after the requests, so it shows what they changed: if a 401 dropped the credentials and
  // the second device/init failed, current is already empty. bootstrapped is true even without an
  // answer, while the session stays at its default.
  FirstSessionState fallback;
  fallback.loggedIn = business::ShellSessionPrefs::readLoggedIn(*run->store, deps.environment);
  fallback.selected = run->current;
  fallback.bootstrapped = true;
  co_return fallback;
}

}  // namespace korvix::startup
