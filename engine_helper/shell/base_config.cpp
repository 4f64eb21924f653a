/*
 * Assembles the proxy core's starting configuration as a JSON tree from a few resolver and domain
 * strings, and keeps its text for repeated use. Tags tie the sections together: a DNS server's tag
 * reappears in routing as an inbound tag, and each rule names the outbound that takes its traffic.
 */
#include "engine_helper/shell/base_config.h"

#include "engine_helper/shell/config_tree.h"

namespace korvix::helper_shell {
namespace {

using Arr = std::vector<Tree>;

// The "domain:" form matches a name and its subdomains, so "domain:example.com" also covers
// "a.example.com".
Tree DomainMatchers(std::initializer_list<std::string_view> domains) {
  Tree list = Tree::array();
  for (std::string_view d : domains) list.push_back("domain:" + std::string(d));
  return list;
}

// Takes the conditions by value and completes them into a rule; several conditions in one rule
// must all hold.
Tree Rule(Tree match, std::string_view outbound) {
  match["type"] = "field";
  match["outboundTag"] = outbound;
  return match;
}

}  // namespace

Tree BuildBaseConfig(const BaseConfigSettings& settings) {
  const auto& sd = settings.service_domains;
  Tree services = DomainMatchers({sd[0], sd[1], sd[2]});
  Tree search = DomainMatchers({settings.search_domains[0], settings.search_domains[1]});

  // The service domains are routed direct below, so the direct resolver looks them up too.
  Tree direct_domains = Tree::array({"geosite:cn", "geosite:private"});
  for (const Tree& d : services) direct_domains.push_back(d);

  Tree cfg = Tree::object();
  cfg["log"] = {{"loglevel", "warning"}};
  // skipFallback keeps the first two servers from names outside their lists; the third entry, with
  // no list, takes those. It shares the first one's tag so that one routing rule covers both.
  cfg["dns"] = {
      {"servers", Tree::array({
                      {{"address", settings.remote_resolver},
                       {"domains", search},
                       {"skipFallback", true},
                       {"tag", "dns-remote"}},
                      {{"address", settings.direct_resolver},
                       {"domains", direct_domains},
                       {"skipFallback", true},
                       {"tag", "dns-direct"}},
                      {{"address", settings.remote_resolver}, {"tag", "dns-remote"}},
                  })},
      {"queryStrategy", "UseIPv4"},
      {"disableFallbackIfMatch", true},
  };
  // With routeOnly, a sniffed domain serves the routing rules but does not replace the
  // connection's destination.
  cfg["inbounds"] = Tree::array({
      {{"tag", "tun-in"},
       {"protocol", "tun"},
       {"settings",
        {{"mtu", 1500},
         {"gateway", Tree::array({"10.0.0.1/24"})},
         {"dns", Tree::array({"10.0.0.1"})},
         {"autoSystemRoutingTable", Tree::array({"0.0.0.0/0", "::/0"})},
         {"autoOutboundsInterface", "auto"}}},
       {"sniffing",
        {{"enabled", true},
         {"destOverride", Tree::array({"http", "tls", "quic"})},
         {"routeOnly", true}}}},
      {{"tag", "socks-in"},
       {"listen", "127.0.0.1"},
       {"port", 10808},
       {"protocol", "socks"},
       {"settings", {{"udp", true}}},
       {"sniffing",
        {{"enabled", true}, {"destOverride", Tree::array({"http", "tls"})}, {"routeOnly", true}}}},
  });
  // The "proxy" tag that the rules use has no entry in this list.
  cfg["outbounds"] = Tree::array({
      {{"tag", "direct"}, {"protocol", "freedom"}, {"settings", {{"domainStrategy", "AsIs"}}}},
      {{"tag", "block"}, {"protocol", "blackhole"}},
      {{"tag", "dns-out"}, {"protocol", "dns"}},
  });
  cfg["routing"] = {
      {"domainStrategy", "AsIs"},
      {"domainMatcher", "mph"},
      {"rules", Tree::array({
                    Rule({{"inboundTag", Tree::array({"dns-remote"})}}, "proxy"),
                    Rule({{"inboundTag", Tree::array({"dns-direct"})}}, "direct"),
                    Rule({{"inboundTag", Tree::array({"tun-in"})}, {"port", "53"}}, "dns-out"),
                    Rule({{"protocol", Tree::array({"bittorrent"})}}, "block"),
                    Rule({{"ip", Tree::array({"geoip:private"})}}, "direct"),
                    Rule({{"domain", services}}, "direct"),
                    Rule({{"domain", search}}, "proxy"),
                    Rule({{"domain", Tree::array({"geosite:cn"})}}, "direct"),
                    Rule({{"ip", Tree::array({"geoip:cn"})}}, "direct"),
                    Rule({{"network", "tcp,udp"}}, "proxy"),
                })},
  };
  return cfg;
}

// Built on first use and never freed, so the views returned by the accessors stay valid until the
// process ends.
const BaseConfigSettings& BuildBaseSettings() {
  static const BaseConfigSettings* settings = new BaseConfigSettings{
      KORVIX_REMOTE_RESOLVER,
      KORVIX_DIRECT_RESOLVER,
      {KORVIX_SERVICE_API_DOMAIN, KORVIX_SERVICE_WEB_DOMAIN, KORVIX_SERVICE_NODE_DOMAIN},
      {KORVIX_SEARCH_CN_DOMAIN_1, KORVIX_SEARCH_CN_DOMAIN_2}};
  return *settings;
}

std::string_view RemoteResolver() { return BuildBaseSettings().remote_resolver; }
std::string_view DirectResolver() { return BuildBaseSettings().direct_resolver; }
// The index is not range-checked and must be 0 to 2.
std::string_view ServiceDomain(int i) { return BuildBaseSettings().service_domains[i]; }
std::string_view SearchEngineDomain(int i) { return BuildBaseSettings().search_domains[i]; }

std::string SearchEngineMatcher(const BaseConfigSettings& settings, int i) {
  return "domain:" + settings.search_domains[i];
}
std::string SearchEngineMatcher(int i) { return SearchEngineMatcher(BuildBaseSettings(), i); }

const std::string& BaseConfigJson() {
  static const std::string* text =
      new std::string(EncodeIndented(BuildBaseConfig(BuildBaseSettings())));
  return *text;
}

}  // namespace korvix::helper_shell
