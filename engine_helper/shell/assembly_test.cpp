/*
 * Runs the assembler with stub collaborators and compares its output with golden files or single
 * members, then tests the separate steps through their text forms. The stubs write what they
 * receive into a Recorder and read the environment level from it, so a Recorder must outlive the
 * assembler made from it. Table-driven tests build fresh state for a case where counts or edits
 * could carry over. Expected positions, such as rule 7 or DNS server 1, depend on the layout of
 * the base configuration and shift if that changes.
 */
#include "engine_helper/shell/assembly.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_helper/shell/base_config.h"

namespace korvix::helper_shell {
namespace {

// A converted VLESS node as the share converter writes it (ws + tls, given by a domain).
constexpr char kConverted[] =
    R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"Node.Example.NET.",)"
    R"("port":443,"users":[{"encryption":"none","id":"00000000-0000-4000-8000-000000000001"}]}]},)"
    R"("streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":)"
    R"("node.example.net"},"wsSettings":{"path":"/ws"}},"tag":"share-0"},)"
    R"({"protocol":"vless","tag":"second"}]})";
// The assembler looks at the scheme and length of this link, but the stub converter ignores its
// content; the node in the results comes from kConverted.
constexpr char kLink[] =
    "vless://00000000-0000-4000-8000-000000000001@node.example.net:443"
    "?type=ws&security=tls&path=%2Fws#Node";

// The base configuration's values the golden files are written for; handed to the assembler so
// that the build's own settings do not matter here.
const BaseConfigSettings kSettings{"https://1.1.1.1/dns-query",
                                   "https://223.5.5.5/dns-query",
                                   {"api.korvix.example", "korvix.example", "node.korvix.example"},
                                   {"google.cn", "g.cn"}};

// The blank text in the middle is skipped, so these three texts add two rules.
const std::vector<std::string> kUserRules = {
    R"({"type":"field","domain":["full:intranet.example"],"outboundTag":"direct"})",
    "  ",
    R"({"type":"field","ip":["203.0.113.0/24"],"outboundTag":"block"})",
};

// A bad text marks the test as failed but does not stop it; the caller goes on with an empty tree.
Tree Decode(const std::string& text) {
  auto t = DecodeTree(text);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return t.ok() ? *t : Tree();
}

// Binary mode keeps line endings as they are on disk, which a byte comparison needs. A file that
// cannot be opened reads as "", so the golden comparison fails.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the stubs saw, in call order for the two lists. An empty `converted_input` means that the
// converter was not reached.
struct Recorder {
  std::string converted_input;
  std::vector<std::string> registered;
  std::vector<std::pair<std::string, std::string>> written;
  // An input rather than a record: the getenv stub reads it when called, so it can be set after
  // Deps() but must be set before the assembly.
  std::string env_level;
};

// The callbacks hold `rec` by reference but `iface` by value, so the name may be a temporary and
// the Recorder may not.
AssemblerDeps Deps(Recorder& rec, std::string iface = "Ethernet 2") {
  AssemblerDeps d;
  d.base = kSettings;
  d.windows_tun_dns = true;
  d.convert = [&rec](std::string_view s) -> Result<std::string> {
    // Recorded before returning, and replaced by the next call.
    rec.converted_input = std::string(s);
    return std::string(kConverted);
  };
  d.pick_interface = [iface]() -> Result<std::string> { return iface; };
  d.getenv = [&rec](const char* name) {
    // Answers just the one variable the assembler asks for; a request under another name would get
    // "".
    return std::string(name) == "KORVIX_XRAY_LOGLEVEL" ? rec.env_level : std::string();
  };
  // Stores copies, since a view is good for no longer than the text it points to.
  d.register_config = [&rec](std::string_view c) { rec.registered.emplace_back(c); };
  d.write_diagnostics = [&rec](std::string_view s, std::string_view t) {
    rec.written.emplace_back(std::string(s), std::string(t));
  };
  return d;
}

TEST(AssembleOpts, MatchesTheGoldenConfigurations) {
  struct Case {
    const char* file;
    bool global;
    std::vector<std::string> rules;
  };
  // Between them the two cases cover both modes, with the user's rules and without.
  for (const Case& c : {Case{"assembled_rule_mode.json", false, kUserRules},
                        Case{"assembled_global_mode.json", true, {}}}) {
    // A new Recorder for each case, so that the counts of 1 below refer to one assembly.
    Recorder rec;
    auto cfg = ConfigAssembler(Deps(rec)).AssembleOpts({kLink, c.rules, c.global, "info"});
    ASSERT_TRUE(cfg.ok()) << cfg.error().message();
    const std::string golden =
        ReadFile(std::string(KORVIX_SOURCE_DIR) + "/engine_helper/shell/testdata/" + c.file);
    // Compares whole texts, so indentation, key order and escapes count as well as the values.
    EXPECT_EQ(*cfg, golden) << c.file;
    // The ring learns the secrets before it sees the text.
    ASSERT_EQ(rec.registered.size(), 1u);
    // Both callbacks must get the finished text; a registration made before the last step would
    // differ here.
    EXPECT_EQ(rec.registered[0], *cfg);
    ASSERT_EQ(rec.written.size(), 1u);
    EXPECT_EQ(rec.written[0].first, "config");
    EXPECT_EQ(rec.written[0].second, *cfg);
  }
}

// Checks where the user's rules land in both modes. The base has 10 rules, with the China-direct
// pair at 7 and 8 and the catch-all at 9.
TEST(AssembleOpts, RoutingRuleOrder) {
  Recorder rec;
  auto rule_mode = ConfigAssembler(Deps(rec)).AssembleOpts({kLink, kUserRules, false, "info"});
  ASSERT_TRUE(rule_mode.ok()) << rule_mode.error().message();
  const Tree rules = Decode(*rule_mode)["routing"]["rules"];
  // 10 base rules plus the 2 that are not blank. They go in at index 7 and push the China-direct
  // pair to 9 and 10.
  ASSERT_EQ(rules.size(), 12u);
  EXPECT_EQ(rules[6]["outboundTag"], "proxy");  // search-engine domains
  EXPECT_EQ(rules[7]["domain"][0], "full:intranet.example");
  EXPECT_EQ(rules[8]["ip"][0], "203.0.113.0/24");
  EXPECT_EQ(rules[9]["domain"][0], "geosite:cn");
  EXPECT_EQ(rules[10]["ip"][0], "geoip:cn");
  EXPECT_EQ(rules[11]["network"], "tcp,udp");

  auto global = ConfigAssembler(Deps(rec)).AssembleOpts({kLink, kUserRules, true, "info"});
  ASSERT_TRUE(global.ok()) << global.error().message();
  const Tree g = Decode(*global);
  const Tree& grules = g["routing"]["rules"];
  // 10 base rules, minus the China-direct pair, plus 2 from the user. With no pair left to mark
  // the place, they go before the last of the remaining 8, again at index 7.
  ASSERT_EQ(grules.size(), 10u);
  EXPECT_EQ(grules[7]["domain"][0], "full:intranet.example");
  EXPECT_EQ(grules[8]["ip"][0], "203.0.113.0/24");
  // The catch-all has to stay behind the user's rules, or they would have nothing left to match.
  EXPECT_EQ(grules[9]["network"], "tcp,udp");
  const Tree& direct = g["dns"]["servers"][1];
  EXPECT_EQ(direct["tag"], "dns-direct");
  // "geosite:cn" is gone from the list and the node's name is appended. kConverted spells it
  // "Node.Example.NET.", so this also shows the lower-casing and the dropped dot.
  EXPECT_EQ(direct["domains"],
            Tree::array({"geosite:private", "domain:api.korvix.example", "domain:korvix.example",
                         "domain:node.korvix.example", "full:node.example.net"}));
}

// Interface name and log level are given with spaces, and the level in capitals, to show that the
// assembled text holds the cleaned values.
TEST(AssembleOpts, WritesTheTunAndProxySettings) {
  Recorder rec;
  auto cfg = ConfigAssembler(Deps(rec, "  Wi-Fi ")).AssembleOpts({kLink, {}, false, " DEBUG "});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  const Tree t = Decode(*cfg);
  const Tree& tun = t["inbounds"][0]["settings"];
  EXPECT_EQ(tun["dns"], Tree::array({"10.0.0.2"}));
  EXPECT_EQ(tun["autoSystemWfpBlockLeak"], Tree::array({"dns"}));
  EXPECT_EQ(tun["autoOutboundsInterface"], "Wi-Fi");
  EXPECT_EQ(t["log"]["loglevel"], "debug");
  // The proxy plus three outbounds of the base, whose "direct" moves from first to second place.
  ASSERT_EQ(t["outbounds"].size(), 4u);
  EXPECT_EQ(t["outbounds"][0]["tag"], "proxy");
  EXPECT_EQ(t["outbounds"][1]["tag"], "direct");
  EXPECT_FALSE(t["log"].contains("access"));
}

// Turning the flag off must skip the DNS step alone; the outbound interface is still written.
TEST(AssembleOpts, WindowsTunDnsOnlyWhereThePlatformCarriesItOut) {
  Recorder rec;
  AssemblerDeps d = Deps(rec);
  d.windows_tun_dns = false;
  auto cfg = ConfigAssembler(d).AssembleOpts({kLink, {}, false, "info"});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  const Tree tun = Decode(*cfg)["inbounds"][0]["settings"];
  // The value of the base configuration, which the DNS step would have replaced with 10.0.0.2.
  EXPECT_EQ(tun["dns"], Tree::array({"10.0.0.1"}));
  EXPECT_FALSE(tun.contains("autoSystemWfpBlockLeak"));
  EXPECT_EQ(tun["autoOutboundsInterface"], "Ethernet 2");

  // The same base values in a build whose settings differ: the injected ones count.
  d = Deps(rec);
  // The constructor builds the base from these settings, so changing the first service domain must
  // show up in routing rule 5.
  d.base.service_domains[0] = "api.other.example";
  cfg = ConfigAssembler(d).AssembleOpts({kLink, {}, false, "info"});
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(Decode(*cfg)["routing"]["rules"][5]["domain"][0], "domain:api.other.example");
}

TEST(AssembleOpts, ShareLinkChecks) {
  const std::string head = "vless://u@h:1?x=";
  // Pads the 16 characters of `head` with 16,368 more to reach the limit of 16,384 exactly.
  const std::string exact = head + std::string(kMaxShareLinkBytes - head.size(), 'a');
  struct Case {
    const char* what;
    std::string link;
    const char* error;  // nullptr: accepted
  };
  // The first case is 16,387 bytes with its surrounding whitespace and still passes, because the
  // length is measured after trimming. One more character in the link itself is refused.
  const Case cases[] = {
      {"16,384 bytes after trimming", " \t" + exact + "\n", nullptr},
      {"16,385 bytes", exact + "a", "share_url too long"},
      {"capital scheme", "VLESS://u@h:1", nullptr},
      {"vmess", "vmess://abc", "reject non-vless share link"},
      {"scheme only in the middle", "x vless://u@h:1", "reject non-vless share link"},
      {"empty", "   ", "reject non-vless share link"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    auto cfg = ConfigAssembler(Deps(rec)).AssembleOpts({c.link, {}, false, "info"});
    if (c.error == nullptr) {
      EXPECT_TRUE(cfg.ok()) << c.what << ": " << cfg.error().message();
    } else {
      ASSERT_FALSE(cfg.ok()) << c.what;
      EXPECT_EQ(cfg.error().message(), c.error) << c.what;
      // A refused link must not reach the converter, whose stub would have recorded it.
      EXPECT_TRUE(rec.converted_input.empty()) << c.what;
    }
  }
}

TEST(AssembleOpts, LowerCasesOnlyTheSchemeBeforeConverting) {
  Recorder rec;
  ASSERT_TRUE(ConfigAssembler(Deps(rec))
                  .AssembleOpts({" VLess://U@Host:1/Path?Q=A#N ", {}, false, "info"})
                  .ok());
  // Whitespace is gone and the scheme is lower case, while host, path, query and fragment keep
  // their capitals.
  EXPECT_EQ(rec.converted_input, "vless://U@Host:1/Path?Q=A#N");
}

// Errors returned by a collaborator get a prefix naming the step; those of the assembly's own
// checks are passed on as they are.
TEST(AssembleOpts, FailuresOfCollaboratorsAreWrapped) {
  Recorder rec;
  AssemblerDeps d = Deps(rec);
  d.convert = [](std::string_view) -> Result<std::string> {
    return Error::New("no valid outbound found");
  };
  auto r = ConfigAssembler(d).AssembleOpts({kLink, {}, false, "info"});
  EXPECT_EQ(r.error().message(), "parse_share: no valid outbound found");

  d = Deps(rec);
  d.pick_interface = []() -> Result<std::string> {
    return Error::New("no physical outbound interface");
  };
  r = ConfigAssembler(d).AssembleOpts({kLink, {}, false, "info"});
  EXPECT_EQ(r.error().message(), "windows outbound interface: no physical outbound interface");

  // Here the picker succeeds but returns an excluded adapter name, so the refusal comes from
  // ApplyWindowsOutboundInterface and has no prefix.
  r = ConfigAssembler(Deps(rec, "My VPN")).AssembleOpts({kLink, {}, false, "info"});
  EXPECT_EQ(r.error().message(), "windows outbound interface unavailable");
  // `rec` served all three failed runs, so this shows that none of them got as far as the
  // diagnostics callbacks.
  EXPECT_TRUE(rec.registered.empty());
}

TEST(AssembleOpts, LogLevelFromTheRequestThenTheEnvironment) {
  struct Case {
    const char* request;
    const char* env;
    const char* want;  // loglevel, or the error text when it starts with "invalid"
  };
  // A level in the request wins over the environment, and a blank one gives way to it. The
  // environment's value is trimmed, lower-cased and checked just like the request's.
  const Case cases[] = {
      {"info", "error", "info"},
      {"  ", " Error ", "error"},
      {"", "", "warning"},  // the base configuration's level stays
      {"", "loud", "invalid loglevel \"loud\""},
      {"verbose", "", "invalid loglevel \"verbose\""},
  };
  for (const Case& c : cases) {
    Recorder rec;
    rec.env_level = c.env;
    auto cfg = ConfigAssembler(Deps(rec)).AssembleOpts({kLink, {}, false, c.request});
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    if (std::string_view(c.want).rfind("invalid", 0) == 0) {
      EXPECT_EQ(cfg.error().message(), c.want);
    } else {
      ASSERT_TRUE(cfg.ok()) << cfg.error().message();
      EXPECT_EQ(Decode(*cfg)["log"]["loglevel"], c.want) << c.request << "/" << c.env;
    }
  }
}

TEST(ForceProxyOutbound, KeepsTheFirstVlessOutboundTaggedProxy) {
  auto ob = ForceProxyOutbound(kConverted);
  ASSERT_TRUE(ob.ok()) << ob.error().message();
  const Tree t = Decode(*ob);
  // The converter had tagged this outbound "share-0".
  EXPECT_EQ(t["tag"], "proxy");
  // Members other than the tag have to survive unchanged.
  EXPECT_EQ(t["settings"]["vnext"][0]["port"], 443);

  struct Case {
    std::string converted;
    std::string error;  // "" accepted
  };
  // Covers the way through the checks in order: the text, the wrapper object, the list, its first
  // entry and the protocol. Null and an absent list give the same error as an empty one, and a
  // protocol that is not text is quoted as "".
  const Case cases[] = {
      {R"({"OutBounds":[{"protocol":"VLESS"}]})", ""},
      {"not json", "parse outbound wrapper: "},
      {"[]", "parse outbound wrapper: "},
      {R"({"outbounds":{}})", "parse outbound wrapper: "},
      {R"({"outbounds":[]})", "no outbounds in parse result"},
      {R"({"outbounds":null})", "no outbounds in parse result"},
      {R"({})", "no outbounds in parse result"},
      {R"({"outbounds":[null]})", "parse outbound object: "},
      {R"({"outbounds":["vless"]})", "parse outbound object: "},
      {R"({"outbounds":[{"protocol":"vmess"}]})", R"(reject non-vless protocol "vmess")"},
      {R"({"outbounds":[{"protocol":7}]})", R"(reject non-vless protocol "")"},
      {R"({"outbounds":[{"protocol":"vless\n"}]})", R"(reject non-vless protocol "vless\n")"},
  };
  for (const Case& c : cases) {
    auto r = ForceProxyOutbound(c.converted);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.converted;
    } else {
      ASSERT_FALSE(r.ok()) << c.converted;
      // Compares the beginning only, because a parser's own message may follow the prefix.
      EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u)
          << c.converted << " -> " << r.error().message();
    }
  }
}

