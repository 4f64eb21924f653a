/*
 * Checks what the AppProviders container does with the parts a Rig hands it: the links it opens,
 * the HTTP client it configures, the preference keys it uses, the connection callbacks it gives
 * out and the reasons its connection controller refuses. A test sets up its Rig first and then
 * calls make(), which feeds the preference file and the first session state into the container.
 * Fakes stand in for the network, the browser and the engine channel. Tasks advance when
 * runToCompletion drives the Rig's virtual executor.
 */
#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/root/providers/app_providers.h"

namespace korvix::providers {
namespace {

using business::FakePreferenceFile;
using business::FakePreferenceStore;
using business::FakeRequestSender;

// Completes at once, so a request that waits on the coordinator can finish, and leaves nothing
// behind but the count.
class CountingCoordinator final : public AuthSessionCoordinator {
 public:
  explicit CountingCoordinator(int& calls) : calls_(calls) {}
  async::Task<void> onSessionUnauthorized(business::SessionStamp) override {
    ++calls_;
    return async::Task<void>::completed();
  }
  bool handlingUnauthorized() const override { return false; }
  bool sessionExpired() const override { return expired; }
  bool recoveryBlocked() const override { return false; }
  bool expired = false;

 private:
  // Refers to the Rig's counter, so a test reads the count without reaching into the coordinator,
  // which the container owns.
  int& calls_;
};

// The platform functions capture this Rig by pointer, so it must stay in place and outlive the
// container. The tests declare it before the container, which is therefore destroyed first. Within
// the Rig, the executor comes before the channel that is built from it.
struct Rig {
  async::VirtualExecutor ex;
  FakePreferenceFile file;
  FakeRequestSender service;
  std::vector<std::string> opened;
  int coordinatorsMade = 0;
  int unauthorized = 0;
  CountingCoordinator* coordinator = nullptr;
  startup::FirstSessionState first;
  bool realCoordinator = false;
  business::FakeEngineChannel channel{ex};

