/*
 * Reads the account models from JSON through tables that pair a key with a struct member. A
 * fromJson default-constructs its model and lets readFields fill it from the table, so supporting
 * another plain field means adding a member and a row. The two result types combine these readers:
 * user_info is mandatory and throws, while the default node may be absent.
 */
#include "app/business/models/account_models.h"

#include <array>

#include "app/business/errors/errors.h"

namespace korvix::business {

namespace {

using SessionField = FieldSpec<UserSession>;
// The array size is written by hand and has to grow with a new row, or the initializer does not
// compile. A third entry in a row names a second key to read the value from.
const std::array<SessionField, 10> kUserSessionFields{{
    {"uid", SessionField::Text{&UserSession::uid}},
    {"email", SessionField::Text{&UserSession::email}},
    {"token", SessionField::Text{&UserSession::token}},
    {"allow_connect", SessionField::Int{&UserSession::allowConnect}},
    {"is_vip", SessionField::Int{&UserSession::isVip}},
    {"invite_code", SessionField::Text{&UserSession::inviteCode}},
    {"vip_end_time", SessionField::Text{&UserSession::vipEndTime}},
    {"free_end_time_zh", SessionField::OptionalText{&UserSession::freeEndTimeZh},
     "free_end_time_str_zh_cn"},
    {"free_end_time_en", SessionField::OptionalText{&UserSession::freeEndTimeEn},
     "free_end_time_str_en_us"},
    {"free_end_time_str", SessionField::OptionalText{&UserSession::freeEndTimeStr}},
}};

using NodeField = FieldSpec<NodeSummary>;
// For rate, the extra arguments make both a missing value and 0 read as 4.
const std::array<NodeField, 8> kNodeSummaryFields{{
    {"key", NodeField::Text{&NodeSummary::key}},
    {"title", NodeField::Text{&NodeSummary::title}},
    {"nation", NodeField::Text{&NodeSummary::nation}},
    {"city", NodeField::Text{&NodeSummary::city}},
    {"node_url", NodeField::OptionalText{&NodeSummary::nodeUrl}},
    {"type", NodeField::Int{&NodeSummary::type}},
    {"nation_icon", NodeField::OptionalText{&NodeSummary::nationIcon}},
    {"rate", NodeField::Int{&NodeSummary::rate, 4, true}},
}};

using ContactField = FieldSpec<ContactInfo>;
const std::array<ContactField, 2> kContactFields{{
    {"email", ContactField::Text{&ContactInfo::email}},
    {"telegram", ContactField::Text{&ContactInfo::telegram}},
}};

// The result refers into the given object, so it must not be kept longer than that object. A
// user_info of null throws just like a missing one.
const JsonValue& requiredUserInfo(const JsonValue& object) {
  const JsonValue* userInfo = jsonMember(object, "user_info");
  if (userInfo == nullptr || !userInfo->is_object()) throw FormatException("user_info missing");
  return *userInfo;
}

// An empty object still counts as a node: it gives a summary with an empty key and rate 4, not
// nullopt.
std::optional<NodeSummary> optionalNode(const JsonValue& object) {
  const JsonValue* node = jsonMember(object, "default_node_info");
  if (node == nullptr || !node->is_object()) return std::nullopt;
  return NodeSummary::fromJson(*node);
}

}  // namespace

UserSession UserSession::fromUserInfoJson(const JsonValue& userInfo) {
  UserSession s;
  readFields<UserSession>(s, userInfo, kUserSessionFields);
  return s;
}

std::string UserSession::freeTimeLabel(bool chinese) const {
  const std::optional<std::string>& local = chinese ? freeEndTimeZh : freeEndTimeEn;
  // An empty text counts as missing. With freeEndTimeZh "" and freeEndTimeStr "2h", Chinese gives
  // "2h"; the English text is not tried.
  if (local && !local->empty()) return *local;
  return freeEndTimeStr.value_or("");
}

NodeSummary NodeSummary::fromJson(const JsonValue& object) {
  NodeSummary n;
  readFields<NodeSummary>(n, object, kNodeSummaryFields);
  return n;
}

korvix::json::Record NodeSummary::toJson() const {
  korvix::json::Record out = korvix::json::Record::object();
  out["key"] = key;
  out["title"] = title;
  out["nation"] = nation;
  out["city"] = city;
  out["type"] = type;
  // Written as an explicit null, so the key is present in the record either way.
  out["nation_icon"] = nationIcon ? korvix::json::Record(*nationIcon) : korvix::json::Record();
  out["rate"] = rate;
  return out;
}

ContactInfo ContactInfo::fromJson(const JsonValue& object) {
  ContactInfo c;
  readFields<ContactInfo>(c, object, kContactFields);
  return c;
}

DeviceInitResult DeviceInitResult::fromJson(const JsonValue& object) {
  DeviceInitResult r;
  // Comes first, so an answer without a user throws before the rest is read.
  r.userInfo = UserSession::fromUserInfoJson(requiredUserInfo(object));
  r.defaultNodeInfo = optionalNode(object);
  if (const JsonValue* contact = jsonMember(object, "contact")) {
    r.contact = ContactInfo::fromJson(*contact);
  }
  r.isGr = readIsGr(object, "is_gr");
  return r;
}

SignInResult SignInResult::fromJson(const JsonValue& object) {
  SignInResult r;
  r.userInfo = UserSession::fromUserInfoJson(requiredUserInfo(object));
  r.defaultNodeInfo = optionalNode(object);
  return r;
}

}  // namespace korvix::business
