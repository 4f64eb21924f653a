/*
 * Runs the staged start-up, the guest cold start and the launch gate over fakes on a virtual
 * clock. StartupRig fills StartupDeps with lambdas that write into its own log and fields; start()
 * drives StartupController::main() to its end, and the tests then read the log, the requests that
 * went out and the values handed to the root. Stored values, the service script and the failure
 * switches must be set before start(), since the stages read them while it runs. The locale, retry
 * and gate tests call their functions directly, without the rig.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/root/stages/cold_start.h"
#include "app/root/stages/launch_gate.h"
#include "app/root/stages/startup_core.h"

namespace korvix::startup {
namespace {

using business::FakePreferenceFile;
using business::FakePreferenceStore;
using business::FakeRequestSender;
using std::chrono::milliseconds;

// The device/init answer of a working service, three raw strings joined into one JSON object. The
// guest test follows its values through: the token becomes the session's, the default node becomes
// the selected one, and is_gr 1 is stored as device_is_gr true.
constexpr char kGuestInit[] =
    R"({"user_info":{"uid":"g1","email":"","token":"guest-tok","allow_connect":1},)"
    R"("default_node_info":{"key":"n-default","title":"Default"},)"
    R"("contact":{"email":"help@x.test","telegram":"@x"},"is_gr":1})";
// Its key differs from the default node's in kGuestInit, so a test can tell whether the selected
// node came from storage or from the service.
constexpr char kLastNode[] = R"({"key":"n-last","title":"Last"})";

// A start-up over fakes: the preference file, the service and the screens it shows.
struct StartupRig {
  // The rig's only clock: the rate limiter, rootAt and the start-up's wait all use it, so the 400
  // ms pass without real waiting.
  async::VirtualExecutor ex;
  FakePreferenceFile file;
  FakeRequestSender service;
  std::vector<std::string> log;  // stages and screens, in order
  // Stays empty unless showRoot ran, so an empty value proves that start-up never reached the
  // root. Declared after the file and the service, it is destroyed before them, and the store it
  // holds goes first.
  std::optional<StartOverrides> root;
  // Three states on purpose: an empty value means no failure screen, which is not the same as a
  // failure screen in English.
  std::optional<bool> failureChinese;
  std::optional<async::Executor::TimePoint> rootAt;
  bool closeAllowed = false;
  // Used twice: for the language of the failure screen and, through coldStart(), for that of the
  // requests. A test that changes it must do so before start().
  std::vector<l10n::SystemLocale> locales{{"en", "", "US"}};
  bool windowFails = false;

  // Called from the bootstrapGuest lambda, so it is built when that stage runs and picks up the
  // rig's values as they are then.
  ColdStartDeps coldStart() {
    ColdStartDeps d;
    d.sender = service.sender();
    d.diagnostics = [](const business::ApiRequestMeta&) {};
    d.rateLimit = std::make_shared<business::ApiRateLimit>([this] { return ex.now(); });
    d.networkType = [] { return async::Task<std::string>::fromValue("wifi"); };
    d.systemLocales = locales;
    // The same environment that deps() passes to readLoggedIn and readLastNode; the tests' own
    // reads of the store name it too, so all of them must change together.
    d.environment = business::KorvixApiEnv::prod;
    // paths() cuts this same prefix off each request by its length, so the two texts must stay
    // equal.
    d.baseUrl = "https://api.test/v1/";
    return d;
  }

  // The result refers to ex and its lambdas hold this, so it must not outlive the rig and the rig
  // must not move. readSignedInUser is left empty, which StartupDeps allows: no user is kept from
  // a last run.
  StartupDeps deps() {
    StartupDeps d{ex};
    d.showSplash = [this] { log.push_back("splash"); };
    d.initDesktopShell = [this] {
      if (windowFails) {
        // This failure arrives inside the returned task, while openPreferences below throws
        // straight from the call; between them the two switches check that both kinds end on the
        // failure screen.
        return async::Task<void>::fromError(std::make_exception_ptr(std::runtime_error("wm")));
      }
      return async::Task<void>::completed();
    };
    d.openPreferences = [this] {
      // Opens over the rig's file, so what a test put into file.values is what the stages find. An
      // open that is not ok is turned into an exception, because that is how a stage reports
      // failure.
      auto opened = FakePreferenceStore::open(file);
      if (!opened.ok()) throw std::runtime_error("preferences unreadable");
      // The store is shared, so rig.root keeps it alive after the controller is gone and the tests
      // can still look into it.
      return OpenedPreferences{std::shared_ptr<business::PreferenceStore>(std::move(*opened)),
                               std::make_shared<business::MaintenanceWrites>()};
    };
    d.runLegacyMigration = [](OpenedPreferences) { return async::Task<bool>::fromValue(false); };
    d.resolveDeviceId = [](OpenedPreferences) { return std::optional<std::string>("kx-1"); };
    d.resolveApiEnvironment = [] { return business::ShellApiEnvironment{"3.0.3", "PC"}; };
    d.readLoggedIn = [](const business::PreferenceStore& p) {
      return business::ShellSessionPrefs::readLoggedIn(p, business::KorvixApiEnv::prod);
    };
    d.readLastNode = [](const business::PreferenceStore& p) {
      return readLastNode(p, business::KorvixApiEnv::prod);
    };
    d.bootstrapGuest = [this](business::ShellApiEnvironment e, std::string id,
                              OpenedPreferences p) {
      return bootstrapGuestBeforeRunApp(std::move(e), std::move(id), std::move(p), coldStart());
    };
    d.showRoot = [this](StartOverrides o) {
      log.push_back("root");
      rootAt = ex.now();
      root = std::move(o);
    };
    d.showFailure = [this](bool zh) {
      log.push_back("failure");
      failureChinese = zh;
    };
    d.allowClose = [this] { closeAllowed = true; };
    d.systemLocales = [this] { return locales; };
    return d;
  }

  // The listener has to be set before the controller is made, because the controller takes the log
  // by value; the copy still writes to this rig through the captured this. main() never fails, so
  // the outcome is read from the fields and not caught here.
  void start() {
    WindowsStartupLog stages = WindowsStartupLog::forCurrentUser();
    stages.setListener([this](WindowsStartupStage s) { log.push_back(toString(s)); });
    StartupController controller(deps(), stages);
    async::runToCompletion(ex, controller.main());
  }

  // Reduces each request to its method and path: a GET of device/init with a query becomes "GET
  // device/init". Without a '?' find() gives npos and substr() keeps the whole path. An address
  // shorter than the base makes substr() throw.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) {
      std::string p = r.uri.substr(std::string("https://api.test/v1/").size());
      out.push_back(r.method + " " + p.substr(0, p.find('?')));
    }
    return out;
  }
};

TEST(Startup, GuestStartRunsEveryStageInOrderAndWaitsBeforeTheRoot) {
  StartupRig rig;
  rig.service.script = [](const business::ApiHttpRequest&) {
    return FakeRequestSender::ok(kGuestInit);
  };
  // The fakes answer with finished tasks and use up no virtual time, so the difference to rootAt
  // is exactly kRootDelay and can be compared for equality.
  const auto begin = rig.ex.now();
  rig.start();
  EXPECT_EQ(rig.log, (std::vector<std::string>{
                         "splash", "WindowsStartupStage.desktopShell",
                         "WindowsStartupStage.preferences", "WindowsStartupStage.legacyMigration",
                         "WindowsStartupStage.deviceId", "WindowsStartupStage.apiEnvironment",
                         "WindowsStartupStage.guestBootstrap", "root"}));
  EXPECT_EQ(*rig.rootAt - begin, kRootDelay);
  // ASSERT and not EXPECT, because the lines below read through the optional and must not run when
  // it is empty.
  ASSERT_TRUE(rig.root);
  EXPECT_EQ(rig.root->deviceId, "kx-1");
  EXPECT_EQ(rig.root->apiEnvironment.deviceName, "PC");
  const FirstSessionState& first = rig.root->firstSession;
  EXPECT_TRUE(first.bootstrapped);
  EXPECT_FALSE(first.loggedIn);
  ASSERT_TRUE(first.session);
  EXPECT_EQ(first.session->token, "guest-tok");
  EXPECT_EQ(first.contact.telegram, "@x");
  ASSERT_TRUE(first.selected);
  EXPECT_EQ(first.selected->key, "n-default");
  // A first start: one device/init; the compliance flag, the flag and the default node stored.
  EXPECT_EQ(rig.paths(), (std::vector<std::string>{"GET device/init"}));
  business::PreferenceStore& p = *rig.root->preferences.store;
  EXPECT_EQ(p.getBool("device_is_gr"), true);
  EXPECT_FALSE(business::ShellSessionPrefs::readLoggedIn(p, business::KorvixApiEnv::prod));
  EXPECT_EQ(readLastNode(p, business::KorvixApiEnv::prod)->key, "n-default");
  // Index 0 is the device/init request; the system locale "en" with "US" goes out as "en-us".
  EXPECT_EQ(rig.service.header(0, "content-language"), "en-us");
  // Closes are let through only on the failure path; a start that reaches the root leaves the
  // prevention on.
  EXPECT_FALSE(rig.closeAllowed);
}

// The stored flag alone decides: the guestBootstrap stage is not even announced, and the first
// state is made from stored values. No script is set because no request may go out.
TEST(Startup, StoredSignedInFlagSkipsTheGuestBootstrapAndSendsNothing) {
  StartupRig rig;
  rig.file.values["korvix.auth.session"] = std::string(R"({"token":"t-1","loggedIn":true})");
  rig.file.values["last_node_summary"] = std::string(kLastNode);
  rig.start();
  EXPECT_TRUE(rig.service.requests().empty());
  EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "WindowsStartupStage.guestBootstrap"), 0);
  ASSERT_TRUE(rig.root);
  const FirstSessionState& first = rig.root->firstSession;
  EXPECT_TRUE(first.loggedIn);
  EXPECT_TRUE(first.bootstrapped);
  // Signed in but without a session: the stored token is not turned into one here, so the root
  // must cope with loggedIn true and an empty session.
  EXPECT_FALSE(first.session);
  EXPECT_EQ(first.contact, business::ContactInfo{});
  ASSERT_TRUE(first.selected);
  EXPECT_EQ(first.selected->key, "n-last");
}

TEST(Startup, FailingStageShowsTheFailureScreenInTheSystemLanguage) {
  struct Case {
    const char* language;
    bool unreadableStore;
    bool chinese;
  };
  // The first four cases fail at the store and vary the language: "ZH" shows that letter case does
  // not matter, "ja" that other languages get the English text. The last fails one stage earlier,
  // at the window, with the same result. The country stays "TW" throughout, so only the language
  // code can make the difference.
  for (const Case& c : {Case{"zh", true, true}, Case{"ZH", true, true}, Case{"en", true, false},
                        Case{"ja", true, false}, Case{"zh", false, true}}) {
    SCOPED_TRACE(std::string(c.language) + (c.unreadableStore ? " store" : " window"));
    StartupRig rig;
    rig.locales = {{c.language, "", "TW"}};
    rig.file.failReads = c.unreadableStore;
    rig.windowFails = !c.unreadableStore;
    rig.start();
    EXPECT_FALSE(rig.root);
    // An empty optional never equals a bool, so the cases that expect false also fail when no
    // failure screen was shown.
    EXPECT_EQ(rig.failureChinese, c.chinese);
    EXPECT_TRUE(rig.closeAllowed);
    EXPECT_EQ(rig.log.back(), "failure");
    // Both failures come before the guestBootstrap stage, the first that talks to the service.
    EXPECT_TRUE(rig.service.requests().empty());
  }
}

TEST(Startup, DeprecatedLanguageCodesAreMapped) {
  EXPECT_EQ(canonicalLanguageCode("in"), "id");
  EXPECT_EQ(canonicalLanguageCode("iw"), "he");
  EXPECT_EQ(canonicalLanguageCode("zh"), "zh");
  // With no system locale at all the failure text is the English one.
  EXPECT_FALSE(failureTextInChinese({}));
}

// The stored token is tried first on user/info. Its 401 clears the stored values, then device/init
// is asked, refused, and asked once more after a clean-up. The second refusal is final, yet
// start-up still reaches the root, only without a session or a node.
TEST(ColdStart, LegacyTokenRefusedWithUnauthorizedFallsBackToTwoDeviceInitsAtMost) {
  StartupRig rig;
  rig.file.values["korvix.auth.token"] = std::string("old-tok");
  rig.file.values["last_node_summary"] = std::string(kLastNode);
  // user/info and both device/init answer 401.
  rig.service.script = [](const business::ApiHttpRequest&) {
    return FakeRequestSender::answer(401, R"({"code":401,"message":"no"})");
  };
  rig.start();
  EXPECT_EQ(rig.paths(),
            (std::vector<std::string>{"GET user/info", "GET device/init", "GET device/init"}));
  EXPECT_EQ(rig.service.header(0, "k-token"), "old-tok");
  ASSERT_TRUE(rig.root);
  business::PreferenceStore& p = *rig.root->preferences.store;
  EXPECT_FALSE(p.containsKey("korvix.auth.token"));
  EXPECT_FALSE(p.containsKey("last_node_summary"));
  const FirstSessionState& first = rig.root->firstSession;
  EXPECT_TRUE(first.bootstrapped);
  EXPECT_FALSE(first.session);
  EXPECT_FALSE(first.selected);  // cleared by the 401
}

TEST(ColdStart, UserInfoPathsDecideTheFirstState) {
  // A legacy token whose user has an e-mail opens signed in without device/init; a guest user
  // goes on to device/init; a 401 goes on to device/init without the token.
  struct Case {
    const char* name;
    int userInfoStatus;
    const char* userInfo;
    std::vector<std::string> paths;
    bool loggedIn;
  };
  const std::vector<Case> cases = {
      {"member", 200, R"({"uid":"u","email":"a@b.c","token":"old-tok"})", {"GET user/info"}, true},
      {"guest", 200, R"({"uid":"g","email":""})", {"GET user/info", "GET device/init"}, false},
      {"expired", 401, "", {"GET user/info", "GET device/init"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupRig rig;
    rig.file.values["korvix.auth.token"] = std::string("old-tok");
    // One script serves both requests and picks the answer by path, so only the user/info answer
    // differs between the cases.
    rig.service.script = [&c](const business::ApiHttpRequest& r) {
      if (r.uri.find("user/info") != std::string::npos) {
        if (c.userInfoStatus != 200) return FakeRequestSender::answer(c.userInfoStatus, "{}");
        return FakeRequestSender::ok(c.userInfo);
      }
      return FakeRequestSender::ok(kGuestInit);
    };
    rig.start();
    EXPECT_EQ(rig.paths(), c.paths);
    ASSERT_TRUE(rig.root);
    EXPECT_EQ(rig.root->firstSession.loggedIn, c.loggedIn);
    // The flag in the store must agree with the first state, or the next start would take the
    // other branch.
    EXPECT_EQ(business::ShellSessionPrefs::readLoggedIn(*rig.root->preferences.store,
                                                        business::KorvixApiEnv::prod),
              c.loggedIn);
    // The member case sends a single request, so a header at index 1 exists only for the other
    // two.
    if (c.paths.size() == 2) {
      // After a 401 the old token is gone before device/init goes out.
      EXPECT_EQ(rig.service.header(1, "k-token"), c.userInfoStatus == 401 ? "" : "old-tok");
    }
  }
}

TEST(ColdStart, UnreachableServiceOpensOnTheStoredValues) {
  StartupRig rig;
  rig.file.values["last_node_summary"] = std::string(kLastNode);
  rig.service.script = [](const business::ApiHttpRequest&) {
    FakeRequestSender::Reply r;
    // A failure without any HTTP answer, unlike the 401 above: here the stored node is kept and
    // becomes the selected one.
    r.error = std::make_exception_ptr(std::runtime_error("no HTTP response"));
    return r;
  };
  rig.start();
  ASSERT_TRUE(rig.root);
  const FirstSessionState& first = rig.root->firstSession;
  EXPECT_TRUE(first.bootstrapped);
  EXPECT_FALSE(first.session);
  EXPECT_FALSE(first.loggedIn);
  ASSERT_TRUE(first.selected);
  EXPECT_EQ(first.selected->key, "n-last");
}

TEST(ColdStart, ReadLocaleForRequests) {
  // The system is Chinese so that a result of en can only come from the stored value. Just a
  // missing value falls back to the system: "fr" is stored, is not Chinese, and gives en.
  const std::vector<l10n::SystemLocale> zhSystem{{"zh", "Hans", "CN"}};
  struct Case {
    std::optional<std::string> stored;
    l10n::AppLocale want;
  };
  for (const Case& c : {Case{std::nullopt, l10n::AppLocale::zhCn}, Case{"", l10n::AppLocale::en},
                        Case{"zh", l10n::AppLocale::zhCn}, Case{"zhCn", l10n::AppLocale::zhCn},
                        Case{"en", l10n::AppLocale::en}, Case{"fr", l10n::AppLocale::en}}) {
    FakePreferenceFile file;
    if (c.stored) file.values["locale"] = *c.stored;
    auto prefs = FakePreferenceStore::open(file).value();
    EXPECT_EQ(_readLocale(*prefs, zhSystem), c.want) << c.stored.value_or("<none>");
  }
}

// Only an unauthorized answer earns the clean-up and the second try. A 500 comes back to the
// caller after one call, with nothing cleaned up; the 401 side is covered by the legacy token
// test.
TEST(ColdStart, RetryPassesOtherFailuresThrough) {
  async::VirtualExecutor ex;
  int calls = 0, cleanups = 0;
  std::function<async::Task<int>()> op = [&calls]() -> async::Task<int> {
    ++calls;
    return async::Task<int>::fromError(
        std::make_exception_ptr(business::ApiException("api_500", "server", 500)));
  };
  std::function<async::Task<void>()> cleanup = [&cleanups] {
    ++cleanups;
    return async::Task<void>::completed();
  };
  EXPECT_THROW(async::runToCompletion(ex, retryDeviceInitAfterUnauthorized<int>(op, cleanup)),
               business::ApiException);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cleanups, 0);
}

TEST(LaunchGate, ReadyGateRefreshesInTheBackgroundAndWaitingGateOpensAfterOneBootstrap) {
  struct Case {
    bool bootstrapped, identity, storedLoggedIn;
    bool readyAtOnce;
    int background;
  };
  // The gate is ready at once when the session is bootstrapped or the stored flag says signed in.
  // In the ready cases a missing identity and a stored sign-in each add one background start:
  // neither gives 0, one gives 1, both give 2.
  for (const Case& c : {Case{true, true, false, true, 0}, Case{true, false, false, true, 1},
                        Case{true, true, true, true, 1}, Case{false, false, true, true, 2},
                        Case{false, false, false, false, 0}}) {
    async::VirtualExecutor ex;
    // Left unanswered until the test fails it, so the gate can be looked at while its bootstrap is
    // still running.
    async::Promise<void> bootstrap;
    int runs = 0;
    LaunchGateDeps deps;
    deps.sessionBootstrapped = [&] { return c.bootstrapped; };
    deps.sessionHasIdentity = [&] { return c.identity; };
    deps.storedLoggedIn = [&] { return c.storedLoggedIn; };
    deps.bootstrapShell = [&] {
      ++runs;
      return bootstrap.task();
    };
    auto gate = ShellLaunchGate::create(deps);
    gate->start();
    EXPECT_EQ(gate->ready(), c.readyAtOnce);
    EXPECT_EQ(gate->backgroundStarts(), c.background);
    gate->onFirstFrame();
    if (!c.readyAtOnce) {
      // The bootstrap a waiting gate depends on is not counted by backgroundStarts(), which is why
      // this case expects 0 there and one run here.
      EXPECT_EQ(runs, 1);
      EXPECT_FALSE(gate->ready());
      bootstrap.fail(std::make_exception_ptr(std::runtime_error("offline")));
      ex.runUntilIdle();
      EXPECT_TRUE(gate->ready());  // a failed bootstrap opens the home page all the same
    } else {
      EXPECT_EQ(runs, c.background);
    }
  }
}

// A guest start that found no service: the background bootstrap is tried again after 5, 10, 20
// and 40 s and then every minute, each failure told; it stops once the session has a user, and
// a failure the service itself gave (401) is not retried.
TEST(LaunchGate, BackgroundRetryRunsOnItsScheduleWhileTheServiceCannotBeReached) {
  using std::chrono::seconds;
  async::VirtualExecutor ex;
  bool hasUser = false;
  // What the next bootstrap gives: an exception fails it, null lets it succeed. The lambda reads
  // it by reference, so the test can change it between runs.
  std::exception_ptr answer =
      std::make_exception_ptr(business::ApiException("network", "network error"));
  std::vector<seconds> runsAt;
  std::vector<bool> told;
  LaunchGateDeps deps;
  deps.sessionBootstrapped = [] { return true; };
  deps.sessionHasIdentity = [] { return false; };
  deps.storedLoggedIn = [] { return false; };
  deps.bootstrapShell = [&] {
    runsAt.push_back(std::chrono::duration_cast<seconds>(ex.elapsed()));
    // A success gives the session a user, and that is what ends the retries.
    if (!answer) hasUser = true;
    return answer ? async::Task<void>::fromError(answer) : async::Task<void>::completed();
  };
  deps.sessionHasUser = [&] { return hasUser; };
  // The retry timers run on this executor, so advance() fires them.
  deps.executor = &ex;
  deps.backgroundFailed = [&](std::exception_ptr, bool retry) { told.push_back(retry); };
  auto gate = ShellLaunchGate::create(deps);
  gate->start();
  // The waits add up: 0, then 5, 10, 20, 40, 60 and 60 s later give 5, 15, 35, 75, 135 and 195. A
  // timer due exactly at the end of the advance still fires.
  ex.advance(seconds(195));
  EXPECT_EQ(runsAt, (std::vector<seconds>{seconds(0), seconds(5), seconds(15), seconds(35),
                                          seconds(75), seconds(135), seconds(195)}));
  // The flag is false for the first attempt and true for each retry, seven reports for seven runs.
  EXPECT_EQ(told, (std::vector<bool>{false, true, true, true, true, true, true}));
  answer = nullptr;  // the service answers again
  // The next retry is due at 255 s, just inside this advance; it is the eighth run and succeeds.
  ex.advance(seconds(60));
  EXPECT_EQ(runsAt.size(), 8u);
  ex.advance(seconds(600));
  EXPECT_EQ(runsAt.size(), 8u);
  EXPECT_FALSE(ex.hasPendingTimer());

  // A refusal of the service's own is not asked again; a gone gate asks nothing more.
  for (bool dispose : {false, true}) {
    // The success above left hasUser true, which alone would stop the retries, so it is reset for
    // each new gate. The first gate has no timer left and adds no runs to the count.
    hasUser = false;
    runsAt.clear();
    // The disposed gate fails with a timeout and not with the 401, so the rule about refusals
    // cannot be what keeps it quiet.
    answer = dispose ? std::make_exception_ptr(business::ApiException("timeout", "x"))
                     : std::make_exception_ptr(business::ApiException("unauthorized", "x", 401));
    auto other = ShellLaunchGate::create(deps);
    other->start();
    // Disposed after the first run has been made, so one run is expected in both cases and only
    // the retry is in question.
    if (dispose) other->dispose();
    ex.advance(seconds(300));
    EXPECT_EQ(runsAt.size(), 1u);
    EXPECT_FALSE(ex.hasPendingTimer());
  }
}

}  // namespace
}  // namespace korvix::startup
