/*
 * Turns a share link into configuration text for the proxy core, and offers the same steps singly
 * on text or on a decoded tree. The assembler converts the link, takes one outbound from the
 * result, copies its base tree and passes that copy through the merge, the TUN DNS, the interface
 * and the log level before encoding it. Steps edit the tree in place and return the first problem
 * as an Error, so a tree that failed midway may be half changed and has to be dropped. Within the
 * merge, order matters: stripping comes before the user's rules, the DNS check comes last.
 */
#include "engine_helper/shell/assembly.h"

#include <vector>

#include "engine_helper/shell/base_config.h"
#include "engine_helper/shell/outbound_iface.h"
#include "korvix/platform/ip_address.h"
#include "support/json/json.h"
#include "support/quote/quote.h"
#include "support/text/text.h"

namespace korvix::helper_shell {
namespace {

// Both tags are compared with their exact case, so "dns-Remote" counts as an unexpected server.
constexpr std::string_view kDnsDirect = "dns-direct";
constexpr std::string_view kDnsRemote = "dns-remote";

using text::TrimSpace;

// The text forms of the steps start here. The root must be an object because the steps look up and
// create members by key.
Result<Tree> DecodeConfig(std::string_view config) {
  auto tree = DecodeTree(config);
  if (!tree.ok()) return Error::Wrap("decode configuration", tree.error());
  if (!tree->is_object()) return Error::New("decode configuration: not a JSON object");
  return tree;
}

// Strict on type: the text "true" is not true, and neither is an absent member (a null pointer).
bool IsTrue(const Tree* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// Present with a value other than null.
bool HasValue(const Tree& object, std::string_view key) {
  // A rule with "port": null is thereby treated like a rule without a port.
  const Tree* v = Member(object, key);
  return v != nullptr && !v->is_null();
}

// A list holding exactly the one text `want`.
bool IsSingleton(const Tree* list, std::string_view want) {
  // A bare text is not a list, so "geosite:cn" without brackets gives false.
  return list != nullptr && list->is_array() && list->size() == 1 && (*list)[0].is_string() &&
         (*list)[0].get<std::string>() == want;
}

// No list to match on: absent, null or empty.
bool NoList(const Tree* list) {
  // Another kind of value, such as a bare text, is not "no list": it may still restrict the rule,
  // so the caller must not ignore it.
  return list == nullptr || list->is_null() || (list->is_array() && list->empty());
}

// The TUN inbounds of a decoded config, in order.
std::vector<Tree*> TunInbounds(Tree& cfg) {
  // The pointers lead into `cfg` and hold only while its inbounds list is not resized; the steps
  // change just the settings below them.
  std::vector<Tree*> tuns;
  Tree* inbounds = Member(cfg, "inbounds");
  if (inbounds == nullptr || !inbounds->is_array()) return tuns;
  for (Tree& in : *inbounds) {
    if (json::IsTunInbound(in)) tuns.push_back(&in);
  }
  return tuns;
}

// Runs one in-place step on a configuration given as text and writes the result.
template <class Step>
Result<std::string> OnText(std::string_view config, Step step) {
  // The step works on a private decoded copy. If it fails, that copy is dropped and the caller's
  // text is unaffected.
  auto cfg = DecodeConfig(config);
  if (!cfg.ok()) return cfg.error();
  if (Error e = step(*cfg); !e.ok()) return e;
  return EncodeIndented(*cfg);
}

}  // namespace

Result<Tree> ForceProxyOutboundTree(std::string_view converted) {
  auto wrapper = DecodeTree(converted);
  if (!wrapper.ok()) return Error::Wrap("parse outbound wrapper", wrapper.error());
  if (!wrapper->is_object()) return Error::New("parse outbound wrapper: not a JSON object");
  // Member names match ignoring case, the last match winning, as the wrapper is read leniently.
  const Tree* outbounds = nullptr;
  for (auto it = wrapper->begin(); it != wrapper->end(); ++it)
    if (text::EqualFold(it.key(), "outbounds")) outbounds = &it.value();
  // Null passes this check on purpose of the next one, which reports it as "no outbounds" together
  // with an absent or empty list.
  if (outbounds != nullptr && !outbounds->is_null() && !outbounds->is_array())
    return Error::New("parse outbound wrapper: outbounds is not a list");
  if (outbounds == nullptr || outbounds->is_null() || outbounds->empty())
    return Error::New("no outbounds in parse result");
  // A copy, since `outbounds` points into `wrapper`, which is gone when the function returns.
  Tree outbound = (*outbounds)[0];
  if (!outbound.is_object()) return Error::New("parse outbound object: not a JSON object");
  // A protocol that is not text reads as "", so the number 7 is refused as non-vless with "" in
  // the message.
  const std::string protocol = MemberText(outbound, "protocol");
  if (!text::EqualFold(protocol, "vless"))
    return Error::New("reject non-vless protocol " + quote::Quote(protocol));
  // Replaces the converter's own tag, such as "share-0", because the routing rules address this
  // outbound as "proxy".
  outbound["tag"] = "proxy";
  return outbound;
}

Result<std::string> ForceProxyOutbound(std::string_view converted) {
  auto outbound = ForceProxyOutboundTree(converted);
  if (!outbound.ok()) return outbound.error();
  return EncodeCompact(*outbound);
}

// Takes "settings"."address" first and falls back to the first "vnext" entry when that is empty.
// For example " Node.Example.NET. " becomes "node.example.net"; the result is "" when neither
// place has an address.
std::string proxyEndpointDomain(const Tree& outbound) {
  const Tree* settings = Member(outbound, "settings");
  std::string address = settings ? MemberText(*settings, "address") : std::string();
  if (address.empty() && settings != nullptr) {
    const Tree* vnext = Member(*settings, "vnext");
    if (vnext != nullptr && vnext->is_array() && !vnext->empty())
      address = MemberText((*vnext)[0], "address");
  }
  std::string_view d = TrimSpace(address);
  // Drops a single dot, the root label of a fully qualified name, so that the entry built from it
  // has the plain form.
  if (!d.empty() && d.back() == '.') d.remove_suffix(1);
  return text::ToLower(d);
}

// The result points into `config`, so it must not be kept across a change to the server list.
// Entries that are not objects are passed over here; assertDNSContract refuses them later.
Tree* dnsServerByTag(Tree& config, std::string_view tag) {
  Tree* dns = Member(config, "dns");
  Tree* servers = dns ? Member(*dns, "servers") : nullptr;
  if (servers == nullptr || !servers->is_array()) return nullptr;
  for (Tree& s : *servers)
    if (s.is_object() && MemberText(s, "tag") == tag) return &s;
  return nullptr;
}

// A DNS server reached through the proxy cannot be the one to find the proxy's own address, so the
// name is pinned to the direct server.
void injectProxyEndpointDNSBootstrap(Tree& config, const Tree& outbound) {
  const std::string domain = proxyEndpointDomain(outbound);
  if (domain.empty()) return;
  // Brackets come off just for the address test: "[2001:db8::1]" is tried as "2001:db8::1", proves
  // to be an IP address and needs no lookup.
  std::string_view bare = domain;
  while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
  while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
  if (platform::IpAddress::Parse(bare).ok()) return;
  Tree* server = dnsServerByTag(config, kDnsDirect);
  // Not reported here; the merge ends with assertDNSContract, which fails when dns-direct is
  // absent.
  if (server == nullptr) return;
  const std::string entry = "full:" + domain;
  // Indexing creates the member if it is absent, and the next line turns null or another non-list
  // value into an empty list.
  Tree& domains = (*server)["domains"];
  if (!domains.is_array()) domains = Tree::array();
  // Compared ignoring case, so an existing "FULL:Node.example.net" prevents a second entry for the
  // same name.
  for (const Tree& d : domains)
    if (d.is_string() && text::EqualFold(d.get_ref<const std::string&>(), entry)) return;
  domains.push_back(entry);
}

// Recognises a rule by its shape: outbound "direct" and exactly one matcher, "geosite:cn" or
// "geoip:cn". The merge uses it both to strip such rules and to find where the user's rules go.
bool isCNDirectBypassRule(const Tree& rule) {
  if (!rule.is_object() || MemberText(rule, "outboundTag") != "direct") return false;
  // One of these conditions makes the rule narrower than a plain bypass, so it is left alone.
  // Other members, such as "type", do not affect the answer.
  for (std::string_view key : {"inboundTag", "port", "protocol", "network"})
    if (HasValue(rule, key)) return false;
  const Tree* domain = Member(rule, "domain");
  const Tree* ip = Member(rule, "ip");
  // The other list must be missing or empty; a rule naming both a domain and an IP list is not a
  // bypass rule.
  return (IsSingleton(domain, "geosite:cn") && NoList(ip)) ||
         (IsSingleton(ip, "geoip:cn") && NoList(domain));
}

// Rebuilds the list with the remaining rules in their old order. The result may be empty, which
// MergeWithRouting allows for when it inserts.
void stripCNDirectBypassRules(Tree& rules) {
  if (!rules.is_array()) return;
  Tree kept = Tree::array();
  for (Tree& r : rules)
    if (!isCNDirectBypassRule(r)) kept.push_back(std::move(r));
  rules = std::move(kept);
}

// The routing rules' counterpart in DNS: without it, names in "geosite:cn" would still be listed
// for the direct server in global mode. Other entries, such as "geosite:private", stay in order.
void stripGeositeCNFromDNSDirect(Tree& config) {
  Tree* server = dnsServerByTag(config, kDnsDirect);
  Tree* domains = server ? Member(*server, "domains") : nullptr;
  if (domains == nullptr || !domains->is_array()) return;
  Tree kept = Tree::array();
  for (Tree& d : *domains)
    if (!(d.is_string() && d.get<std::string>() == "geosite:cn")) kept.push_back(std::move(d));
  *domains = std::move(kept);
}

// Finds the position of the three server roles in one pass, then checks their order and flags. The
// texts must match exactly, case included.
Error assertDNSContract(const Tree& config, const BaseConfigSettings& settings) {
  const Tree* dns = Member(config, "dns");
  if (dns == nullptr || !dns->is_object()) return Error::New("shell missing dns");
  if (!IsTrue(Member(*dns, "disableFallbackIfMatch")))
    return Error::New("dns.disableFallbackIfMatch must be true");
  const Tree* strategy = Member(*dns, "queryStrategy");
  if (strategy == nullptr || !strategy->is_string() ||
      (*strategy != "UseIPv4" && *strategy != "UseIP"))
    return Error::New("dns.queryStrategy must be UseIPv4 or UseIP");
  const Tree* servers = Member(*dns, "servers");
  // More than three cannot pass either: a role may be filled once, so a fourth server is a
  // duplicate or has an unexpected tag.
  if (servers == nullptr || !servers->is_array() || servers->size() < 3)
    return Error::New("dns.servers need google-cn remote + direct + catch-all remote");

  // The largest size_t marks "not seen", since 0 is a valid index.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t scoped = kNone, direct = kNone, catch_all = kNone;
  for (std::size_t i = 0; i < servers->size(); ++i) {
    const Tree& s = (*servers)[i];
    if (!s.is_object()) return Error::New("dns.servers[" + std::to_string(i) + "] not object");
    const std::string tag = MemberText(s, "tag");
    // What separates the two dns-remote roles is whether "domains" is present. Even "domains":
    // null makes a server the scoped one.
    if (tag == kDnsDirect) {
      if (direct != kNone) return Error::New("duplicate dns-direct");
      direct = i;
    } else if (tag == kDnsRemote && Member(s, "domains") != nullptr) {
      if (scoped != kNone) return Error::New("duplicate domain-scoped dns-remote");
      scoped = i;
    } else if (tag == kDnsRemote) {
      if (catch_all != kNone) return Error::New("duplicate dns-remote catch-all");
      catch_all = i;
    } else {
      return Error::New("unexpected dns server tag " + quote::Quote(tag));
    }
  }
  if (scoped == kNone || direct == kNone || catch_all == kNone)
    return Error::New(
        "dns.servers must include google-cn remote, dns-direct, and catch-all dns-remote");
  if (!(scoped < direct && direct < catch_all))
    return Error::New(
        "dns.servers order must be google-cn remote \u2192 dns-direct \u2192 catch-all "
        "dns-remote");
  if (!IsTrue(Member((*servers)[direct], "skipFallback")))
    return Error::New("dns-direct must set skipFallback=true");
  if (!IsTrue(Member((*servers)[scoped], "skipFallback")))
    return Error::New("google-cn dns-remote must set skipFallback=true");
  // Unlike the two checks above, an absent flag passes here, because IsTrue gives false for it.
  if (IsTrue(Member((*servers)[catch_all], "skipFallback")))
    return Error::New("dns-remote catch-all must not set skipFallback=true");
  const Tree* domains = Member((*servers)[scoped], "domains");
  // One flag per search-engine matcher. Extra domains are accepted, but both matchers have to
  // appear in their exact spelling.
  bool found[2] = {false, false};
  if (domains != nullptr && domains->is_array()) {
    for (const Tree& d : *domains) {
      for (int k = 0; k < 2; ++k)
        if (d.is_string() && d.get<std::string>() == SearchEngineMatcher(settings, k))
          found[k] = true;
    }
  }
  if (!found[0] || !found[1])
    return Error::New("google-cn dns-remote must list " + SearchEngineMatcher(settings, 0) +
                      " and " + SearchEngineMatcher(settings, 1));
  return {};
}

Result<std::string> MergeWithRouting(std::string_view proxy_outbound,
                                     const std::vector<std::string>& user_rules, bool global) {
  // Without settings of its own, this call checks the contract against the default
  // BuildBaseSettings().
  return MergeWithRoutingOn(BaseConfigJson(), proxy_outbound, user_rules, global);
}

Result<std::string> MergeWithRoutingOn(std::string_view base, std::string_view proxy_outbound,
                                       const std::vector<std::string>& user_rules, bool global,
                                       const BaseConfigSettings& settings) {
  // The error prefix tells the caller which of the texts was bad: the base, the proxy outbound or
  // a numbered user rule.
  auto cfg = DecodeTree(base);
  if (!cfg.ok()) return Error::Wrap("shell template", cfg.error());
  if (!cfg->is_object()) return Error::New("shell template: not a JSON object");
  auto proxy = DecodeTree(proxy_outbound);
  if (!proxy.ok()) return Error::Wrap("proxy outbound", proxy.error());
  if (!proxy->is_object()) return Error::New("proxy outbound: not a JSON object");
  if (Error e = MergeWithRouting(*cfg, std::move(proxy).value(), user_rules, global, settings);
      !e.ok())
    return e;
  return EncodeIndented(*cfg);
}

Error MergeWithRouting(Tree& cfg, Tree proxy, const std::vector<std::string>& user_rules,
                       bool global, const BaseConfigSettings& settings) {
  // Has to come before the proxy is moved into the outbounds list, after which `proxy` no longer
  // holds its settings.
  injectProxyEndpointDNSBootstrap(cfg, proxy);

  Tree outbounds = Tree::array();
  outbounds.push_back(std::move(proxy));
  // A base without an outbounds list is accepted; the proxy is then the sole outbound.
  if (Tree* base_out = Member(cfg, "outbounds"); base_out && base_out->is_array())
    for (Tree& o : *base_out) outbounds.push_back(std::move(o));
  cfg["outbounds"] = std::move(outbounds);

  Tree* routing = Member(cfg, "routing");
  if (routing == nullptr || !routing->is_object()) return Error::New("shell missing routing");
  Tree* rules = Member(*routing, "rules");
  if (rules == nullptr || !rules->is_array() || rules->empty())
    return Error::New("shell routing.rules empty");

  // Stripping before the user's rules go in means that a China-direct rule the user wrote is kept
  // in global mode.
  if (global) {
    stripCNDirectBypassRules(*rules);
    stripGeositeCNFromDNSDirect(cfg);
  }

  std::vector<Tree> parsed;
  for (const std::string& rule_text : user_rules) {
    if (TrimSpace(rule_text).empty()) continue;
    auto rule = DecodeTree(rule_text);
    // The number counts accepted rules, not positions in the input. With a valid rule, a blank and
    // a broken one, the broken one is reported as user rule[1].
    if (!rule.ok())
      return Error::Wrap("user rule[" + std::to_string(parsed.size()) + "]", rule.error());
    parsed.push_back(std::move(rule).value());
  }
  if (!parsed.empty()) {
    // Default place: before the last rule, so that a closing catch-all stays last. With 8 rules
    // left in global mode this is index 7. The loop moves it to the first China-direct rule if
    // there is one.
    std::size_t at = rules->empty() ? 0 : rules->size() - 1;
    for (std::size_t i = 0; i < rules->size(); ++i) {
      if (isCNDirectBypassRule((*rules)[i])) {
        at = i;
        break;
      }
    }
    Tree merged = Tree::array();
    merged.get_ref<Tree::array_t&>().reserve(rules->size() + parsed.size());
    for (std::size_t i = 0; i < rules->size(); ++i) {
      // The user's rules keep their own order and land just ahead of the rule that was at `at`.
      if (i == at)
        for (Tree& r : parsed) merged.push_back(std::move(r));
      merged.push_back(std::move((*rules)[i]));
    }
    // True just when stripping left no rules (0 >= 0): the loop above did not run, so the user's
    // rules become the whole list.
    if (at >= rules->size())
      for (Tree& r : parsed) merged.push_back(std::move(r));
    *rules = std::move(merged);
  }

  // Checked at the end because the bootstrap entry and the global mode strip have both edited the
  // DNS section.
  return assertDNSContract(cfg, settings);
}

Error ApplyWindowsTunDNS(Tree& cfg) {
  for (Tree* in : TunInbounds(cfg)) {
    Tree* settings = Member(*in, "settings");
    const Tree* gateway = settings ? Member(*settings, "gateway") : nullptr;
    if (!IsSingleton(gateway, "10.0.0.1/24")) return Error::New("unexpected Windows TUN gateway");
    (*settings)["dns"] = Tree::array({"10.0.0.2"});
    (*settings)["autoSystemWfpBlockLeak"] = Tree::array({"dns"});
  }
  return {};
}

Result<std::string> ApplyWindowsTunDNS(std::string_view config) {
  auto cfg = DecodeConfig(config);
  if (!cfg.ok()) return cfg.error();
  // Without a TUN inbound the text comes back as it was given.
  if (TunInbounds(*cfg).empty()) return std::string(config);
  if (Error e = ApplyWindowsTunDNS(*cfg); !e.ok()) return e;
  return EncodeIndented(*cfg);
}

// Repeats the name check of the text form, because the assembler calls this one directly.
Error ApplyWindowsOutboundInterface(Tree& cfg, std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty() || IsExcludedWindowsAdapterName(trimmed))
    return Error::New("windows outbound interface unavailable");
  bool any = false;
  for (Tree* in : TunInbounds(cfg)) {
    Tree* settings = Member(*in, "settings");
    if (settings == nullptr || !settings->is_object())
      return Error::New("windows tun settings missing");
    (*settings)["autoOutboundsInterface"] = std::string(trimmed);
    any = true;
  }
  // A configuration without a TUN inbound is an error here, while ApplyWindowsTunDNS accepts it.
  if (!any) return Error::New("windows tun inbound missing");
  return {};
}

Result<std::string> ApplyWindowsOutboundInterface(std::string_view config, std::string_view name) {
  // The name is refused before the configuration is looked at.
  const std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty() || IsExcludedWindowsAdapterName(trimmed))
    return Error::New("windows outbound interface unavailable");
  return OnText(config, [&](Tree& cfg) { return ApplyWindowsOutboundInterface(cfg, trimmed); });
}

