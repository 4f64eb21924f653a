/*
 * Checks one routing rule in both of its forms. Stored JSON goes through fromJson and back through
 * toJson, and the engine text comes from toFieldRuleJson or, for a list, routingRulesToEngineJson.
 * The expected texts are compared whole, so a changed key order, spacing or escape fails a test
 * just as a wrong value does.
 */
#include "app/business/routing/routing_rule.h"

#include <gtest/gtest.h>

#include "app/business/errors/errors.h"
#include "app/business/models/test_json.h"

namespace korvix::business {
namespace {

using testing::parseJson;

// EXPECT is used because gtest's ASSERT macros return without a value and so need a void function;
// a failed Marshal gives "" and the caller's comparison then fails too.
std::string stored(const RoutingRule& rule) {
  auto text = korvix::json::Marshal(rule.toJson());
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : "";
}

TEST(RoutingRuleTest, MinimalStoredRuleGetsDefaultsAndWritesBackUntrimmed) {
  RoutingRule rule =
      RoutingRule::fromJson(parseJson(R"({"id": "r1", "target": "  example.com "})"));
  EXPECT_EQ(rule, (RoutingRule{"r1", std::nullopt, true, RuleMode::domainExact, "  example.com ",
                               RuleOutbound::proxy}));
  // Only the engine form trims: the same rule must still write back its two leading spaces and one
  // trailing space below.
  EXPECT_EQ(rule.toFieldRuleJson(),
            R"({"type":"field","domain":["full:example.com"],"outboundTag":"proxy"})");
  EXPECT_EQ(stored(rule),
            R"({"id":"r1","enabled":true,"mode":"domainExact","target":"  example.com ",)"
            R"("outbound":"proxy"})");

  RoutingRule nulls = RoutingRule::fromJson(parseJson(
      R"({"id": "r2", "name": null, "enabled": null, "mode": null, "target": null,
          "outbound": null})"));
  EXPECT_EQ(nulls, (RoutingRule{"r2", std::nullopt, true, RuleMode::domainExact, "",
                                RuleOutbound::proxy}));
  // A null target became "", which is blank, so the rule is enabled and still has no engine form.
  EXPECT_EQ(nulls.toFieldRuleJson(), std::nullopt);
}

TEST(RoutingRuleTest, StoredFormRoundTripsWithName) {
  RoutingRule rule{"r3", "Work", false, RuleMode::processName, "app.exe", RuleOutbound::block};
  std::string text = stored(rule);
  EXPECT_EQ(text,
            R"({"id":"r3","name":"Work","enabled":false,"mode":"processName","target":"app.exe",)"
            R"("outbound":"block"})");
  EXPECT_EQ(RoutingRule::fromJson(parseJson(text)), rule);
}

TEST(RoutingRuleTest, StrictReadingRefusesWrongTypesAndNames) {
  for (const char* json : {
           R"({})",
           R"({"id": 5})",
           R"({"id": null})",
           R"({"id": "r", "name": 1})",
           R"({"id": "r", "enabled": "true"})",
           R"({"id": "r", "enabled": 1})",
           R"({"id": "r", "mode": "DomainExact"})",
           R"({"id": "r", "mode": "domain"})",
           R"({"id": "r", "mode": 0})",
           R"({"id": "r", "target": ["a"]})",
           R"({"id": "r", "outbound": "Proxy"})",
           R"({"id": "r", "outbound": true})",
           R"(["id"])",
       }) {
    // Names the failing JSON text in the output, since all cases share one assertion.
    SCOPED_TRACE(json);
    EXPECT_THROW(RoutingRule::fromJson(parseJson(json)), FormatException);
  }
}

TEST(RoutingRuleTest, EngineFormsAsTheHelperReceivesThem) {
  std::vector<RoutingRule> rules{
      {"1", std::nullopt, true, RuleMode::domainSuffix, " example.org ", RuleOutbound::direct},
      {"2", std::nullopt, false, RuleMode::domainExact, "off.example", RuleOutbound::proxy},
      {"3", "lan", true, RuleMode::ipCidr, "10.0.0.0/8", RuleOutbound::direct},
      {"4", std::nullopt, true, RuleMode::domainExact, " \t ", RuleOutbound::block},
      {"5", std::nullopt, true, RuleMode::processName, "C:\\Apps\\my \"app\".exe",
       RuleOutbound::block},
      {"6", std::nullopt, true, RuleMode::domainExact, "a.example", RuleOutbound::block},
  };
  // Six rules give four texts: "2" is disabled and the target of "4" is only whitespace. The
  // process path shows the escaping: inside the raw string each doubled backslash and each
  // backslash before a quote are characters of the JSON text itself.
  EXPECT_EQ(routingRulesToEngineJson(rules),
            (std::vector<std::string>{
                R"({"type":"field","domain":["domain:example.org"],"outboundTag":"direct"})",
                R"({"type":"field","ip":["10.0.0.0/8"],"outboundTag":"direct"})",
                R"({"type":"field","process":["C:\\Apps\\my \"app\".exe"],"outboundTag":"block"})",
                R"({"type":"field","domain":["full:a.example"],"outboundTag":"block"})",
            }));
  EXPECT_TRUE(routingRulesToEngineJson({}).empty());
}

}  // namespace
}  // namespace korvix::business
