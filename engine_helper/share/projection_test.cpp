/*
 * Checks the projection by comparing JSON text: each table case is parsed with ParseShareJson,
 * projected, and written with CompactSorted, with "rejected" standing for nullopt. The first test
 * drives whole outbounds through Project, the second calls projectShareStream directly, and the
 * third covers the emptiness rule and the transport names they both rest on. Since output keys are
 * sorted, expected texts must list their members in sorted order at each level, whatever order the
 * input has.
 */
#include "engine_helper/share/projection.h"

#include <gtest/gtest.h>

namespace korvix::share {
namespace {

// The projected outbound written as JSON, or "rejected".
std::string Project(const char* outbound_json) {
  auto tree = ParseShareJson(outbound_json);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_TRUE(tree.ok()) << outbound_json;
  // Leaves before tree.value() is used on a failed parse. The text matches no expected result, so
  // the case fails in the comparison as well.
  if (!tree.ok()) return "bad test input";
  auto projected = projectShareOutbound(tree.value());
  return projected ? projected->CompactSorted() : "rejected";
}

// Separates the three outcomes for bad input: an unknown protocol or stream network rejects the
// outbound, a settings or stream member of the wrong kind is ignored, and an empty member
// disappears.
TEST(ShareProjection, Outbounds) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  // Numbers are compared as text. In the socks case port 1.080e3 must come back exactly so, not as
  // 1080, while pass 0.0 has only zero digits and goes. Settings appear as {} when nothing is
  // kept, but an empty stream is left out altogether.
  const Case cases[] = {
      {"empty members of settings go",
       R"({"protocol":"vless","settings":{"address":"a","port":443,"id":"u","level":0,"email":"","flow":"","encryption":"none"}})",
       R"({"protocol":"vless","settings":{"address":"a","encryption":"none","id":"u","port":443}})"},
      {"protocol is lower-cased", R"({"protocol":"VLESS"})",
       R"({"protocol":"vless","settings":{}})"},
      {"unknown protocol", R"({"protocol":"freedom","settings":{}})", "rejected"},
      {"wireguard", R"({"protocol":"wireguard"})", "rejected"},
      {"protocol of the wrong kind", R"({"protocol":5})", "rejected"},
      {"port zero is empty",
       R"({"protocol":"trojan","settings":{"address":"a","port":0,"password":"p"}})",
       R"({"protocol":"trojan","settings":{"address":"a","password":"p"}})"},
      {"numbers keep their text",
       R"({"protocol":"socks","settings":{"address":"a","port":1.080e3,"user":"","pass":0.0}})",
       R"({"protocol":"socks","settings":{"address":"a","port":1.080e3}})"},
      {"mux, proxy settings and sockopt are dropped, tag and sendThrough kept",
       R"({"protocol":"shadowsocks","tag":"t","sendThrough":"0.0.0.0","mux":{"enabled":true},"proxySettings":{"tag":"x"},"targetStrategy":"UseIP",)"
       R"("settings":{"address":"a","port":1,"method":"m","password":"p","ota":true},"streamSettings":{"network":"tcp","sockopt":{"mark":1}}})",
       R"({"protocol":"shadowsocks","sendThrough":"0.0.0.0","settings":{"address":"a","method":"m","password":"p","port":1},"streamSettings":{"network":"raw"},"tag":"t"})"},
      {"settings that are not an object", R"({"protocol":"vmess","settings":[1]})",
       R"({"protocol":"vmess","settings":{}})"},
      {"hysteria",
       R"({"protocol":"hysteria","settings":{"version":2,"address":"h","port":443,"auth":"x"}})",
       R"({"protocol":"hysteria","settings":{"address":"h","port":443,"version":2}})"},
      {"stream of the wrong kind is dropped", R"({"protocol":"vless","streamSettings":"ws"})",
       R"({"protocol":"vless","settings":{}})"},
      {"an empty stream is not written", R"({"protocol":"vless","streamSettings":{"sockopt":{}}})",
       R"({"protocol":"vless","settings":{}})"},
      {"a rejected stream rejects the outbound",
       R"({"protocol":"vless","streamSettings":{"network":"h2"}})", "rejected"},
  };
  // The case name is printed on failure, and EXPECT lets the remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(Project(c.input), c.expected) << c.name;
}

// Calls projectShareStream without an outbound around it, so an empty result shows as {} here,
// where projectShareOutbound would omit the member.
TEST(ShareProjection, Streams) {
  struct Case {
    const char* name;
    const char* stream;
    const char* expected;  // projected stream, or "rejected"
  };
  // Several cases pin a precedence. With method "ws" and network "grpc", just wsSettings survives;
  // with both password and publicKey, P wins over K; and xhttpSettings given as a string is passed
  // over, so path /s comes from splithttpSettings. In the final mask case, udp keeps one of three
  // entries: the first has no type and the last is not an object. The tcp list ends up empty and
  // is not written.
  const Case cases[] = {
      {"tcp is raw", R"({"network":"tcp"})", R"({"network":"raw"})"},
      {"h2", R"({"network":"h2"})", "rejected"},
      {"quic", R"({"network":"quic"})", "rejected"},
      {"no network, other members kept", R"({"security":"tls","tlsSettings":{"serverName":"s"}})",
       R"({"security":"tls","tlsSettings":{"serverName":"s"}})"},
      {"method wins over network",
       R"({"method":"ws","network":"grpc","wsSettings":{"path":"/w"},"grpcSettings":{"serviceName":"g"}})",
       R"({"network":"ws","wsSettings":{"path":"/w"}})"},
      {"network of the wrong kind counts as empty", R"({"network":7,"security":"none"})",
       R"({"security":"none"})"},
      {"security is lower-cased; extra TLS options dropped",
       R"({"network":"raw","security":"TLS","tlsSettings":{"serverName":"s","allowInsecure":true,"alpn":["h2"],"certificates":[{"a":1}],"fingerprint":"","echConfigList":"e","pinnedPeerCertSha256":"p","verifyPeerCertByName":"v"}})",
       R"({"network":"raw","security":"tls","tlsSettings":{"alpn":["h2"],"echConfigList":"e","pinnedPeerCertSha256":"p","serverName":"s","verifyPeerCertByName":"v"}})"},
      {"unknown security", R"({"network":"raw","security":"xtls"})", "rejected"},
      {"none writes no settings", R"({"security":"none","tlsSettings":{"serverName":"s"}})",
       R"({"security":"none"})"},
      {"reality: publicKey becomes password",
       R"({"security":"reality","realitySettings":{"publicKey":"K","serverName":"s","shortId":"1","spiderX":"/","mldsa65Verify":"m","show":true}})",
       R"({"realitySettings":{"mldsa65Verify":"m","password":"K","serverName":"s","shortId":"1","spiderX":"/"},"security":"reality"})"},
      {"reality: password wins",
       R"({"security":"reality","realitySettings":{"publicKey":"K","password":"P"}})",
       R"({"realitySettings":{"password":"P"},"security":"reality"})"},
      {"grpc multiMode false dropped",
       R"({"network":"grpc","grpcSettings":{"multiMode":false,"serviceName":"g","idle_timeout":60}})",
       R"({"grpcSettings":{"serviceName":"g"},"network":"grpc"})"},
      {"grpc multiMode true kept", R"({"network":"grpc","grpcSettings":{"multiMode":true}})",
       R"({"grpcSettings":{"multiMode":true},"network":"grpc"})"},
      {"settings of another network dropped",
       R"({"network":"ws","grpcSettings":{"serviceName":"g"},"kcpSettings":{"mtu":1}})",
       R"({"network":"ws"})"},
      {"kcp", R"({"network":"mkcp","kcpSettings":{"mtu":1350,"tti":0,"congestion":true}})",
       R"({"kcpSettings":{"mtu":1350},"network":"kcp"})"},
      {"splithttp settings when xhttp ones are absent",
       R"({"network":"splithttp","xhttpSettings":"x","splithttpSettings":{"path":"/s","extra":{"a":1},"noSSEHeader":true}})",
       R"({"network":"xhttp","xhttpSettings":{"extra":{"a":1},"path":"/s"}})"},
      {"httpupgrade",
       R"({"network":"httpupgrade","httpupgradeSettings":{"host":"h","path":"/u","headers":{"a":"b"}}})",
       R"({"httpupgradeSettings":{"host":"h","path":"/u"},"network":"httpupgrade"})"},
      {"raw header from tcpSettings",
       R"({"network":"raw","tcpSettings":{"header":{"type":"HTTP","request":{"path":["/"],"method":"GET","headers":{"Host":["h"],"User-Agent":["x"]}},"response":{}}}})",
       R"({"network":"raw","rawSettings":{"header":{"request":{"headers":{"Host":["h"]},"path":["/"]},"type":"http"}}})"},
      {"raw header of another type",
       R"({"network":"raw","rawSettings":{"header":{"type":"none"}}})", R"({"network":"raw"})"},
      {"raw header with an empty request",
       R"({"rawSettings":{"header":{"type":"http","request":{"headers":{}}}}})",
       R"({"rawSettings":{"header":{"type":"http"}}})"},
      {"final mask keeps typed masks and non-empty quic parameters",
       R"({"finalmask":{"udp":[{"settings":{"password":"x"}},{"type":"salamander","settings":{"password":"pw"},"x":1},"s"],"tcp":[{"type":""}],"quicParams":{"congestion":"brutal","brutalUp":"","brutalDown":"10 mbps"},"other":1}})",
       R"({"finalmask":{"quicParams":{"brutalDown":"10 mbps","congestion":"brutal"},"udp":[{"settings":{"password":"pw"},"type":"salamander"}]}})"},
      {"an empty final mask is not written",
       R"({"finalmask":{"udp":[{"type":""}],"quicParams":{"a":""}}})", R"({})"},
  };
  for (const Case& c : cases) {
    auto tree = ParseShareJson(c.stream);
    // ASSERT ends the whole test here, since tree.value() below needs a parsed tree; later cases
    // then do not run.
    ASSERT_TRUE(tree.ok()) << c.name;
    auto projected = projectShareStream(tree.value());
    EXPECT_EQ(projected ? projected->CompactSorted() : "rejected", c.expected) << c.name;
  }
}

// Exercises the helpers directly, so a failure here explains failures in the table tests above.
TEST(ShareProjection, EmptinessAndNetworkNames) {
  // One sample or more for each kind that can be empty. -0.0 and 0e10 show that sign, point and
  // exponent do not matter, only the mantissa digits.
  for (const char* empty : {"null", "\"\"", "false", "0", "-0.0", "0e10", "{}", "[]"}) {
    auto v = ParseShareJson(empty);
    ASSERT_TRUE(v.ok());
    EXPECT_TRUE(emptyShareValue(&v.value())) << empty;
  }
  // Near misses that must be kept: a blank is still text, 1e-400 would become zero if converted to
  // a double, and containers holding just null are not empty because their contents are not
  // inspected.
  for (const char* kept : {"\" \"", "true", "1e-400", "0.001", "{\"a\":null}", "[null]"}) {
    auto v = ParseShareJson(kept);
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(emptyShareValue(&v.value())) << kept;
  }
  // An absent member arrives as a null pointer from Member, so this is the case copyShareFields
  // depends on.
  EXPECT_TRUE(emptyShareValue(nullptr));
  EXPECT_EQ(canonicalShareNetwork("WebSocket"), "ws");
  EXPECT_EQ(canonicalShareNetwork("MKCP"), "kcp");
  EXPECT_EQ(canonicalShareNetwork(""), "raw");
  // The literal is split because a hex escape takes as many hex digits as follow: joined up, the
  // "c" of "cp" would be read as part of \xAA. Lower-casing must therefore handle more than ASCII
  // for this name to be found.
  EXPECT_EQ(canonicalShareNetwork("\xE2\x84\xAA"
                                  "cp"),
            "kcp");  // Go lower-cases the Kelvin sign to k
  EXPECT_EQ(canonicalShareNetwork("h2"), std::nullopt);
  // The two functions differ on an empty name: canonicalShareNetwork maps it to "raw", while
  // KnownTransportName does not accept it. Both ignore case.
  EXPECT_FALSE(KnownTransportName(""));
  EXPECT_TRUE(KnownTransportName("SplitHTTP"));
}

}  // namespace
}  // namespace korvix::share