Error SetLogLevel(Tree& cfg, std::string_view level) {
  const std::string lvl = text::ToLower(TrimSpace(level));
  if (lvl != "debug" && lvl != "info" && lvl != "warning" && lvl != "error" && lvl != "none")
    return Error::New("invalid loglevel " + quote::Quote(lvl));
  // A missing or non-object "log" becomes an object; in an existing one the other members, such as
  // "access", are kept.
  Tree& log = cfg["log"];
  if (!log.is_object()) log = Tree::object();
  log["loglevel"] = lvl;
  return {};
}

Result<std::string> SetLogLevel(std::string_view config, std::string_view level) {
  // An invalid level is refused before the configuration is looked at.
  const std::string lvl = text::ToLower(TrimSpace(level));
  if (lvl != "debug" && lvl != "info" && lvl != "warning" && lvl != "error" && lvl != "none")
    return Error::New("invalid loglevel " + quote::Quote(lvl));
  return OnText(config, [&](Tree& cfg) { return SetLogLevel(cfg, lvl); });
}

// The base is built from `deps_.base`, not from the parameter, which has been moved from by then.
// This relies on `deps_` being declared before `base_`.
ConfigAssembler::ConfigAssembler(AssemblerDeps deps)
    : deps_(std::move(deps)), base_(BuildBaseConfig(deps_.base)) {}

