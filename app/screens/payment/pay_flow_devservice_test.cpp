// The pay flow, the order pay poller and the payment recovery against the stand-in service over
// real HTTPS on loopback, through the app's own sender while no tunnel is up: a signed-in user
// orders a plan, pays while the page is open (the service's "pay" knob) and is told that the
// benefits are updating; a second order closed with "I have paid" before paying is handed to the
// recovery as unconfirmed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/async/combinators.h"
#include "app/async/qt/qt_executor.h"
#include "app/business/account/account_repository.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/repositories/repositories.h"
#include "app/business/session/prefs_token_store.h"
#include "app/screens/payment/pay_flow.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using Action = std::optional<DesktopPayCloseAction>;

using devservice::testing::apiCodeOf;
using devservice::testing::awaitOnQtLoop;

class PayFlowDevServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    devservice::testing::ensureCoreApplication("screens_payment_devservice_test");
  }

  void SetUp() override {
    ASSERT_EQ(service_.startError(), "");
    executor_ = std::make_unique<async::QtExecutor>();
    business::KorvixHttpClient::Dependencies d;
    d.onSessionUnauthorized = [](business::SessionStamp) { return async::Task<void>::completed(); };
    api_ = std::make_unique<devservice::testing::ServiceClient>(
        *executor_, service_.service(), "kx-pay-device", "test-pc", std::move(d));
    account_ = std::make_unique<business::AccountRepository>(api_->client, api_->store);
    session_ = std::make_unique<business::ShellSessionController>(
        business::ShellSessionController::Dependencies{*account_, api_->store, *api_->prefs,
                                                       api_->writes, isGr_,
                                                       business::KorvixApiEnv::prod});
    orders_ = std::make_unique<business::OrderRepository>(api_->client);
    plans_ = std::make_unique<business::PlansRepository>(api_->client);
    provider_ = std::make_unique<PaymentRecoveryProvider>(
        PaymentRecoveryProvider::Deps{*executor_, tx(), *session_, *account_, notices_});
  }

  void TearDown() override {
    provider_.reset();
    plans_.reset();
    orders_.reset();
    session_.reset();
    account_.reset();
    api_.reset();
    executor_.reset();
  }

  business::SessionTransactions& tx() { return business::SessionTransactions::of(api_->store); }

  // The service's "pay" knob: the order counts as paid from now on.
  async::Task<business::ApiHttpResponse> markPaid(const std::string& orderNo) {
    business::ApiHttpRequest r;
    r.method = "POST";
    r.uri = "https://127.0.0.1:" + std::to_string(service_->port()) + "/admin/pay";
    json::Record body = json::Record::object();
    body["order_no"] = orderNo;
    r.body = std::move(body);
    return api_->sender.sender(api_->label)(std::move(r));
  }

  // The page: pays at the service when asked, comes back to the window (a nudge), and closes
  // once the poller saw the payment, or at once with `answer`.
  static async::Task<Action> page(PayFlowDevServiceTest* self, std::string orderNo, bool pay,
                                  Action answer, PayPagePoller* poller) {
    if (pay) {
      async::Task<business::ApiHttpResponse> paid = self->markPaid(orderNo);
      const business::ApiHttpResponse r = co_await paid;
      EXPECT_EQ(r.statusCode, 200);
      poller->nudge();
      for (int i = 0; i < 200 && !poller->paid(); ++i) {
        async::Task<void> wait = async::sleep(50ms);
        co_await wait;
      }
    }
    co_return answer;
  }

  async::Task<PayAwaitOutcome> pay(const business::PayCheckout& checkout, bool payOnPage,
                                   Action answer) {
    PayFlowDeps d{OrderPayAccess{*orders_, tx(), *executor_}, provider_->controller(), active_};
    d.sessionUser = [this] { return session_->current().session; };
    d.callerMounted = [] { return true; };
    const std::string orderNo = checkout.orderNo;
    d.showPayPage = [this, orderNo, payOnPage, answer](std::string, PayPagePoller& poller) {
      return page(this, orderNo, payOnPage, answer, &poller);
    };
    return presentPayAndAwait(d, tx().credentialGeneration(), checkout.orderNo, checkout.payUrl);
  }

  business::PayCheckout order() {
    std::vector<business::PlanOffer> offers =
        awaitOnQtLoop(plans_->fetchPlans(tx().credentialGeneration()));
    EXPECT_FALSE(offers.empty());
    EXPECT_FALSE(offers.front().payWays.empty());
    return awaitOnQtLoop(plans_->pay(offers.front().key,
                                     std::to_string(offers.front().payWays[0].key), std::nullopt,
                                     tx().credentialGeneration()));
  }

  devservice::testing::StandInService service_{"korvix-pay-devservice"};
  std::unique_ptr<async::QtExecutor> executor_;
  std::unique_ptr<devservice::testing::ServiceClient> api_;
  std::unique_ptr<business::AccountRepository> account_;
  async::StateCell<bool> isGr_{true};
  std::unique_ptr<business::ShellSessionController> session_;
  std::unique_ptr<business::OrderRepository> orders_;
  std::unique_ptr<business::PlansRepository> plans_;
  PaymentNoticeQueue notices_;
  ActiveOrderPayPoll active_;
  std::unique_ptr<PaymentRecoveryProvider> provider_;
};

TEST_F(PayFlowDevServiceTest, PaidOnThePageAndUnconfirmedAfterIHavePaid) {
  ASSERT_TRUE(api_->sender.authorityTrusted());
  awaitOnQtLoop(session_->bootstrapShell());
  ASSERT_EQ(apiCodeOf(session_->signUp("123456", "pay@korvix.test", "", "pa55word", "pa55word")),
            "ok");
  awaitOnQtLoop(session_->signIn("pay@korvix.test", "pa55word"));
  ASSERT_TRUE(session_->current().loggedIn);
  const std::int64_t generation = tx().credentialGeneration();

  const business::PayCheckout first = order();
  ASSERT_FALSE(first.orderNo.empty());
  EXPECT_EQ(awaitOnQtLoop(pay(first, true, std::nullopt)), PayAwaitOutcome::paid);
  EXPECT_EQ(active_.value(), nullptr);
  // The refresh phase asks for the user at once; the stand-in grants no membership, so the
  // user hears that the benefits are updating.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (notices_.value().empty() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  ASSERT_EQ(notices_.value().size(), 1u);
  EXPECT_EQ(notices_.value()[0],
            (PaymentNotice{first.orderNo, generation, PaymentNoticeKind::updating}));

  const business::PayCheckout second = order();
  EXPECT_EQ(awaitOnQtLoop(pay(second, false, DesktopPayCloseAction::iHavePaid)),
            PayAwaitOutcome::unpaidDismissed);
  EXPECT_EQ(notices_.value().back(),
            (PaymentNotice{second.orderNo, generation, PaymentNoticeKind::unconfirmed}));
  EXPECT_TRUE(provider_->controller().watching(second.orderNo, generation));

  // Signing out ends the watches and empties the queue.
  awaitOnQtLoop(session_->signOutToGuest(generation));
  EXPECT_TRUE(notices_.value().empty());
  EXPECT_EQ(provider_->controller().jobCount(), 0u);
}

}  // namespace
}  // namespace korvix::screens