TEST(MergeWithRouting, ProxyDomainBootstrap) {
  struct Case {
    const char* outbound;
    const char* added;  // nullptr: nothing added
  };
  // "settings"."address" wins over "vnext" unless it is empty. Plain, bracketed and IPv4-mapped
  // addresses add nothing, as they need no lookup, and neither does an outbound without an
  // address.
  const Case cases[] = {
      {R"({"settings":{"vnext":[{"address":" Node.Example.NET. "}]}})", "full:node.example.net"},
      {R"({"settings":{"address":"A.example","vnext":[{"address":"b.example"}]}})",
       "full:a.example"},
      {R"({"settings":{"address":"","vnext":[{"address":"b.example"}]}})", "full:b.example"},
      {R"({"settings":{"address":"203.0.113.9"}})", nullptr},
      {R"({"settings":{"address":"[2001:db8::1]"}})", nullptr},
      {R"({"settings":{"address":"::ffff:1.2.3.4"}})", nullptr},
      {R"({"settings":{"address":"API.korvix.example"}})", "full:api.korvix.example"},
      {R"({"settings":{}})", nullptr},
      {R"({"protocol":"vless"})", nullptr},
  };
  // Counted from the base of this build, so the test does not depend on how many domains its
  // settings list.
  const std::size_t base_entries = Decode(BaseConfigJson())["dns"]["servers"][1]["domains"].size();
  for (const Case& c : cases) {
    // The merge itself does not look at the protocol, so these fragments are enough as outbounds.
    auto cfg = MergeWithRouting(c.outbound, {}, false);
    ASSERT_TRUE(cfg.ok()) << c.outbound << ": " << cfg.error().message();
    const Tree domains = Decode(*cfg)["dns"]["servers"][1]["domains"];
    if (c.added == nullptr) {
      EXPECT_EQ(domains.size(), base_entries) << c.outbound;
    } else {
      ASSERT_EQ(domains.size(), base_entries + 1) << c.outbound;
      // New entries go to the end of the list.
      EXPECT_EQ(domains.back(), c.added) << c.outbound;
    }
  }
  // An entry already there in another case is not added twice.
  Tree base = Decode(BaseConfigJson());
  // This push accounts for the one extra entry expected below; a second one from the merge would
  // make it base_entries + 2.
  base["dns"]["servers"][1]["domains"].push_back("FULL:Node.example.net");
  auto cfg = MergeWithRoutingOn(EncodeCompact(base),
                                R"({"settings":{"address":"node.example.net"}})", {}, false);
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(Decode(*cfg)["dns"]["servers"][1]["domains"].size(), base_entries + 1);
}