// `convert` and `pick_interface` are called without a check and must be set; the other three
// callbacks may be empty.
Result<std::string> ConfigAssembler::AssembleOpts(const AssembleRequest& request) {
  const std::string_view link = TrimSpace(request.share_link);
  if (text::AsciiToLower(link.substr(0, 8)) != "vless://")
    return Error::New("reject non-vless share link");
  if (link.size() > kMaxShareLinkBytes) return Error::New("share_url too long");

  // The converter only knows the lower-case scheme; the rest of the link keeps its case.
  std::string normalised(link);
  // Setting bit 0x20 lower-cases an ASCII letter: 'V' (0x56) becomes 'v' (0x76). The prefix check
  // above guarantees that the first five characters are letters.
  for (std::size_t i = 0; i < 5; ++i) normalised[i] = static_cast<char>(normalised[i] | 0x20);
  auto converted = deps_.convert(normalised);
  if (!converted.ok()) return Error::Wrap("parse_share", converted.error());

  auto proxy = ForceProxyOutboundTree(*converted);
  if (!proxy.ok()) return proxy.error();
  // Every step below works on this one tree; it is written once at the end.
  Tree cfg = base_;
  // The settings passed on are those `base_` was built from, so the contract looks for the same
  // search-engine domains.
  if (Error e = MergeWithRouting(cfg, std::move(proxy).value(), request.rules, request.global,
                                 deps_.base);
      !e.ok())
    return e;
  if (deps_.windows_tun_dns) {
    if (Error e = ApplyWindowsTunDNS(cfg); !e.ok()) return e;
  }

  auto name = deps_.pick_interface();
  if (!name.ok()) return Error::Wrap("windows outbound interface", name.error());
  if (Error e = ApplyWindowsOutboundInterface(cfg, *name); !e.ok()) return e;

  // A blank level in the request defers to the environment; if that is blank too, the level of the
  // base configuration stays.
  std::string level(TrimSpace(request.log_level));
  if (level.empty() && deps_.getenv)
    level = std::string(TrimSpace(deps_.getenv("KORVIX_XRAY_LOGLEVEL")));
  if (!level.empty()) {
    if (Error e = SetLogLevel(cfg, level); !e.ok()) return e;
  }
  // No access log: the engine runs with access logs disabled, whatever the options or the
  // environment say.

  std::string text = EncodeIndented(cfg);
  // Registration precedes the write so that the ring knows the secrets before it records the text.
  // A failure in an earlier step returns before either call.
  if (deps_.register_config) deps_.register_config(text);
  if (deps_.write_diagnostics) deps_.write_diagnostics("config", text);
  return text;
}

}  // namespace korvix::helper_shell
