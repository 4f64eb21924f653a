// The models of the business endpoints: node pages and node sessions, orders and payments,
// plans, bound devices, invitations, notifications, upgrades and captchas. Reading never fails
// on a missing or mistyped field (see service_json.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/business/models/account_models.h"
#include "app/business/models/service_json.h"

namespace korvix::business {

using NodeGroupPage = ServicePage<NodeSummary>;

struct NodeConnectResult {
  std::string nodeUrl;  // the node URL envelope
  static NodeConnectResult fromJson(const JsonValue& object);
};

struct OrderPayStatus {
  std::int64_t payStatus = 0;  // 2 = paid
  static OrderPayStatus fromJson(const JsonValue& object);
};

struct PayCheckout {
  std::string payUrl;
  std::string orderNo;
  static PayCheckout fromJson(const JsonValue& object);
};

struct PaymentRecord {
  std::int64_t status = 0;  // 1 pending, 2 completed, 3, 6, 7 and 8 closed
  std::string orderCode;
  std::string amount;
  std::string statusMsg;
  std::string time;
  std::string payWay;
  static PaymentRecord fromJson(const JsonValue& object);
};
using PaymentRecordPage = ServicePage<PaymentRecord>;

struct PayWay {
  std::int64_t key = 0;  // sent back as decimal text in "payWayKey"
  std::string title;
  std::string icon;
  static PayWay fromJson(const JsonValue& object);
};

struct PlanOffer {
  std::string key;
  std::string title;
  std::string priceStr;
  std::string priceFormate;
  std::vector<PayWay> payWays;
  std::string saleTipTop;
  std::string saleTipBottom;
  std::string desc;
  static PlanOffer fromJson(const JsonValue& object);
};

struct CouponPrice {
  std::string needPayPriceStr;
  static CouponPrice fromJson(const JsonValue& object);
};

struct DeviceBind {
  std::int64_t id = 0;  // sent back in "device_id"
  std::string imei;
  std::string title;
  std::string createdTime;
  static DeviceBind fromJson(const JsonValue& object);
};
using DeviceBindPage = ServicePage<DeviceBind>;

struct InvitationRow {
  std::string email;
  std::string createdTime;
  static InvitationRow fromJson(const JsonValue& object);
};
using InvitationPage = ServicePage<InvitationRow>;

struct NotifyItem {
  std::int64_t notifyId = 0;
  std::string title;
  std::string desc;
  std::string date;  // "date", else "formatted_date"
  static NotifyItem fromJson(const JsonValue& object);
};
using NotifyPage = ServicePage<NotifyItem>;

struct NotifyPop {
  std::int64_t notifyId = 0;
  std::string title;
  std::string desc;
  std::string formattedDate;
  static NotifyPop fromJson(const JsonValue& object);
  bool isPresent() const { return !title.empty() && !desc.empty(); }
};

struct AppUpgradeInfo {
  std::int64_t needUpgrade = 0;  // 1 offers an upgrade
  std::string latestVersion;
  std::int64_t isForce = 0;  // 1 makes it mandatory
  std::string desc;
  std::string upgradeUrl;
  static AppUpgradeInfo fromJson(const JsonValue& object);
};

struct CaptchaChallenge {
  std::string image;  // Base64, possibly with a data-URL prefix
  std::string key;    // returned as "captcha_key"
  static CaptchaChallenge fromJson(const JsonValue& object);
};

}  // namespace korvix::business
