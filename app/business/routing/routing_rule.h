// The user's routing rule: one type for the whole app. Its stored form is the JSON object the
// routing rules store keeps (in the user's order, as a JSON array); its engine form is the
// compact JSON text per rule that travels unchanged through the engine channel to the helper.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"

namespace korvix::business {

// How a rule's target is matched; stored and sent by member name.
enum class RuleMode { domainExact, domainSuffix, ipCidr, processName };
// Where matching traffic goes; stored and sent by member name.
enum class RuleOutbound { proxy, direct, block };

std::string_view ruleModeName(RuleMode mode);
std::string_view ruleOutboundName(RuleOutbound outbound);
// The member of exactly this name (case-sensitive); none otherwise.
std::optional<RuleMode> parseRuleMode(std::string_view name);
std::optional<RuleOutbound> parseRuleOutbound(std::string_view name);

struct RoutingRule {
  std::string id;
  std::optional<std::string> name;
  bool enabled = true;
  RuleMode mode = RuleMode::domainExact;
  std::string target;  // kept as the user wrote it; trimmed only in the engine form
  RuleOutbound outbound = RuleOutbound::proxy;

  // Reads one stored object strictly: "id" must be a text; "name", "mode", "target" and
  // "outbound" a text or null; "enabled" a bool or null (absent or null: the defaults above);
  // "mode" and "outbound" must name a member exactly. Throws FormatException otherwise.
  static RoutingRule fromJson(const korvix::json::Value& object);
  // {"id", "name" (only when present), "enabled", "mode", "target", "outbound"}.
  korvix::json::Record toJson() const;

  // {"type":"field", one match key, "outboundTag":outbound} with the trimmed target T:
  // "domain":["full:"+T] (domainExact), "domain":["domain:"+T] (domainSuffix), "ip":[T] (ipCidr),
  // "process":[T] (processName). None for a disabled rule or a blank target.
  std::optional<std::string> toFieldRuleJson() const;

  friend bool operator==(const RoutingRule&, const RoutingRule&) = default;
};

// The engine forms of the rules that have one, in list order.
std::vector<std::string> routingRulesToEngineJson(std::span<const RoutingRule> rules);

}  // namespace korvix::business
