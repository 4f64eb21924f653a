// The account models the whole app uses: the session's user, a node row, the support contact
// and the answers of device/init and of the sign-in-like requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/business/models/service_json.h"
#include "support/json/json.h"

namespace korvix::business {

// The user of a session; an empty e-mail is a guest device session.
struct UserSession {
  std::string uid;
  std::string email;
  std::string token;
  std::int64_t allowConnect = 0;  // 1 = may connect
  std::int64_t isVip = 0;         // 1 = VIP
  std::string inviteCode;
  std::string vipEndTime;
  std::optional<std::string> freeEndTimeZh;
  std::optional<std::string> freeEndTimeEn;
  std::optional<std::string> freeEndTimeStr;

  // From the object "user_info".
  static UserSession fromUserInfoJson(const JsonValue& userInfo);

  // The free-time text in Chinese or English, else freeEndTimeStr, else "".
  std::string freeTimeLabel(bool chinese) const;

  friend bool operator==(const UserSession&, const UserSession&) = default;
};

// One node of the service; its key identifies it in every list, selection and latency map.
struct NodeSummary {
  std::string key;
  std::string title;
  std::string nation;
  std::string city;
  std::optional<std::string> nodeUrl;  // the node URL envelope
  std::int64_t type = 0;               // 1 = VIP only
  std::optional<std::string> nationIcon;
  std::int64_t rate = 4;  // 0 and absent read as 4

  static NodeSummary fromJson(const JsonValue& object);
  // {"key", "title", "nation", "city", "type", "nation_icon" (null when absent), "rate"}; never
  // the node URL, so a stored node holds no envelope.
  korvix::json::Record toJson() const;

  // A node of type 1 is usable only by a VIP user.
  bool usableBy(bool isVip) const { return type != 1 || isVip; }

  friend bool operator==(const NodeSummary&, const NodeSummary&) = default;
};

struct ContactInfo {
  std::string email;
  std::string telegram;

  // A value that is not an object gives the empty contact.
  static ContactInfo fromJson(const JsonValue& object);

  friend bool operator==(const ContactInfo&, const ContactInfo&) = default;
};

// The data of "device/init".
struct DeviceInitResult {
  UserSession userInfo;
  std::optional<NodeSummary> defaultNodeInfo;
  ContactInfo contact;
  bool isGr = false;

  // Throws FormatException("user_info missing") when "user_info" is not an object.
  static DeviceInitResult fromJson(const JsonValue& object);
};

// The data of "user/signin", "user/signup", "user/signout" and "user/remove".
struct SignInResult {
  UserSession userInfo;
  std::optional<NodeSummary> defaultNodeInfo;

  // Throws FormatException("user_info missing") when "user_info" is not an object.
  static SignInResult fromJson(const JsonValue& object);
};

}  // namespace korvix::business
