/*
 * Feeds literal JSON to the fromJson readers of the account and business models and compares the
 * fields with the defaults, conversions and alternate keys expected for loosely typed input. A
 * node summary is also written back with toJson and read again, which ties its reader and writer
 * together. Two tests work without JSON: one for the VIP rule of a node, one for the table of
 * connection error codes. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "app/business/errors/errors.h"
#include "app/business/models/account_models.h"
#include "app/business/models/business_models.h"
#include "app/business/models/connection_phase.h"
#include "app/business/models/test_json.h"

namespace korvix::business {
namespace {

using testing::parseJson;

std::string marshal(const korvix::json::Record& r) {
  // A failed marshal is recorded without ending the test, and value() is read only on success.
  auto text = korvix::json::Marshal(r);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : "";
}

TEST(NodeSummaryTest, ReadsRateAndTypeTolerantly) {
  struct Case {
    const char* json;
    std::int64_t rate;
    std::int64_t type;
  };
  // A rate of 0, as a number or a text, counts as not set and gives 4, like a missing rate. 2.0
  // gives 4 as well, because a literal with a fraction is not taken as an integer. The type has
  // the default 0, so "x" and true both end there.
  const Case cases[] = {
      {R"({"rate": 0, "type": "1"})", 4, 1},
      {R"({})", 4, 0},
      {R"({"rate": "0"})", 4, 0},
      {R"({"rate": 2, "type": 1})", 2, 1},
      {R"({"rate": "3", "type": "x"})", 3, 0},
      {R"({"rate": 2.0, "type": true})", 4, 0},
  };
  for (const Case& c : cases) {
    // Adds the JSON to a failure report, since the checks below are the same lines for every case.
    SCOPED_TRACE(c.json);
    NodeSummary n = NodeSummary::fromJson(parseJson(c.json));
    EXPECT_EQ(n.rate, c.rate);
    EXPECT_EQ(n.type, c.type);
  }
}

TEST(NodeSummaryTest, ToJsonKeepsKeyOrderAndDropsTheEnvelope) {
  NodeSummary n = NodeSummary::fromJson(parseJson(
      R"({"rate": 3, "node_url": "ZW52ZWxvcGU=", "city": "Osaka", "nation": "JP",
          "title": "Tokyo 1", "key": 12, "type": "1", "extra": true})"));
  // The envelope must have been read, or its absence from the output below would prove nothing.
  ASSERT_EQ(n.nodeUrl, "ZW52ZWxvcGU=");
  // The comparison is on the exact text, so key order counts. The number 12 comes out as the text
  // "12", the type "1" as a number, the unset icon as null, and the unknown member "extra" is
  // gone.
  EXPECT_EQ(marshal(n.toJson()),
            R"({"key":"12","title":"Tokyo 1","nation":"JP","city":"Osaka","type":1,)"
            R"("nation_icon":null,"rate":3})");

  n.nationIcon = "https://img.example/jp.png";
  // The icon is set first so that the round trip carries a real value and not just null. The
  // expected copy loses nodeUrl because toJson never writes it.
  NodeSummary back = NodeSummary::fromJson(parseJson(marshal(n.toJson())));
  NodeSummary expected = n;
  expected.nodeUrl.reset();
  EXPECT_EQ(back, expected);
}

TEST(NodeSummaryTest, TypeOneNeedsVip) {
  NodeSummary n;
  // Only type 1 is closed to a user without VIP; 0 and 2 are usable either way.
  for (std::int64_t type : {0, 1, 2}) {
    n.type = type;
    EXPECT_TRUE(n.usableBy(true));
    EXPECT_EQ(n.usableBy(false), type != 1);
  }
}

TEST(UserSessionTest, ReadsAlternateFreeTimeKeysAndPicksTheLabel) {
  // The first Chinese key is null, so its alternate is read. The first English key holds an empty
  // text, which counts as present.
  UserSession s = UserSession::fromUserInfoJson(parseJson(
      R"({"uid": 7, "email": "a@b.c", "token": "t", "allow_connect": "1", "is_vip": 1,
          "free_end_time_zh": null, "free_end_time_str_zh_cn": "中文",
          "free_end_time_en": "", "free_end_time_str_en_us": "ignored",
          "free_end_time_str": "fallback"})"));
  EXPECT_EQ(s.uid, "7");
  EXPECT_EQ(s.allowConnect, 1);
  EXPECT_EQ(s.isVip, 1);
  EXPECT_EQ(s.freeEndTimeZh, "中文");
  EXPECT_EQ(s.freeEndTimeEn, "");  // present and empty: the alternate is not read
  EXPECT_EQ(s.freeTimeLabel(true), "中文");
  // An empty English text does not serve as the label, which falls back to free_end_time_str.
  EXPECT_EQ(s.freeTimeLabel(false), "fallback");
  EXPECT_EQ(UserSession::fromUserInfoJson(parseJson("{}")).freeTimeLabel(false), "");
  // The label turns a missing text into "", while the field itself still tells missing from empty.
  EXPECT_EQ(UserSession::fromUserInfoJson(parseJson("{}")).freeEndTimeStr, std::nullopt);
}

TEST(DeviceInitResultTest, NeedsAUserInfoObject) {
  for (const char* json :
       {R"({})", R"({"user_info": null})", R"({"user_info": "x"})", R"({"user_info": []})"}) {
    SCOPED_TRACE(json);
    // A plain try block is used because the message is checked too, which EXPECT_THROW alone does
    // not do.
    try {
      DeviceInitResult::fromJson(parseJson(json));
      ADD_FAILURE() << "accepted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.message(), "user_info missing");
    }
    EXPECT_THROW(SignInResult::fromJson(parseJson(json)), FormatException);
  }
}

TEST(DeviceInitResultTest, ReadsOptionalPartsAndTheComplianceFlag) {
  DeviceInitResult r = DeviceInitResult::fromJson(parseJson(
      R"({"user_info": {"token": "g"}, "default_node_info": {"key": "n1"},
          "contact": {"email": "help@x", "telegram": "@x"}, "is_gr": "1"})"));
  EXPECT_EQ(r.userInfo.token, "g");
  // Ends the test here when the node is missing, as the next check dereferences it.
  ASSERT_TRUE(r.defaultNodeInfo.has_value());
  EXPECT_EQ(r.defaultNodeInfo->key, "n1");
  EXPECT_EQ(r.contact, (ContactInfo{"help@x", "@x"}));
  EXPECT_TRUE(r.isGr);

  // Optional parts of the wrong type count as absent and do not fail the whole read. The text
  // "true" leaves the flag off, since "1" is the one text that sets it.
  r = DeviceInitResult::fromJson(
      parseJson(R"({"user_info": {}, "default_node_info": "n1", "contact": 5, "is_gr": "true"})"));
  EXPECT_FALSE(r.defaultNodeInfo.has_value());
  EXPECT_EQ(r.contact, ContactInfo{});
  EXPECT_FALSE(r.isGr);

  SignInResult s = SignInResult::fromJson(
      parseJson(R"({"user_info": {"email": "a@b"}, "default_node_info": {"key": "k"}})"));
  EXPECT_EQ(s.userInfo.email, "a@b");
  EXPECT_EQ(s.defaultNodeInfo->key, "k");
}

TEST(BusinessModelsTest, ReadNestedListsAndAlternateKeys) {
  // "cash" is not an object and is skipped, so two of the three ways to pay remain. The key 3.5 is
  // no integer and gives 0, while the numeric price_str keeps its literal as text.
  PlanOffer plan = PlanOffer::fromJson(parseJson(
      R"({"key": "p1", "price_str": 9.9, "pay_way": [{"key": "2", "title": "Card"}, "cash",
          {"key": 3.5, "icon": "i"}], "price": 10, "add_days": 30})"));
  EXPECT_EQ(plan.priceStr, "9.9");
  ASSERT_EQ(plan.payWays.size(), 2u);
  EXPECT_EQ(plan.payWays[0].key, 2);
  EXPECT_EQ(plan.payWays[1].key, 0);
  EXPECT_EQ(plan.payWays[1].icon, "i");

  // A "date" that is present wins; null and absent both lead to "formatted_date".
  EXPECT_EQ(NotifyItem::fromJson(parseJson(R"({"date": "d", "formatted_date": "f"})")).date, "d");
  EXPECT_EQ(NotifyItem::fromJson(parseJson(R"({"date": null, "formatted_date": "f"})")).date, "f");
  EXPECT_EQ(NotifyItem::fromJson(parseJson(R"({"formatted_date": "f"})")).date, "f");

  // An empty title alone makes the pop-up count as not present, even with a description.
  EXPECT_FALSE(NotifyPop::fromJson(parseJson(R"({"title": "", "desc": "d"})")).isPresent());
  EXPECT_TRUE(NotifyPop::fromJson(parseJson(R"({"title": "t", "desc": "d"})")).isPresent());

  DeviceBindPage binds =
      DeviceBindPage::fromJson(parseJson(R"({"rows": [{"id": "15", "imei": "abc"}]})"));
  ASSERT_EQ(binds.rows.size(), 1u);
  EXPECT_EQ(binds.rows[0].id, 15);
  // No total was sent, so it is the number of rows read.
  EXPECT_EQ(binds.total, 1);

  // The element 3 is skipped, so the rate of 0 belongs to rows[1]. The total stays at the 37
  // received although only two rows were kept.
  NodeGroupPage nodes = NodeGroupPage::fromJson(
      parseJson(R"({"rows": [{"key": "a"}, 3, {"key": "b", "rate": 0}], "total": "37"})"));
  ASSERT_EQ(nodes.rows.size(), 2u);
  EXPECT_EQ(nodes.rows[1].rate, 4);
  EXPECT_EQ(nodes.total, 37);
  EXPECT_EQ(nodes.currentPage, 1);

  EXPECT_EQ(NodeConnectResult::fromJson(parseJson(R"({"node_url": null})")).nodeUrl, "");
  EXPECT_EQ(NodeConnectResult::fromJson(parseJson(R"({"node_url": 42})")).nodeUrl, "42");
}

// The record's codes are texts the screens and the diagnostics read; each of the app's own reads
// back, and a code of the service's is none of them.
TEST(ConnectionErrors, EveryCodeReadsBackAndForeignCodesAreNone) {
  // Going both ways also catches two errors that share a code, because the code can read back as
  // only one of them.
  for (const ConnectionErrorText& e : kConnectionErrors) {
    EXPECT_EQ(codeOf(e.error), e.code);
    EXPECT_EQ(connectionErrorOf(e.code), e.error);
  }
  EXPECT_EQ(connection_error::kStopFailed, "stop_failed");
  EXPECT_EQ(connectionErrorOf("NODE_OFFLINE"), std::nullopt);
  // The lookup is case-sensitive.
  EXPECT_EQ(connectionErrorOf("Stop_Failed"), std::nullopt);
}

}  // namespace
}  // namespace korvix::business
