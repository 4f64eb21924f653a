// The session controller, the account repository and the expiry recovery against the stand-in
// service over real HTTPS on loopback, through the app's own sender while no tunnel is up: a
// guest start, registration and sign-in, a token the service expires and its recovery, and a
// sign-out back to a guest.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/async/qt/qt_executor.h"
#include "app/business/account/account_repository.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/errors/errors.h"
#include "app/business/expiry/auth_session_coordinator.h"
#include "app/business/expiry/fake_session_expiry.h"
#include "app/business/expiry/session_expiry_ui.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

namespace korvix::business {
namespace {

using async::Task;

using devservice::testing::apiCodeOf;
using devservice::testing::awaitOnQtLoop;

class SessionDevServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    devservice::testing::ensureCoreApplication("app_expiry_devservice_test");
  }

  void SetUp() override {
    ASSERT_EQ(service_.startError(), "");
    executor_ = std::make_unique<async::QtExecutor>();
    KorvixHttpClient::Dependencies d;
    d.onSessionUnauthorized = [this](SessionStamp s) {
      return coordinator_->onSessionUnauthorized(s);
    };
    api_ = std::make_unique<devservice::testing::ServiceClient>(
        *executor_, service_.service(), "kx-session-device", "test-pc", std::move(d));
    account_ = std::make_unique<AccountRepository>(api_->client, api_->store);
    session_ = std::make_unique<ShellSessionController>(ShellSessionController::Dependencies{
        *account_, api_->store, *api_->prefs, api_->writes, isGr_, KorvixApiEnv::prod});
    channel_ = std::make_unique<business::FakeEngineChannel>(*executor_);
    platform_ = std::make_shared<business::MethodChannelKorvixEngine>(channel_.get(), *executor_);
    connection_ = std::make_unique<testing::FakeSessionConnection>(
        business::KorvixEngine(platform_), api_->client);
    coordinator_ =
        std::make_unique<AuthSessionCoordinator>(api_->store, *session_, *connection_, flags_);
  }

  void TearDown() override {
    coordinator_.reset();
    connection_.reset();
    platform_.reset();
    session_.reset();
    account_.reset();
    api_.reset();
    executor_.reset();
  }

  const ShellSessionState& state() const { return session_->current(); }
  void settle() {
    if (auto done = coordinator_->recoveryDone()) awaitOnQtLoop(*done);
    awaitOnQtLoop(session_->persistIdle());
  }

  devservice::testing::StandInService service_{"korvix-session-devservice"};
  std::unique_ptr<async::QtExecutor> executor_;
  std::unique_ptr<devservice::testing::ServiceClient> api_;
  std::unique_ptr<AccountRepository> account_;
  async::StateCell<bool> isGr_{true};
  std::unique_ptr<ShellSessionController> session_;
  std::unique_ptr<business::FakeEngineChannel> channel_;
  std::shared_ptr<business::MethodChannelKorvixEngine> platform_;
  std::unique_ptr<testing::FakeSessionConnection> connection_;
  AuthSessionFlags flags_;
  std::unique_ptr<AuthSessionCoordinator> coordinator_;
};

TEST_F(SessionDevServiceTest, GuestSignInExpiryRecoveryAndSignOut) {
  ASSERT_TRUE(api_->sender.authorityTrusted());
  // A first start: a guest device session with the service's contact, flag and default node.
  awaitOnQtLoop(session_->bootstrapShell());
  awaitOnQtLoop(session_->persistIdle());
  ASSERT_TRUE(state().session);
  const std::string guest = state().session->token;
  EXPECT_EQ(guest.rfind("guest-", 0), 0u);
  EXPECT_FALSE(state().loggedIn);
  EXPECT_EQ(state().contact.email, "support@korvix.test");
  EXPECT_FALSE(isGr_.value());
  ASSERT_TRUE(state().selected);
  EXPECT_EQ(LastNodeStore(*api_->prefs, api_->writes, KorvixApiEnv::prod).read()->key,
            state().selected->key);

  // Registration, then sign-in with the password digest.
  EXPECT_EQ(apiCodeOf(session_->signUp("123456", "ann@korvix.test", "", "pa55word", "pa55word")),
            "ok");
  EXPECT_EQ(apiCodeOf(session_->signIn("ann@korvix.test", "wrong")), "api_1001");
  SignInPtr in = awaitOnQtLoop(session_->signIn("ann@korvix.test", "pa55word"));
  EXPECT_TRUE(state().loggedIn);
  EXPECT_EQ(state().session->email, "ann@korvix.test");
  EXPECT_EQ(awaitOnQtLoop(api_->store.read()), in->userInfo.token);
  EXPECT_TRUE(ShellSessionPrefs::readLoggedIn(*api_->prefs));

  // The service expires the user's token: the next request recovers, once, into a signed-out
  // state with the expiry marked; the dialog's button then brings a new guest.
  service_->expireToken(in->userInfo.token);
  EXPECT_EQ(apiCodeOf(session_->refreshUser()), "unauthorized");
  settle();
  EXPECT_TRUE(flags_.authSessionExpired.value());
  EXPECT_FALSE(flags_.authRecoveryBlocked.value());
  EXPECT_FALSE(state().session);
  EXPECT_EQ(awaitOnQtLoop(api_->store.read()), std::nullopt);
  awaitOnQtLoop(coordinator_->acknowledgeExpiredLogin());
  EXPECT_FALSE(flags_.authSessionExpired.value());
  ASSERT_TRUE(state().session);
  EXPECT_EQ(state().session->email, "");
  EXPECT_EQ(state().session->token, guest);  // the device's guest is still valid

  // A guest whose token expires is replaced by a new guest, without the expiry mark.
  service_->expireToken(guest);
  EXPECT_EQ(apiCodeOf(session_->refreshUser()), "unauthorized");
  settle();
  EXPECT_FALSE(flags_.authSessionExpired.value());
  ASSERT_TRUE(state().session);
  const std::string second = state().session->token;
  EXPECT_NE(second, guest);
  EXPECT_EQ(awaitOnQtLoop(api_->store.read()), second);

  // Sign in again and sign out back to a guest.
  awaitOnQtLoop(session_->signIn("ann@korvix.test", "pa55word"));
  awaitOnQtLoop(session_->signOutToGuest(api_->client.credentialGeneration()));
  EXPECT_FALSE(state().loggedIn);
  EXPECT_EQ(state().session->email, "");
  EXPECT_EQ(awaitOnQtLoop(api_->store.read()), state().session->token);
  EXPECT_FALSE(ShellSessionPrefs::readLoggedIn(*api_->prefs));

  // No request of the service's log carried a body or a digest.
  for (const auto& r : service_->requestLog()) {
    EXPECT_EQ(r.query.find(korvixPasswordDigest("pa55word")), std::string::npos);
  }
}

}  // namespace
}  // namespace korvix::business
