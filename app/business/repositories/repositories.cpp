/*
 * Turns calls on the service's endpoints into requests and their answers into typed models. A
 * method fills a RequestOptions with a query or a JSON body, adds the credential generation where
 * the request must belong to one identity, and passes it to the shared client with a parse
 * function for the answer's data. Data of the wrong shape makes the parse function throw an
 * ApiException, which the caller meets as a failed task. Checkouts pass one more check after
 * parsing.
 */
#include "app/business/repositories/repositories.h"

#include "app/business/errors/errors.h"

namespace korvix::business {
namespace {

// The parse function of a model read from the "data" object; anything else is "bad_data".
template <class M>
ParseFn<M> ObjectOf(std::string invalidMessage) {
  // The message is captured by value because the parse function is used after ObjectOf has
  // returned.
  return [invalidMessage](const JsonValue& data) {
    if (!data.is_object()) throw ApiException("bad_data", invalidMessage);
    return M::fromJson(data);
  };
}

// The same for endpoints whose data may be absent: none then.
template <class M>
ParseFn<std::optional<M>> OptionalObjectOf(std::string invalidMessage) {
  return [invalidMessage](const JsonValue& data) -> std::optional<M> {
    // Null is tested first, since it is no object either and would otherwise end as "bad_data".
    if (data.is_null()) return std::nullopt;
    if (!data.is_object()) throw ApiException("bad_data", invalidMessage);
    return M::fromJson(data);
  };
}

// The page size is fixed here, so page 3 gives page=3&pageSize=20; only fetchGroup lets its caller
// choose the size.
QueryMap PageQuery(int64_t page) { return {{"page", std::to_string(page)}, {"pageSize", "20"}}; }

// Ties a request to the credential generation the caller read earlier. When that is no longer the
// present one, the client fails the task with "stale_session" and sends nothing.
RequestOptions Bound(std::int64_t generation) {
  RequestOptions o;
  o.expectedCredentialGeneration = generation;
  return o;
}

// Both parameters are taken by value so that they live in the coroutine's frame across the
// co_await; references to the caller's temporaries would dangle there.
async::Task<PayCheckout> CheckedCheckout(async::Task<PayCheckout> request, std::string empty) {
  PayCheckout c = co_await request;
  // An object without these texts still parses, so they are checked here: a pay_url with an
  // order_no of "" fails with "empty_data" and the message in `empty`.
  if (c.payUrl.empty() || c.orderNo.empty()) throw ApiException("empty_data", empty);
  co_return c;
}

}  // namespace

async::Task<NodeGroupPage> NodeRepository::fetchGroup(int64_t page, int64_t pageSize,
                                                      Generation generation) {
  RequestOptions o;
  o.query = QueryMap{{"page", std::to_string(page)}, {"pageSize", std::to_string(pageSize)}};
  // Without a generation this stays nullopt and the request is bound to no identity.
  o.expectedCredentialGeneration = generation;
  return client_.getData<NodeGroupPage>("node/group", ObjectOf<NodeGroupPage>("node group invalid"),
                                        std::move(o));
}

async::Task<NodeConnectResult> NodeRepository::connect(std::string nodeKey) {
  RequestOptions o;
  json::Record body = json::Record::object();
  body["key"] = nodeKey;
  o.body = std::move(body);
  // Written out instead of using ObjectOf because an answer without a node address is useless to
  // the caller and gets a code of its own.
  ParseFn<NodeConnectResult> parse = [](const JsonValue& data) {
    if (!data.is_object()) throw ApiException("bad_data", "node connect invalid");
    NodeConnectResult r = NodeConnectResult::fromJson(data);
    // A null node_url reads as empty and fails here, while the number 12 reads as the text "12"
    // and passes.
    if (r.nodeUrl.empty()) throw ApiException("empty_node_url", "node_url missing");
    return r;
  };
  return client_.postData<NodeConnectResult>("node/connect", std::move(parse), std::move(o));
}

async::Task<void> NodeRepository::disconnect(std::string nodeKey, std::int64_t generation) {
  RequestOptions o = Bound(generation);
  json::Record body = json::Record::object();
  body["key"] = nodeKey;
  o.body = std::move(body);
  // Success is all the caller needs, so an answer without data must not count as a failure.
  o.requireData = false;
  co_await client_.postData("node/disconnect", std::move(o));
}

async::Task<OrderPayStatus> OrderRepository::checkPay(std::string orderNo,
                                                      std::int64_t generation) {
  RequestOptions o = Bound(generation);
  json::Record body = json::Record::object();
  // This endpoint names the order "order_no", while repay sends "order_code"; the two keys are not
  // interchangeable.
  body["order_no"] = orderNo;
  o.body = std::move(body);
  return client_.postData<OrderPayStatus>(
      "order/check_order_pay", ObjectOf<OrderPayStatus>("check pay invalid"), std::move(o));
}

async::Task<PaymentRecordPage> OrderRepository::fetchMine(int64_t page, std::int64_t generation) {
  RequestOptions o = Bound(generation);
  o.query = PageQuery(page);
  return client_.getData<PaymentRecordPage>(
      "order/my", ObjectOf<PaymentRecordPage>("orders invalid"), std::move(o));
}

async::Task<PayCheckout> OrderRepository::repay(std::string orderCode, std::int64_t generation) {
  RequestOptions o = Bound(generation);
  json::Record body = json::Record::object();
  body["order_code"] = orderCode;
  body["isQrcode"] = false;
  o.body = std::move(body);
  // The inner task parses the answer and the outer one checks it, so a wrong shape gives "repay
  // invalid" and missing texts give "repay empty".
  return CheckedCheckout(client_.postData<PayCheckout>(
                             "order/pay", ObjectOf<PayCheckout>("repay invalid"), std::move(o)),
                         "repay empty");
}

async::Task<std::vector<PlanOffer>> PlansRepository::fetchPlans(std::int64_t generation) {
  ParseFn<std::vector<PlanOffer>> parse = [](const JsonValue& data) {
    // The list is the data itself, not a "rows" member, so {"rows":[]} is refused while [] gives
    // an empty list.
    if (!data.is_array()) throw ApiException("bad_data", "plans invalid");
    std::vector<PlanOffer> plans;
    for (const JsonValue& item : data.items()) {
      // Elements that are not objects are skipped and do not fail the whole list: [{...},7] gives
      // one plan.
      if (item.is_object()) plans.push_back(PlanOffer::fromJson(item));
    }
    return plans;
  };
  return client_.getData<std::vector<PlanOffer>>("plans", std::move(parse), Bound(generation));
}

async::Task<PayCheckout> PlansRepository::pay(std::string planKey, std::string payWayKey,
                                              std::optional<std::string> couponCode,
                                              std::int64_t generation) {
  RequestOptions o = Bound(generation);
  json::Record body = json::Record::object();
  body["planKey"] = planKey;
  body["payWayKey"] = payWayKey;
  body["isQrcode"] = false;
  // An empty coupon counts as none, and the key is then left out of the body altogether. "OFF"
  // adds "couponCode":"OFF" as the last member.
  if (couponCode && !couponCode->empty()) body["couponCode"] = *couponCode;
  o.body = std::move(body);
  return CheckedCheckout(client_.postData<PayCheckout>(
                             "plans/pay", ObjectOf<PayCheckout>("pay invalid"), std::move(o)),
                         "pay empty");
}

async::Task<CouponPrice> PlansRepository::verifyCoupon(std::string planKey, std::string payWayKey,
                                                       std::string couponCode,
                                                       std::int64_t generation) {
  RequestOptions o = Bound(generation);
  json::Record body = json::Record::object();
  body["planKey"] = planKey;
  body["payWayKey"] = payWayKey;
  // Sent as given, even when empty, unlike in pay, because the coupon is the subject of this
  // request.
  body["couponCode"] = couponCode;
  o.body = std::move(body);
  return client_.postData<CouponPrice>("plans/verify_coupon_code",
                                       ObjectOf<CouponPrice>("coupon invalid"), std::move(o));
}

async::Task<DeviceBindPage> DeviceRepository::fetchBinds(int64_t page) {
  RequestOptions o;
  o.query = PageQuery(page);
  return client_.getData<DeviceBindPage>(
      "device/binds", ObjectOf<DeviceBindPage>("device binds invalid"), std::move(o));
}

// Takes the row id that fetchBinds returned, not the device's imei. The generation keeps a removal
// chosen under one identity from being sent under another.
async::Task<void> DeviceRepository::remove(std::int64_t deviceRowId, std::int64_t generation) {
  RequestOptions o = Bound(generation);
  json::Record body = json::Record::object();
  // The id goes out as text: 15 becomes "15".
  body["device_id"] = std::to_string(deviceRowId);
  o.body = std::move(body);
  o.requireData = false;
  co_await client_.postData("device/remove", std::move(o));
}

async::Task<InvitationPage> InvitationRepository::fetch(int64_t page) {
  RequestOptions o;
  o.query = PageQuery(page);
  return client_.getData<InvitationPage>("user/invites",
                                         ObjectOf<InvitationPage>("invites invalid"), std::move(o));
}

async::Task<NotifyPage> NotifyRepository::fetchList(int64_t page) {
  RequestOptions o;
  o.query = PageQuery(page);
  return client_.getData<NotifyPage>("notify", ObjectOf<NotifyPage>("notify list invalid"),
                                     std::move(o));
}

// Null data has no meaning for a single notice, so ObjectOf refuses it, in contrast to fetchPop.
async::Task<NotifyItem> NotifyRepository::fetchDetail(std::int64_t notifyId) {
  RequestOptions o;
  o.query = QueryMap{{"id", std::to_string(notifyId)}};
  return client_.getData<NotifyItem>("notify/detail", ObjectOf<NotifyItem>("notify detail invalid"),
                                     std::move(o));
}

// Needs both halves: requireData lets an answer without data through, and OptionalObjectOf turns
// it into nullopt. A value is no proof of something to show, since an object with an empty title
// is returned as well; ask isPresent().
async::Task<std::optional<NotifyPop>> NotifyRepository::fetchPop() {
  RequestOptions o;
  o.requireData = false;
  return client_.getData<std::optional<NotifyPop>>(
      "notify/pop_info", OptionalObjectOf<NotifyPop>("notify pop invalid"), std::move(o));
}

async::Task<std::optional<AppUpgradeInfo>> SystemRepository::fetchUpgrade() {
  RequestOptions o;
  // As in fetchPop, no data is a regular answer here and gives nullopt.
  o.requireData = false;
  return client_.getData<std::optional<AppUpgradeInfo>>(
      "system/upgrade", OptionalObjectOf<AppUpgradeInfo>("upgrade invalid"), std::move(o));
}

async::Task<void> SystemRepository::submitFeedback(std::string title, std::string desc,
                                                   std::string code, std::string captchaKey) {
  RequestOptions o;
  json::Record body = json::Record::object();
  body["title"] = title;
  body["desc"] = desc;
  body["code"] = code;
  body["captcha_key"] = captchaKey;
  o.body = std::move(body);
  o.requireData = false;
  co_await client_.postData("system/feedback", std::move(o));
}

async::Task<CaptchaChallenge> SystemRepository::fetchCaptcha() {
  RequestOptions o;
  o.query = QueryMap{{"width", "120"}, {"height", "30"}};
  ParseFn<CaptchaChallenge> parse = [](const JsonValue& data) {
    if (!data.is_object()) throw ApiException("bad_data", "captcha invalid");
    CaptchaChallenge c = CaptchaChallenge::fromJson(data);
    // Only the key is checked; a challenge with an empty image is still returned.
    if (c.key.empty()) throw ApiException("empty_data", "captcha empty");
    return c;
  };
  return client_.getData<CaptchaChallenge>("system/captcha", std::move(parse), std::move(o));
}

async::Task<std::shared_ptr<const UserSession>> SystemRepository::signal(std::string nodeKey) {
  RequestOptions o;
  json::Record body = json::Record::object();
  body["node_key"] = nodeKey;
  body["networkType"] = "wifi";  // always, whatever the network-type header says
  o.body = std::move(body);
  ParseFn<std::shared_ptr<const UserSession>> parse = [](const JsonValue& data) {
    if (!data.is_object()) throw ApiException("bad_data", "signal invalid");
    const JsonValue* info = data.Get("user_info");
    // The user record sits one level down in the data. A missing member and one that is not an
    // object fail alike, before fromUserInfoJson sees them.
    if (!info || !info->is_object()) throw ApiException("bad_data", "signal user_info missing");
    return std::make_shared<const UserSession>(UserSession::fromUserInfoJson(*info));
  };
  // Parsed as a shared user so the client stamps it for the session it came from.
  return client_.postData<std::shared_ptr<const UserSession>>("system/signal", std::move(parse),
                                                              std::move(o));
}

}  // namespace korvix::business
