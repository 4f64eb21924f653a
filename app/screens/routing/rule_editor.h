// The rule editor's decisions: which targets the core can use, the form a target is stored in,
// and the rule that Save yields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/business/routing/routing_rule.h"

namespace korvix::screens {

using business::RoutingRule;
using business::RuleMode;
using business::RuleOutbound;

inline constexpr std::size_t kMaxProcessNameLength = 260;  // characters

// An address literal with an optional prefix length: IPv4 dotted decimal or IPv6 (no zone, no
// brackets), then "/" and 0-32 or 0-128 in decimal digits.
struct IpPrefix {
  bool v6 = false;
  std::optional<int> prefixLength;
};
std::optional<IpPrefix> parseIpPrefix(std::string_view text);

// The ASCII form of a domain name when it is one the core can match: dot-separated labels of
// letters, digits and "-" (not at either end of a label), 1-63 characters each and 253 in all;
// a label with other letters is lower-cased and written in its "xn--" form. None otherwise.
std::optional<std::string> asciiDomainName(std::string_view text);

// The target as it is stored for the mode (trimmed; a domain in its ASCII form); none when it
// cannot be saved.
std::optional<std::string> normalizedTarget(RuleMode mode, std::string_view target);

// RFC 3492 encoding of one label of code points; none when it overflows.
std::optional<std::string> punycodeEncode(std::u32string_view input);

struct RuleEditorModel {
  std::optional<RoutingRule> existing;
  std::string name;
  std::string target;
  RuleMode mode = RuleMode::domainExact;
  RuleOutbound outbound = RuleOutbound::proxy;
  bool enabled = true;

  static RuleEditorModel forRule(std::optional<RoutingRule> existing);
  bool canSave() const { return normalizedTarget(mode, target).has_value(); }
  // The rule to save (none unless canSave): the existing id or `newId`, the trimmed name (none
  // when blank) and the stored form of the target.
  std::optional<RoutingRule> save(const std::string& newId) const;
};

}  // namespace korvix::screens