TEST(MergeWithRouting, RejectsBadInputs) {
  const char* ob = R"({"protocol":"vless"})";
  // The blank text is not counted, so the broken rule in second place is reported as number 0.
  auto r = MergeWithRouting(ob, {"", R"({"type":"field"} x)"}, false);
  EXPECT_EQ(r.error().message().rfind("user rule[0]: ", 0), 0u) << r.error().message();
  // One rule was accepted before the broken one and the blank between them is ignored, hence 1 and
  // not 2.
  r = MergeWithRouting(ob, {R"({"a":1})", "", "{"}, false);
  EXPECT_EQ(r.error().message().rfind("user rule[1]: ", 0), 0u) << r.error().message();
  r = MergeWithRouting("{", {}, false);
  EXPECT_EQ(r.error().message().rfind("proxy outbound: ", 0), 0u);
  r = MergeWithRoutingOn("nope", ob, {}, false);
  EXPECT_EQ(r.error().message().rfind("shell template: ", 0), 0u);
  // This base has no DNS section either, but routing is looked at first; the DNS contract is
  // checked at the end of the merge.
  r = MergeWithRoutingOn(R"({"routing":[]})", ob, {}, false);
  EXPECT_EQ(r.error().message(), "shell missing routing");
  r = MergeWithRoutingOn(R"({"routing":{"rules":[]}})", ob, {}, false);
  EXPECT_EQ(r.error().message(), "shell routing.rules empty");
  // Without any China-direct rule the user's rules go before the last rule.
  r = MergeWithRoutingOn(BaseConfigJson(), ob, {R"({"u":1})"}, true);
  // Global mode has removed the China-direct pair, so the insertion falls back to the place before
  // the last rule.
  ASSERT_TRUE(r.ok());
  const Tree rules = Decode(*r)["routing"]["rules"];
  EXPECT_EQ(rules[rules.size() - 2], Tree({{"u", 1}}));
}

