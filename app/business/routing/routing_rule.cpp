/*
 * Converts routing rules between their stored JSON, the RoutingRule type and the field rules the
 * engine takes. Reading is strict about types and names and throws a FormatException, while
 * producing engine rules silently leaves out those with nothing to apply. The name tables serve
 * both directions, so a written name can be read back.
 */
#include "app/business/routing/routing_rule.h"

#include <array>
#include <utility>

#include "app/business/errors/errors.h"
#include "app/business/models/service_json.h"
#include "support/text/text.h"

namespace korvix::business {

namespace {

// A new mode needs a row here. Without one, ruleModeName gives "" and toJson writes a mode that
// fromJson refuses.
constexpr std::array<std::pair<RuleMode, std::string_view>, 4> kModes{{
    {RuleMode::domainExact, "domainExact"},
    {RuleMode::domainSuffix, "domainSuffix"},
    {RuleMode::ipCidr, "ipCidr"},
    {RuleMode::processName, "processName"},
}};

constexpr std::array<std::pair<RuleOutbound, std::string_view>, 3> kOutbounds{{
    {RuleOutbound::proxy, "proxy"},
    {RuleOutbound::direct, "direct"},
    {RuleOutbound::block, "block"},
}};

// The member `key` when it is present and not null; throws when it is of another type than
// text.
const korvix::json::Value* textOrNull(const korvix::json::Value& object, std::string_view key) {
  const korvix::json::Value* v = jsonMember(object, key);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_string()) {
    throw FormatException("routing rule \"" + std::string(key) + "\" must be a text");
  }
  return v;
}

}  // namespace

std::string_view ruleModeName(RuleMode mode) {
  for (const auto& [m, name] : kModes) {
    if (m == mode) return name;
  }
  return "";
}

std::string_view ruleOutboundName(RuleOutbound outbound) {
  for (const auto& [o, name] : kOutbounds) {
    if (o == outbound) return name;
  }
  return "";
}

// The comparison is exact, so "ipcidr" does not find ipCidr.
std::optional<RuleMode> parseRuleMode(std::string_view name) {
  for (const auto& [m, n] : kModes) {
    if (n == name) return m;
  }
  return std::nullopt;
}

std::optional<RuleOutbound> parseRuleOutbound(std::string_view name) {
  for (const auto& [o, n] : kOutbounds) {
    if (n == name) return o;
  }
  return std::nullopt;
}

RoutingRule RoutingRule::fromJson(const korvix::json::Value& object) {
  RoutingRule rule;
  const korvix::json::Value* id = jsonMember(object, "id");
  // The id is the one required member: null is refused too, which is why textOrNull is not used.
  if (id == nullptr || !id->is_string())
    throw FormatException("routing rule \"id\" must be a text");
  rule.id = id->text();
  if (const auto* name = textOrNull(object, "name")) rule.name = name->text();
  // Absent or null keeps the rule's default, but the text "true" is an error.
  if (const auto* enabled = jsonMember(object, "enabled"); enabled && !enabled->is_null()) {
    if (enabled->kind() != korvix::json::Value::Kind::kBool) {
      throw FormatException("routing rule \"enabled\" must be a bool");
    }
    rule.enabled = enabled->boolean();
  }
  if (const auto* mode = textOrNull(object, "mode")) {
    std::optional<RuleMode> m = parseRuleMode(mode->text());
    // An unknown name fails the whole rule; falling back to the default mode would change what the
    // target matches.
    if (!m) throw FormatException("routing rule \"mode\" names no mode");
    rule.mode = *m;
  }
  if (const auto* target = textOrNull(object, "target")) rule.target = target->text();
  if (const auto* outbound = textOrNull(object, "outbound")) {
    std::optional<RuleOutbound> o = parseRuleOutbound(outbound->text());
    if (!o) throw FormatException("routing rule \"outbound\" names no outbound");
    rule.outbound = *o;
  }
  return rule;
}

// Writes disabled rules and untrimmed targets too, so nothing the user entered is lost. An absent
// name is left out.
korvix::json::Record RoutingRule::toJson() const {
  korvix::json::Record out = korvix::json::Record::object();
  out["id"] = id;
  if (name) out["name"] = *name;
  out["enabled"] = enabled;
  out["mode"] = std::string(ruleModeName(mode));
  out["target"] = target;
  out["outbound"] = std::string(ruleOutboundName(outbound));
  return out;
}

// Gives nullopt for a disabled rule or a blank target. A domainSuffix rule for " corp.test " with
// outbound direct gives type "field", domain ["domain:corp.test"] and outboundTag "direct".
std::optional<std::string> RoutingRule::toFieldRuleJson() const {
  std::string t(korvix::text::TrimSpace(target));
  if (!enabled || t.empty()) return std::nullopt;
  korvix::json::Record out = korvix::json::Record::object();
  out["type"] = "field";
  // Each mode must add its own matcher here; a rule without one would no longer be limited to its
  // target.
  switch (mode) {
    case RuleMode::domainExact:
      out["domain"] = korvix::json::Record::array({"full:" + t});
      break;
    case RuleMode::domainSuffix:
      out["domain"] = korvix::json::Record::array({"domain:" + t});
      break;
    case RuleMode::ipCidr:
      out["ip"] = korvix::json::Record::array({t});
      break;
    case RuleMode::processName:
      out["process"] = korvix::json::Record::array({t});
      break;
  }
  out["outboundTag"] = std::string(ruleOutboundName(outbound));
  auto text = korvix::json::Marshal(out);
  // Marshal fails only for NaN or binary values, which a rule never holds.
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

// Keeps the order of the rules but not their positions: of three rules with the second disabled,
// the third ends up at index 1.
std::vector<std::string> routingRulesToEngineJson(std::span<const RoutingRule> rules) {
  std::vector<std::string> out;
  for (const RoutingRule& rule : rules) {
    if (std::optional<std::string> form = rule.toFieldRuleJson()) out.push_back(std::move(*form));
  }
  return out;
}

}  // namespace korvix::business
