/*
 * Runs the repositories against a real client over a fake sender, so that requests and parsing are
 * tested together. A test sets the next answer, runs a task to its end on the virtual executor,
 * then compares the model, the "code/message" text or the recorded request. Requests are looked up
 * by index, so adding a call in the middle of a test shifts the later numbers.
 */
#include "app/business/repositories/repositories.h"

#include <gtest/gtest.h>

#include "app/business/repositories/test_client.h"

namespace korvix::business {
namespace {

using testing::ClientRig;

// The script stays in place until it is replaced, so several calls may get the same answer. It
// holds its own copy of `data`.
void Answer(ClientRig& r, std::string data) {
  r.fake.script = [data](const ApiHttpRequest&) { return FakeRequestSender::ok(data); };
}

TEST(Repositories, NodeGroupAndConnect) {
  ClientRig r;
  NodeRepository nodes(*r.client);
  // The total comes as text and must read as 37, and the row 5 must be dropped.
  Answer(r, R"({"total":"37","rows":[{"key":"hk","title":"HK"},5]})");
  NodeGroupPage page = async::runToCompletion(r.ex, nodes.fetchGroup(2, 20));
  EXPECT_EQ(page.total, 37);
  // The answer names no current page, so the model reports 1 although page 2 was asked for.
  EXPECT_EQ(page.currentPage, 1);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].key, "hk");
  // Index 0 is the first repository call, since signing in the rig sends no request.
  EXPECT_NE(r.fake.requests()[0].uri.find("node/group?page=2&pageSize=20"), std::string::npos);

  Answer(r, R"({"node_url":null})");
  EXPECT_EQ(r.outcome(nodes.connect("hk")), "empty_node_url/node_url missing");
  EXPECT_EQ(r.body(1), R"({"key":"hk"})");
  Answer(r, R"([1])");
  EXPECT_EQ(r.outcome(nodes.connect("hk")), "bad_data/node connect invalid");
  Answer(r, R"({"node_url":12})");
  EXPECT_EQ(async::runToCompletion(r.ex, nodes.connect("hk")).nodeUrl, "12");
}

TEST(Repositories, PlansAndPay) {
  ClientRig r;
  PlansRepository plans(*r.client);
  const int64_t g = r.client->credentialGeneration();
  Answer(r, R"({"rows":[]})");
  EXPECT_EQ(r.outcome(plans.fetchPlans(g)), "bad_data/plans invalid");
  Answer(r, R"([{"key":"p","pay_way":[{"key":1},{"key":2},"x"]},7])");
  auto list = async::runToCompletion(r.ex, plans.fetchPlans(g));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].payWays.size(), 2u);

  Answer(r, R"({"pay_url":"https://pay","order_no":"n1"})");
  async::runToCompletion(r.ex, plans.pay("p", "2", std::string(""), g));
  // The two fetchPlans calls took indexes 0 and 1. The comparison is of whole texts, so the order
  // in which pay fills the body matters as well.
  EXPECT_EQ(r.body(2), R"({"planKey":"p","payWayKey":"2","isQrcode":false})");
  async::runToCompletion(r.ex, plans.pay("p", "2", std::string("OFF"), g));
  EXPECT_EQ(r.body(3), R"({"planKey":"p","payWayKey":"2","isQrcode":false,"couponCode":"OFF"})");
  Answer(r, R"({"pay_url":"https://pay","order_no":""})");
  EXPECT_EQ(r.outcome(plans.pay("p", "2", std::nullopt, g)), "empty_data/pay empty");
}

TEST(Repositories, OptionalDataCaptchaSignalAndBinding) {
  ClientRig r;
  NotifyRepository notify(*r.client);
  SystemRepository system(*r.client);
  OrderRepository orders(*r.client);
  DeviceRepository devices(*r.client);
  // Scripted by hand because the answer must have no "data" member at all.
  r.fake.script = [](const ApiHttpRequest&) {
    return FakeRequestSender::answer(200, R"({"code":200,"message":"ok"})");
  };
  EXPECT_EQ(async::runToCompletion(r.ex, notify.fetchPop()), std::nullopt);
  Answer(r, R"({"title":"","desc":"d"})");
  auto pop = async::runToCompletion(r.ex, notify.fetchPop());
  ASSERT_TRUE(pop.has_value());
  // An empty title gives a value that is present as an optional but reports nothing to show.
  EXPECT_FALSE(pop->isPresent());
  Answer(r, R"({"image":"i","key":""})");
  EXPECT_EQ(r.outcome(system.fetchCaptcha()), "empty_data/captcha empty");
  Answer(r, R"({"other":1})");
  EXPECT_EQ(r.outcome(system.signal("hk")), "bad_data/signal user_info missing");
  Answer(r, R"({"user_info":{"allow_connect":1,"is_vip":0}})");
  auto user = async::runToCompletion(r.ex, system.signal("hk"));
  EXPECT_EQ(user->allowConnect, 1);
  EXPECT_EQ(r.body(r.fake.requests().size() - 1), R"({"node_key":"hk","networkType":"wifi"})");

  Answer(r, R"({"rows":[{"id":"15","imei":"x"}]})");
  auto binds = async::runToCompletion(r.ex, devices.fetchBinds(1));
  ASSERT_EQ(binds.rows.size(), 1u);
  EXPECT_EQ(binds.rows[0].id, 15);
  const int64_t g = r.client->credentialGeneration();
  async::runToCompletion(r.ex, devices.remove(binds.rows[0].id, g));
  EXPECT_EQ(r.body(r.fake.requests().size() - 1), R"({"device_id":"15"})");

  // Bound to a generation other than the present one: refused before anything is sent.
  size_t sent = r.fake.requests().size();
  // Finding the code at position 0 tests only the start of the outcome and leaves the message
  // open.
  EXPECT_EQ(r.outcome(orders.checkPay("n1", g + 1)).rfind("stale_session", 0), 0u);
  EXPECT_EQ(r.fake.requests().size(), sent);
}

}  // namespace
}  // namespace korvix::business