  std::unique_ptr<AppProviders> make(business::KorvixApiEnv env = business::KorvixApiEnv::prod) {
    // Opened over the Rig's file, so values a test puts there before make() are what the container
    // finds stored.
    auto store = FakePreferenceStore::open(file).value();
    startup::StartOverrides o{{std::shared_ptr<business::PreferenceStore>(std::move(store)),
                               std::make_shared<business::MaintenanceWrites>()},
                              "kx-9",
                              {"3.0.3", "PC"},
                              first};
    ProviderPlatform platform{ex};
    platform.environment = env;
    platform.baseUrl = "https://api.test/v1/";
    platform.systemLocales = {{"en", "", "US"}};
    // Answers true whatever the address is, so a false from launchExternalUrl is the container's
    // own refusal.
    platform.openExternal = [this](std::string uri) {
      opened.push_back(uri);
      return async::Task<bool>::fromValue(true);
    };
    platform.networkType = [] { return async::Task<std::string>::fromValue("wifi"); };
    // The label is ignored: each sender comes from the one fake service, which keeps the requests
    // and scripted answers in one place.
    platform.requestSender = [this](std::shared_ptr<business::ApiTransportLabel>) {
      return service.sender();
    };
    platform.engine = std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex);
    ProviderSeams seams;
    // With the seams left empty the container builds its own coordinator; the Rig's pointer then
    // stays null and coordinatorsMade stays 0.
    if (realCoordinator) {
      return std::make_unique<AppProviders>(std::move(platform), std::move(o), std::move(seams));
    }
    seams.coordinator = [this](AppProviders&) {
      ++coordinatorsMade;
      auto c = std::make_unique<CountingCoordinator>(unauthorized);
      // Taken before ownership passes to the container, so the pointer is good only as long as the
      // container keeps the coordinator.
      coordinator = c.get();
      return c;
    };
    return std::make_unique<AppProviders>(std::move(platform), std::move(o), std::move(seams));
  }
};

TEST(Providers, LaunchExternalUrlOpensOnlyHttpAndHttps) {
  Rig rig;
  auto p = rig.make();
  struct Case {
    const char* text;
    bool opens;
  };
  for (const Case& c :
       {Case{"  https://korvix.test/pay?o=1  ", true}, Case{"http://a.test", true},
        Case{"mailto:a@b.c", false}, Case{"ftp://a.test/f", false}, Case{"not a uri", false},
        Case{"", false}, Case{"https://", false}, Case{"javascript:alert(1)", false}}) {
    EXPECT_EQ(async::runToCompletion(rig.ex, p->launchExternalUrl(c.text)), c.opens) << c.text;
  }
  // The exact list shows that the address is trimmed before it is handed on and that the six
  // refused texts never reach the opener.
  EXPECT_EQ(rig.opened, (std::vector<std::string>{"https://korvix.test/pay?o=1", "http://a.test"}));
}

TEST(Providers, ClientFollowsTheLocaleAndHandsUnauthorizedAnswersToTheCoordinator) {
  Rig rig;
  rig.service.script = [](const business::ApiHttpRequest& r) {
    if (r.uri.find("user/info") != std::string::npos) {
      return FakeRequestSender::answer(401, "{}");
    }
    return FakeRequestSender::ok("{}");
  };
  auto p = rig.make();
  business::KorvixHttpClient& client = p->korvixHttp();
  EXPECT_EQ(client.config().deviceName, "PC");
  EXPECT_EQ(client.config().imei, "kx-9");
  EXPECT_EQ(rig.coordinatorsMade, 1);

  // The client was taken before this change, so the zh-cn header below shows that it follows the
  // locale while it lives.
  async::runToCompletion(rig.ex, p->localeController().changeLocale(l10n::AppLocale::zhCn));
  async::runToCompletion(
      rig.ex, business::SessionTransactions::of(p->tokenStore())
                  .commit(p->tokenStore(),
                          business::SessionTransactions::of(p->tokenStore()).capture(), "tok"));
  async::runToCompletion(rig.ex, client.getData("node/group"));
  // The same address as before: neither the new locale nor the new token replaced the client, so
  // references to it stay good.
  EXPECT_EQ(&p->korvixHttp(), &client);
  EXPECT_EQ(rig.service.header(0, "content-language"), "zh-cn");
  EXPECT_EQ(rig.unauthorized, 0);

  // A 401 has two effects: the caller gets an ApiException, and the coordinator is told once,
  // taking the count from 0 to 1.
  EXPECT_THROW(async::runToCompletion(rig.ex, client.getData("user/info")), business::ApiException);
  EXPECT_EQ(rig.coordinatorsMade, 1);
  EXPECT_EQ(rig.unauthorized, 1);
}

TEST(Providers, ComplianceFlagKeyIsScopedPerEnvironment) {
  // Dev puts "korvix.env.dev." before the name while prod uses the bare name, so a flag written
  // under one is not read under the other.
  for (auto [env, key] :
       {std::pair{business::KorvixApiEnv(business::KorvixApiEnv::dev),
                  "korvix.env.dev.device_is_gr"},
        std::pair{business::KorvixApiEnv(business::KorvixApiEnv::prod), "device_is_gr"}}) {
    Rig rig;
    auto p = rig.make(env);
    EXPECT_FALSE(p->isGr().value());
    EXPECT_TRUE(p->isGrStore().write(true));
    EXPECT_EQ(p->sharedPreferences().getBool(key), true);
    async::runToCompletion(rig.ex, p->localeController().changeLocale(l10n::AppLocale::zhCn));
    EXPECT_EQ(p->sharedPreferences().getString("locale"), "zhCn");  // shared by environments
  }
}

TEST(Providers, ConnectionCallbacksReadTheCurrentValues) {
  Rig rig;
  business::UserSession user;
  user.uid = "u";
  user.allowConnect = 1;
  rig.first.session = user;
  business::NodeSummary vip;
  vip.key = "vip";
  vip.title = "VIP node";
  vip.type = 1;
  rig.first.selected = vip;
  rig.first.bootstrapped = true;
  // Gives "old" a title that only the stored summary knows; "vip" comes from the selected node,
  // and a key found in neither yields no title.
  rig.file.values["last_node_summary"] = std::string(R"({"key":"old","title":"Old"})");
  auto p = rig.make();
  ConnectionCallbacks c = p->connectionCallbacks();
  EXPECT_EQ(c.nodeTitle("vip"), "VIP node");
  EXPECT_EQ(c.nodeTitle("old"), "Old");
  EXPECT_EQ(c.nodeTitle("none"), std::nullopt);
  EXPECT_EQ(c.readDeviceId(), "kx-9");
  EXPECT_EQ(c.readAppVersion(), "3.0.3");
}

// The container's own controllers: the connection controller reads the session controller's
// state and the expiry flags before it touches the engine.
TEST(Providers, ConnectionControllerRefusesFromTheRealSessionAndExpiryState) {
  struct Case {
    const char* name;
    bool session;
    bool vip;
    bool expired;
    const char* node;
    const char* code;
  };
  // Each row leaves one reason to refuse. The last has a session and a VIP user, so neither of the
  // earlier reasons applies and the flag alone must produce session_expired.
  for (const Case& c : {Case{"no session", false, false, false, "vip", "session_expired"},
                        Case{"VIP node, plain user", true, false, false, "vip", "vip_node"},
                        Case{"expired flag", true, true, true, "vip", "session_expired"}}) {
    Rig rig;
    rig.realCoordinator = true;
    business::NodeSummary vip;
    vip.key = "vip";
    vip.title = "VIP node";
    vip.type = 1;
    rig.first.selected = vip;
    rig.first.bootstrapped = true;
    if (c.session) {
      business::UserSession user;
      user.token = "t";
      user.allowConnect = 1;
      user.isVip = c.vip ? 1 : 0;
      rig.first.session = user;
    }
    auto p = rig.make();
    EXPECT_EQ(p->shellSession().state().selected->key, "vip") << c.name;
    // Set after the container is built, so the refusal depends on the flag's value at the time of
    // connect().
    p->authFlags().authSessionExpired.set(c.expired);
    async::runToCompletion(rig.ex, p->connectionController().connect(c.node));
    EXPECT_EQ(p->connectionController().record().errorCode.value_or(""), c.code) << c.name;
    // Fails only if the coordinator reports an expiry that the flag was not given; when the row
    // sets the flag, either answer passes.
    EXPECT_FALSE(p->authSessionCoordinator().sessionExpired() && !c.expired) << c.name;
    EXPECT_NE(p->authSessionCoordinator().real(), nullptr) << c.name;
    // Together with the next check, shows that the refusal came before any request or engine call.
    EXPECT_TRUE(rig.service.requests().empty()) << c.name;
    EXPECT_TRUE(rig.channel.calls().empty()) << c.name;
  }
}

}  // namespace
}  // namespace korvix::providers