TEST(IsCNDirectBypassRule, Shapes) {
  struct Case {
    const char* rule;
    bool bypass;
  };
  // Null and empty lists count as absent, so they do not spoil a match. A second condition, a
  // second list entry, other capitals in the outbound tag or a bare text instead of a list do.
  const Case cases[] = {
      {R"({"type":"field","domain":["geosite:cn"],"outboundTag":"direct"})", true},
      {R"({"ip":["geoip:cn"],"outboundTag":"direct"})", true},
      {R"({"ip":["geoip:cn"],"outboundTag":"direct","port":null,"domain":null})", true},
      {R"({"ip":["geoip:cn"],"outboundTag":"direct","domain":[]})", true},
      {R"({"ip":["geoip:cn"],"outboundTag":"Direct"})", false},
      {R"({"ip":["geoip:cn"],"outboundTag":"proxy"})", false},
      {R"({"ip":["geoip:cn","1.2.3.4"],"outboundTag":"direct"})", false},
      {R"({"ip":["geoip:cn"],"domain":["geosite:cn"],"outboundTag":"direct"})", false},
      {R"({"domain":["geosite:cn"],"outboundTag":"direct","network":"tcp"})", false},
      {R"({"domain":["geosite:cn"],"outboundTag":"direct","inboundTag":["tun-in"]})", false},
      {R"({"domain":["geosite:cn"],"outboundTag":"direct","protocol":["http"]})", false},
      {R"({"domain":"geosite:cn","outboundTag":"direct"})", false},
      {R"(["geosite:cn"])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isCNDirectBypassRule(Decode(c.rule)), c.bypass) << c.rule;
}

TEST(AssertDNSContract, EachRuleInTurn) {
  using Change = void (*)(Tree&);
  // The change edits a valid base; the lambdas capture nothing, so they convert to the plain
  // function pointer. An empty error means that the result must still pass.
  struct Case {
    Change change;
    std::string error;
  };
  const std::string arrow = "\xE2\x86\x92";
  // Rows follow the order of the checks, and a row breaks one rule while those before it still
  // hold, so the message shows which check fired. Setting "domains" to null on server 2 makes it a
  // second scoped server, because presence counts and not the value.
  const Case cases[] = {
      {[](Tree&) {}, ""},
      {[](Tree& c) { c.erase("dns"); }, "shell missing dns"},
      {[](Tree& c) { c["dns"] = Tree::array(); }, "shell missing dns"},
      {[](Tree& c) { c["dns"]["disableFallbackIfMatch"] = "true"; },
       "dns.disableFallbackIfMatch must be true"},
      {[](Tree& c) { c["dns"]["queryStrategy"] = "useipv4"; },
       "dns.queryStrategy must be UseIPv4 or UseIP"},
      {[](Tree& c) { c["dns"]["queryStrategy"] = "UseIP"; }, ""},
      {[](Tree& c) { c["dns"]["servers"].erase(2); },
       "dns.servers need google-cn remote + direct + catch-all remote"},
      {[](Tree& c) { c["dns"]["servers"][1] = "223.5.5.5"; }, "dns.servers[1] not object"},
      {[](Tree& c) { c["dns"]["servers"].push_back(c["dns"]["servers"][1]); },
       "duplicate dns-direct"},
      {[](Tree& c) { c["dns"]["servers"][2]["domains"] = nullptr; },
       "duplicate domain-scoped dns-remote"},
      {[](Tree& c) { c["dns"]["servers"].push_back(c["dns"]["servers"][2]); },
       "duplicate dns-remote catch-all"},
      {[](Tree& c) { c["dns"]["servers"][2].erase("tag"); }, "unexpected dns server tag \"\""},
      {[](Tree& c) { c["dns"]["servers"][0]["tag"] = "dns-Remote"; },
       "unexpected dns server tag \"dns-Remote\""},
      {[](Tree& c) { std::swap(c["dns"]["servers"][0], c["dns"]["servers"][1]); },
       "dns.servers order must be google-cn remote " + std::string("\xE2\x86\x92") +
           " dns-direct " + "\xE2\x86\x92" + " catch-all dns-remote"},
      {[](Tree& c) { c["dns"]["servers"][1].erase("skipFallback"); },
       "dns-direct must set skipFallback=true"},
      {[](Tree& c) { c["dns"]["servers"][0]["skipFallback"] = false; },
       "google-cn dns-remote must set skipFallback=true"},
      {[](Tree& c) { c["dns"]["servers"][2]["skipFallback"] = true; },
       "dns-remote catch-all must not set skipFallback=true"},
      {[](Tree& c) { c["dns"]["servers"][0]["domains"] = Tree::array({"domain:google.cn"}); },
       "google-cn dns-remote must list domain:google.cn and domain:g.cn"},
      {[](Tree& c) {
         // Both domains are there, but "G.cn" differs in case from the matcher "domain:g.cn", and
         // the comparison is exact.
         c["dns"]["servers"][0]["domains"] = Tree::array({"domain:google.cn", "domain:G.cn"});
       },
       "google-cn dns-remote must list domain:google.cn and domain:g.cn"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Built anew for each case, so one change cannot affect the next.
    Tree cfg = BuildBaseConfig(kSettings);
    cases[i].change(cfg);
    const Error e = assertDNSContract(cfg, kSettings);
    EXPECT_EQ(e.ok() ? std::string() : e.message(), cases[i].error) << "case " << i;
    // The merge returns the contract's error unchanged.
    auto merged =
        MergeWithRoutingOn(EncodeCompact(cfg), R"({"protocol":"vless"})", {}, false, kSettings);
    // The outbound has no address, so the bootstrap step adds nothing and the contract sees the
    // DNS section just as the case left it.
    EXPECT_EQ(merged.ok() ? std::string() : merged.error().message(), cases[i].error) << i;
  }
}

TEST(ApplyWindowsTunDNS, RewritesEveryTunInbound) {
  // The first inbound has no "dns" and gets one, the second has its "dns" replaced, and the third
  // is not a TUN inbound and must stay as it is.
  auto r = ApplyWindowsTunDNS(
      R"({"inbounds":[{"protocol":"tun","settings":{"gateway":["10.0.0.1/24"]}},)"
      R"({"protocol":"tun","settings":{"gateway":["10.0.0.1/24"],"dns":["1.1.1.1"]}},)"
      R"({"protocol":"socks","settings":{}}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const Tree t = Decode(*r);
  for (int i : {0, 1}) {
    EXPECT_EQ(t["inbounds"][i]["settings"]["dns"], Tree::array({"10.0.0.2"}));
    EXPECT_EQ(t["inbounds"][i]["settings"]["autoSystemWfpBlockLeak"], Tree::array({"dns"}));
  }
  EXPECT_FALSE(t["inbounds"][2]["settings"].contains("dns"));

  const char* no_tun = R"({"inbounds":[{"protocol":"socks"}]})";
  // Equal to the input byte for byte; writing the tree again would have indented it.
  EXPECT_EQ(*ApplyWindowsTunDNS(no_tun), no_tun);
  // A wrong prefix length, a second gateway, a bare text instead of a list, and no settings at all
  // end in the same error.
  for (const char* bad :
       {R"({"inbounds":[{"protocol":"tun","settings":{"gateway":["10.0.0.1/16"]}}]})",
        R"({"inbounds":[{"protocol":"tun","settings":{"gateway":["10.0.0.1/24","x"]}}]})",
        R"({"inbounds":[{"protocol":"tun","settings":{"gateway":"10.0.0.1/24"}}]})",
        R"({"inbounds":[{"protocol":"tun"}]})"})
    EXPECT_EQ(ApplyWindowsTunDNS(bad).error().message(), "unexpected Windows TUN gateway") << bad;
  EXPECT_FALSE(ApplyWindowsTunDNS("[1]").ok());
}

TEST(ApplyWindowsOutboundInterface, Failures) {
  const char* tun = R"({"inbounds":[{"protocol":"tun","settings":{}}]})";
  EXPECT_EQ(Decode(*ApplyWindowsOutboundInterface(
                tun, " eth0 "))["inbounds"][0]["settings"]["autoOutboundsInterface"],
            "eth0");
  EXPECT_EQ(ApplyWindowsOutboundInterface(tun, " \t").error().message(),
            "windows outbound interface unavailable");
  // An adapter name that is not blank but is on the excluded side of IsExcludedWindowsAdapterName.
  EXPECT_EQ(ApplyWindowsOutboundInterface(tun, "vEthernet (WSL)").error().message(),
            "windows outbound interface unavailable");
  // Missing settings are reported, not created, unlike the "log" object in SetLogLevel.
  EXPECT_EQ(ApplyWindowsOutboundInterface(R"({"inbounds":[{"protocol":"tun"}]})", "eth0")
                .error()
                .message(),
            "windows tun settings missing");
  // The name is valid here, so the error comes from finding no TUN inbound to write it to.
  EXPECT_EQ(ApplyWindowsOutboundInterface(R"({"inbounds":[{"protocol":"socks"}]})", "eth0")
                .error()
                .message(),
            "windows tun inbound missing");
}

TEST(SetLogLevel, CreatesTheLogObject) {
  // The "log" object is created when absent, and the level is trimmed and lower-cased.
  EXPECT_EQ(Decode(*SetLogLevel("{}", " None "))["log"]["loglevel"], "none");
  // Only "loglevel" changes; "access" keeps its value.
  EXPECT_EQ(Decode(*SetLogLevel(R"({"log":{"access":"none","loglevel":"debug"}})", "ERROR"))["log"],
            Tree({{"access", "none"}, {"loglevel", "error"}}));
  EXPECT_EQ(SetLogLevel("{}", "trace").error().message(), "invalid loglevel \"trace\"");
}

TEST(ConfigTree, WritesTheHelpersEscapesAndFormat) {
  // One input for several rules: "a" appears twice, the keys are out of order, the text holds HTML
  // characters, U+2028, a bad byte and a control character, and the last number does not fit in 64
  // bits.
  auto t = DecodeTree(
      "{\"b\":[],\"a\":{},\"c\":\"<&>\xE2\x80\xA8\xff\\u0001\",\"d\":[1,2.5,"
      "10000000000000000000000],\"a\":true}");
  ASSERT_TRUE(t.ok()) << t.error().message();
  // The later "a" wins and keys are sorted. The bad byte comes out as the raw bytes of U+FFFD,
  // while U+2028 and the HTML characters are escaped. The large integer is written as a
  // floating-point number, 1e+22.
  EXPECT_EQ(EncodeIndented(*t),
            "{\n  \"a\": true,\n  \"b\": [],\n  \"c\": \"\\u003c\\u0026\\u003e\\u2028\xEF\xBF\xBD"
            "\\u0001\",\n  \"d\": [\n    1,\n    2.5,\n    1e+22\n  ]\n}");
  // 1e400 is beyond the range of a double and is refused instead of being read as infinity.
  EXPECT_FALSE(DecodeTree("[1e400]").ok());
  auto bad = DecodeTree(R"({"id":"secret-uuid" x})");
  ASSERT_FALSE(bad.ok());
  // The error must not quote its input, because a configuration holds the node's credentials.
  EXPECT_EQ(bad.error().message().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace korvix::helper_shell
