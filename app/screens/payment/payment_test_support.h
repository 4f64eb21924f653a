// A signed-in session over the scripted service, with the order repository and the order check
// under the test's control, in virtual time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/business/repositories/repositories.h"
#include "app/screens/payment/order_pay_poller.h"
#include "app/business/shell_session/shell_session_test_fixture.h"

namespace korvix::screens::testing {

using namespace std::chrono_literals;
using business::testing::Reply;

struct PayRig : business::testing::SessionFixture {
  business::OrderRepository orders{*client};
  // The order check's answer: its pay_status (none: a body without one), a failure, a delay.
  std::optional<int> payStatus = 1;
  bool checkFails = false;
  std::optional<async::Executor::Duration> checkDelay;
  // The user record of user/info: membership flag and end time.
  int vip = 0;
  std::string vipEnd;

  PayRig() {
    service.overrides["order/check_order_pay"] = [this](const business::ApiHttpRequest&) {
      Reply r = checkFails ? business::FakeRequestSender::answer(502, "")
                           : business::FakeRequestSender::ok(
                                 payStatus ? R"({"pay_status":)" + std::to_string(*payStatus) + "}"
                                           : std::string("{}"));
      r.delay = checkDelay;
      return r;
    };
    service.overrides["user/info"] = [this](const business::ApiHttpRequest&) {
      return business::FakeRequestSender::ok(R"({"uid":"u-1","email":"a@example.test","token":"",)"
                                             R"("allow_connect":1,"is_vip":)" +
                                             std::to_string(vip) + R"(,"vip_end_time":")" + vipEnd +
                                             R"("})");
    };
    run(session->signIn("a@example.test", "pw"));
  }

  OrderPayAccess access() { return OrderPayAccess{orders, tx(), ex}; }
  std::int64_t gen() { return tx().credentialGeneration(); }
  std::size_t checks() const { return count("order/check_order_pay"); }
  std::shared_ptr<OrderPayPollController> poller() {
    return OrderPayPollController::create(access());
  }
  void signOut() { run(session->signOutToGuest(gen())); }
  template <class T>
  bool finished(const async::Task<T>& t) {
    ex.runUntilIdle();
    return t.done();
  }
};

}  // namespace korvix::screens::testing
