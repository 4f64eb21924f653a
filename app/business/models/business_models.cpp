/*
 * Turns the JSON of the business endpoints into model structs. Each model has a constant table
 * that ties JSON keys to its members, and its fromJson passes that table to the one shared reader,
 * readModel. A change in an answer's fields is therefore made in the struct and its table, while
 * the fromJson functions at the end stay as they are. Nested lists are the exception that needs a
 * row with its own function.
 */
#include "app/business/models/business_models.h"

#include <array>

namespace korvix::business {

namespace {

// M and N are deduced from the table, and the result has the table's model type. Handing a
// fromJson the table of another model therefore fails to compile instead of filling the wrong
// struct.
template <class M, std::size_t N>
M readModel(const JsonValue& object, const std::array<FieldSpec<M>, N>& fields) {
  M model;
  readFields<M>(model, object, fields);
  return model;
}

template <class M>
using F = FieldSpec<M>;

// Read as plain text, so a missing URL arrives as an empty string; NodeSummary, in contrast, keeps
// its URL optional.
const std::array<F<NodeConnectResult>, 1> kNodeConnect{{
    {"node_url", F<NodeConnectResult>::Text{&NodeConnectResult::nodeUrl}},
}};

// A missing status stays 0, which differs from the paid value 2, so an incomplete answer does not
// read as a paid order.
const std::array<F<OrderPayStatus>, 1> kOrderPayStatus{{
    {"pay_status", F<OrderPayStatus>::Int{&OrderPayStatus::payStatus}},
}};

const std::array<F<PayCheckout>, 2> kPayCheckout{{
    {"pay_url", F<PayCheckout>::Text{&PayCheckout::payUrl}},
    {"order_no", F<PayCheckout>::Text{&PayCheckout::orderNo}},
}};

// The amount stays the text the service sent; no number is parsed, so nothing is rounded or
// reformatted here.
const std::array<F<PaymentRecord>, 6> kPaymentRecord{{
    {"status", F<PaymentRecord>::Int{&PaymentRecord::status}},
    {"order_code", F<PaymentRecord>::Text{&PaymentRecord::orderCode}},
    {"amount", F<PaymentRecord>::Text{&PaymentRecord::amount}},
    {"status_msg", F<PaymentRecord>::Text{&PaymentRecord::statusMsg}},
    {"time", F<PaymentRecord>::Text{&PaymentRecord::time}},
    {"pay_way", F<PaymentRecord>::Text{&PaymentRecord::payWay}},
}};

// The key is an integer here but text in PlanOffer, so the two keys are not interchangeable.
const std::array<F<PayWay>, 3> kPayWay{{
    {"key", F<PayWay>::Int{&PayWay::key}},
    {"title", F<PayWay>::Text{&PayWay::title}},
    {"icon", F<PayWay>::Text{&PayWay::icon}},
}};

// The pay_way row supplies a function because its value is a list of PayWay rows. The function
// receives the whole plan object and looks the key up itself, and the leading plus turns the
// lambda into a plain function pointer, which means it cannot capture anything.
const std::array<F<PlanOffer>, 8> kPlanOffer{{
    {"key", F<PlanOffer>::Text{&PlanOffer::key}},
    {"title", F<PlanOffer>::Text{&PlanOffer::title}},
    {"price_str", F<PlanOffer>::Text{&PlanOffer::priceStr}},
    {"price_formate", F<PlanOffer>::Text{&PlanOffer::priceFormate}},
    {"pay_way",
     +[](PlanOffer& m, const JsonValue& o) { m.payWays = readRows<PayWay>(o, "pay_way"); }},
    {"sale_tip_top", F<PlanOffer>::Text{&PlanOffer::saleTipTop}},
    {"sale_tip_bottom", F<PlanOffer>::Text{&PlanOffer::saleTipBottom}},
    {"desc", F<PlanOffer>::Text{&PlanOffer::desc}},
}};

// This key is in camel case, unlike the others in these tables; it has to match the answer's
// spelling exactly.
const std::array<F<CouponPrice>, 1> kCouponPrice{{
    {"needPayPriceStr", F<CouponPrice>::Text{&CouponPrice::needPayPriceStr}},
}};

const std::array<F<DeviceBind>, 4> kDeviceBind{{
    {"id", F<DeviceBind>::Int{&DeviceBind::id}},
    {"imei", F<DeviceBind>::Text{&DeviceBind::imei}},
    {"title", F<DeviceBind>::Text{&DeviceBind::title}},
    {"created_time", F<DeviceBind>::Text{&DeviceBind::createdTime}},
}};

const std::array<F<InvitationRow>, 2> kInvitationRow{{
    {"email", F<InvitationRow>::Text{&InvitationRow::email}},
    {"created_time", F<InvitationRow>::Text{&InvitationRow::createdTime}},
}};

// The date row has a second key: an answer holding only "formatted_date" still fills date.
const std::array<F<NotifyItem>, 4> kNotifyItem{{
    {"notify_id", F<NotifyItem>::Int{&NotifyItem::notifyId}},
    {"title", F<NotifyItem>::Text{&NotifyItem::title}},
    {"desc", F<NotifyItem>::Text{&NotifyItem::desc}},
    {"date", F<NotifyItem>::Text{&NotifyItem::date}, "formatted_date"},
}};

// Here "formatted_date" is the sole source, so an answer holding only "date" leaves formattedDate
// empty. Title and desc decide isPresent, which means that a missing one of them hides the pop-up.
const std::array<F<NotifyPop>, 4> kNotifyPop{{
    {"notify_id", F<NotifyPop>::Int{&NotifyPop::notifyId}},
    {"title", F<NotifyPop>::Text{&NotifyPop::title}},
    {"desc", F<NotifyPop>::Text{&NotifyPop::desc}},
    {"formatted_date", F<NotifyPop>::Text{&NotifyPop::formattedDate}},
}};

// With both flags missing they stay 0, so an empty answer neither offers an upgrade nor forces
// one.
const std::array<F<AppUpgradeInfo>, 5> kAppUpgradeInfo{{
    {"need_upgrade", F<AppUpgradeInfo>::Int{&AppUpgradeInfo::needUpgrade}},
    {"latest_version", F<AppUpgradeInfo>::Text{&AppUpgradeInfo::latestVersion}},
    {"is_force", F<AppUpgradeInfo>::Int{&AppUpgradeInfo::isForce}},
    {"desc", F<AppUpgradeInfo>::Text{&AppUpgradeInfo::desc}},
    {"upgrade_url", F<AppUpgradeInfo>::Text{&AppUpgradeInfo::upgradeUrl}},
}};

const std::array<F<CaptchaChallenge>, 2> kCaptchaChallenge{{
    {"image", F<CaptchaChallenge>::Text{&CaptchaChallenge::image}},
    {"key", F<CaptchaChallenge>::Text{&CaptchaChallenge::key}},
}};

}  // namespace

// From here on, each function does no more than pick its table; a model's defaults come from its
// member initializers.
NodeConnectResult NodeConnectResult::fromJson(const JsonValue& o) {
  return readModel(o, kNodeConnect);
}
OrderPayStatus OrderPayStatus::fromJson(const JsonValue& o) {
  return readModel(o, kOrderPayStatus);
}
PayCheckout PayCheckout::fromJson(const JsonValue& o) { return readModel(o, kPayCheckout); }
PaymentRecord PaymentRecord::fromJson(const JsonValue& o) { return readModel(o, kPaymentRecord); }
PayWay PayWay::fromJson(const JsonValue& o) { return readModel(o, kPayWay); }
PlanOffer PlanOffer::fromJson(const JsonValue& o) { return readModel(o, kPlanOffer); }
CouponPrice CouponPrice::fromJson(const JsonValue& o) { return readModel(o, kCouponPrice); }
DeviceBind DeviceBind::fromJson(const JsonValue& o) { return readModel(o, kDeviceBind); }
InvitationRow InvitationRow::fromJson(const JsonValue& o) { return readModel(o, kInvitationRow); }
NotifyItem NotifyItem::fromJson(const JsonValue& o) { return readModel(o, kNotifyItem); }
NotifyPop NotifyPop::fromJson(const JsonValue& o) { return readModel(o, kNotifyPop); }
AppUpgradeInfo AppUpgradeInfo::fromJson(const JsonValue& o) {
  return readModel(o, kAppUpgradeInfo);
}
CaptchaChallenge CaptchaChallenge::fromJson(const JsonValue& o) {
  return readModel(o, kCaptchaChallenge);
}

}  // namespace korvix::business
