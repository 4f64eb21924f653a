/*
 * Sends Hysteria2 links through the complete conversion, not just the link parser, with a table in
 * place of the proxy core. Accepted links are compared with the full JSON text, so a changed,
 * extra or missing member fails the test. Rejected links are only told apart from accepted ones,
 * not by their reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine_helper/share/share.h"
#include "engine_helper/share/testing/table_core.h"

namespace korvix::share {
namespace {

// The "streamSettings" and "settings" of the one converted outbound, or "rejected".
std::string Hy2(const std::string& link) {
  // The link is the whole input, so rejecting it leaves no outbound, and the conversion reports
  // its own text instead of the parser's. Checking that text keeps an unrelated error from passing
  // unnoticed as a rejection.
  testing::TableCore core;
  auto out = ConvertShareLinksToXrayJson(link, "", core);
  if (!out.ok()) {
    EXPECT_EQ(out.error().message(), "no valid outbound found") << link;
    return "rejected";
  }
  return out.value();
}

// The expected text has its members in alphabetical order, not in the order the parser sets them:
// "version" is set first but comes last. `stream_rest` is given without its braces, and `tag`
// brings its own leading comma.
std::string Doc(const std::string& settings, const std::string& stream_rest,
                const std::string& tag = "") {
  return R"({"outbounds":[{"protocol":"hysteria","settings":)" + settings +
         R"(,"streamSettings":{)" + stream_rest + "}" + tag + "}]}";
}

TEST(ShareHysteria2, AcceptedLinks) {
  struct Case {
    const char* link;
    std::string expected;
  };
  // The part most accepted cases share. "finalmask" sorts before it, so it is put in front where a
  // case has one. There is no "tlsSettings" because these links leave every member of it empty.
  const std::string h =
      R"("hysteriaSettings":{"auth":"pw","version":2},"network":"hysteria","security":"tls")";
  const Case cases[] = {
      {"hysteria2://pw@example.com:1000-1010?obfs=salamander&obfs-password=abcd#hop",
       Doc(R"({"address":"example.com","port":1000,"version":2})",
           R"("finalmask":{"udp":[{"settings":{"password":"abcd"},"type":"salamander"},)"
           R"({"settings":{"interval":"30","mode":"intervalLocal,intervalRemote","remotePorts":"1000-1010"},"type":"udphop"}]},)" +
               h,
           R"(,"tag":"hop")")},
      {"hy2://pw@example.com:1000-1010,2000?hop-interval=5",
       Doc(R"({"address":"example.com","port":1000,"version":2})",
           R"("finalmask":{"udp":[{"settings":{"interval":"5","mode":"intervalLocal,intervalRemote","remotePorts":"1000-1010,2000"},"type":"udphop"}]},)" +
               h)},
      {"hysteria2://pw@example.com:443?ports=2000-2010",
       Doc(R"({"address":"example.com","port":2000,"version":2})",
           R"("finalmask":{"udp":[{"settings":{"interval":"30","mode":"intervalLocal,intervalRemote","remotePorts":"2000-2010"},"type":"udphop"}]},)" +
               h)},
      {"hysteria2://pw@example.com?mport=7",  // the list of "mport" replaces the default port
       Doc(R"({"address":"example.com","port":7,"version":2})", h)},
      {"hysteria2://pw@example.com/?insecure=0&allowInsecure=FALSE&obfs=none&security=tls",
       Doc(R"({"address":"example.com","port":443,"version":2})", h)},
      {"hysteria2://user:pass@[2001:DB8::1]:443,8443?sni=s.example&alpn=h3",
       Doc(R"({"address":"2001:db8::1","port":443,"version":2})",
           R"("finalmask":{"udp":[{"settings":{"interval":"30","mode":"intervalLocal,intervalRemote","remotePorts":"443,8443"},"type":"udphop"}]},)"
           R"("hysteriaSettings":{"auth":"user:pass","version":2},"network":"hysteria","security":"tls","tlsSettings":{"alpn":["h3"],"serverName":"s.example"})")},
      {"hysteria2://example.com:8443?up=100%20mbps",  // an empty "down" goes in projection
       Doc(R"({"address":"example.com","port":8443,"version":2})",
           R"("finalmask":{"quicParams":{"brutalUp":"100 mbps","congestion":"brutal"}},"hysteriaSettings":{"version":2},"network":"hysteria","security":"tls")")},
  };
  for (const Case& c : cases) EXPECT_EQ(Hy2(c.link), c.expected) << c.link;
}

TEST(ShareHysteria2, RejectedLinks) {
  for (const char* link : {
           "hysteria2://pw@example.com:1000-1010?hop-interval=4",
           "hysteria2://pw@example.com:1000-1010?hop-interval=x",
           "hysteria2://pw@example.com:443?hop-interval=30",  // single port: no hopping
           "hysteria2://pw@example.com:443?insecure=1",
           "hysteria2://pw@example.com:443?allowInsecure=yes",
           "hysteria2://pw@example.com:443?pinSHA256=ab",
           "hysteria2://pw@example.com:443?security=reality",
           "hysteria2://pw@example.com:443?ports=2000-2010&mport=3000",
           "hysteria2://pw@example.com:1000-1010?ports=2000",
           "hysteria2://pw@example.com:443?ports=",
           "hysteria2://pw@example.com:0",
           "hysteria2://pw@example.com:20-10",
           "hysteria2://pw@example.com:65536",
           "hysteria2://pw@example.com:1,,2",
           "hysteria2://pw@example.com:1-2-3",
           "hysteria2://pw@[not-an-ip]:443",
           "hysteria2://pw@[::1]x:443",
           "hysteria2://pw@:443",
           "hysteria2://pw@example.com:443/path",
           "hysteria2://pw@example.com:443?obfs=salamander&obfs-password=abc",
           "hysteria2://pw@example.com:443?obfs=none&obfs-password=abcd",
           "hysteria2://pw@example.com:443?obfs=other",
           "hysteria2://pw@example.com:443?sni=a&sni=b",  // every key exactly once
           "hysteria2://pw@example.com:443?a=1;b=2",
           "hysteria2://pw@example.com:443?a=%zz",
       }) {
    EXPECT_EQ(Hy2(link), "rejected") << link;
  }
}

}  // namespace
}  // namespace korvix::share
