/*
 * Runs the share-text conversion end to end and compares the whole output document, or the whole
 * error text, as one string. Table-driven tests feed links and JSON through a converter call
 * backed by a TableCore, which can refuse protocols, count its builds and use up time on a clock
 * set by the test. Further tests pin down how often the core is asked, how its checks share one
 * time budget, and where that budget ends a conversion. The age tests read vectors from the test
 * data, or seal share text of their own, so that both failing decryption and the handling of
 * decrypted text are covered.
 */
#include "engine_helper/share/share.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_helper/age/age.h"
#include "engine_helper/age/encoding.h"
#include "engine_helper/share/testing/table_core.h"
#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/testdata/testdata.h"

namespace korvix::share {
namespace {

using testing::TableCore;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Replaces "$ID" by the test UUID.
std::string Expand(std::string text) {
  // The search restarts at the front after each replacement. It ends because the UUID put in
  // contains no "$ID" itself.
  for (std::size_t at; (at = text.find("$ID")) != std::string::npos;) text.replace(at, 3, kId);
  return text;
}

// The output document, or "error: " and the error text.
std::string Convert(const std::string& text, const CoreChecks& core, const std::string& key = "") {
  // Default options apply here: no limit on outbounds and no time budget. A document starts with
  // "{", so the "error: " prefix cannot be mistaken for a successful result, and one string
  // comparison covers both outcomes.
  auto result = ConvertShareLinksToXrayJson(text, key, core);
  return result.ok() ? result.value() : std::string("error: ").append(result.error().message());
}

// Picks one of four encodings: `url` chooses the alphabet with "-" and "_" over the one with "+"
// and "/", and `pad` decides whether "=" fills up the last group.
std::string Base64(std::string_view data, bool url, bool pad) {
  const base64::Encoding& e =
      url ? (pad ? base64::Url() : base64::RawUrl()) : (pad ? base64::Std() : base64::RawStd());
  return e.Encode(data);
}

// One row of a table test. Rows are plain string literals so that the "$ID" placeholder and
// VLESS_SETTINGS can be used in both the input and the expected text.
struct Golden {
  const char* name;
  const char* input;     // "$ID" stands for the UUID
  const char* expected;  // the document, or "error: ..."
};

// Runs the rows in [begin, end). The placeholder is expanded on both sides, since the UUID shows
// up in the output too. A failing row is reported by its name and the rows after it still run.
void RunGolden(const Golden* begin, const Golden* end, const CoreChecks& core) {
  for (const Golden* g = begin; g != end; ++g) {
    EXPECT_EQ(Convert(Expand(g->input), core), Expand(g->expected)) << g->name;
  }
}

// The settings member that a plain vless link to example.com:443 gives. It has to be a macro: only
// string literals placed side by side are joined by the compiler, and a constant would not be. It
// holds just this member, so each row opens the outbound before it and closes it after it, with
// "streamSettings" or "tag" in between as sorted order demands.
#define VLESS_SETTINGS \
  R"("settings":{"address":"example.com","encryption":"none","id":"$ID","port":443})"

// Shows what each part of a vless link becomes. A link without a query gets no streamSettings at
// all, while a usable query brings in a network and a security, "raw" and "none" when the link
// names neither. Aliases come out under one name: tcp as raw, mkcp as kcp, splithttp as xhttp. A
// value that cannot be converted drops the link, and as each such row holds a single link, the
// conversion then ends with "no valid outbound found".
TEST(ShareConvert, VlessLinks) {
  // The numeric rows sit just past a limit: port 65536 is one more than 16 bits hold, and tti
  // 4294967296 is one more than 32 bits hold. In the final mask row the first udp entry has no
  // type and disappears, while the second is kept and "UDP" comes out as "udp". The last row has
  // no line with a known lower-case scheme, so it fails as a format and not as a link.
  const Golden cases[] = {
      {"no query: no stream at all", "vless://$ID@example.com:443",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS "}]}"},
      {"tls falls back to the host as server name", "vless://$ID@example.com:443?security=tls",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"raw","security":"tls","tlsSettings":{"serverName":"example.com"}}}]})"},
      {"ws keeps the link's host as server name, not the ws host",
       "vless://$ID@example.com:443?type=ws&security=tls&host=cdn&path=/x#Node%20A",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"example.com"},"wsSettings":{"host":"cdn","path":"/x"}},"tag":"Node A"}]})"},
      {"reality",
       "vless://"
       "$ID@example.com:443?security=reality&pbk=PBK&sid=ab12&fp=chrome&flow=xtls-rprx-vision",
       R"({"outbounds":[{"protocol":"vless","settings":{"address":"example.com","encryption":"none","flow":"xtls-rprx-vision","id":"$ID","port":443},)"
       R"("streamSettings":{"network":"raw","realitySettings":{"fingerprint":"chrome","password":"PBK","serverName":"example.com","shortId":"ab12"},"security":"reality"}}]})"},
      {"tls options",
       "vless://$ID@example.com:443?security=tls&sni=s.example&alpn=h2,http/"
       "1.1&fp=firefox&allowInsecure=1&encryption=mlkem",
       R"({"outbounds":[{"protocol":"vless","settings":{"address":"example.com","encryption":"mlkem","id":"$ID","port":443},)"
       R"("streamSettings":{"network":"raw","security":"tls","tlsSettings":{"alpn":["h2","http/1.1"],"fingerprint":"firefox","serverName":"s.example"}}}]})"},
      {"grpc multi", "vless://$ID@example.com:443?type=grpc&mode=multi&serviceName=svc",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"grpcSettings":{"multiMode":true,"serviceName":"svc"},"network":"grpc","security":"none"}}]})"},
      {"grpc gun has no multiMode",
       "vless://$ID@example.com:443?type=grpc&mode=gun&serviceName=svc",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"grpcSettings":{"serviceName":"svc"},"network":"grpc","security":"none"}}]})"},
      {"grpc with another mode is rejected", "vless://$ID@example.com:443?type=grpc&mode=stream",
       "error: no valid outbound found"},
      {"upper-case type keeps its name but gets no settings",
       "vless://$ID@example.com:443?type=WS&host=cdn",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"ws","security":"none"}}]})"},
      {"http header alone", "vless://$ID@example.com:443?headerType=http",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"raw","rawSettings":{"header":{"type":"http"}},"security":"none"}}]})"},
      {"http header with paths and hosts",
       "vless://$ID@example.com:443?type=tcp&headerType=http&path=/a,/b&host=h1,h2",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"raw","rawSettings":{"header":{"request":{"headers":{"Host":["h1","h2"]},"path":["/a","/b"]},"type":"http"}},"security":"none"}}]})"},
      {"headerType only counts for raw and tcp",
       "vless://$ID@example.com:443?type=ws&headerType=http",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"ws","security":"none"}}]})"},
      {"kcp numbers", "vless://$ID@example.com:443?type=mkcp&mtu=1350",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"kcpSettings":{"mtu":1350},"network":"kcp","security":"none"}}]})"},
      {"kcp number out of range", "vless://$ID@example.com:443?type=kcp&tti=4294967296",
       "error: no valid outbound found"},
      {"xhttp extra is kept as JSON",
       "vless://$ID@example.com:443?type=splithttp&path=/"
       "p&mode=auto&extra=%7B%22xPaddingBytes%22%3A%22100-1000%22%7D",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"xhttp","security":"none","xhttpSettings":{"extra":{"xPaddingBytes":"100-1000"},"mode":"auto","path":"/p"}}}]})"},
      {"xhttp extra that is no JSON", "vless://$ID@example.com:443?type=xhttp&extra=%7B",
       "error: no valid outbound found"},
      {"final mask",
       "vless://"
       "$ID@example.com:443?fm=%7B%22UDP%22%3A%5B%7B%22settings%22%3A1%7D%2C%7B%22type%22%3A%"
       "22salamander%22%2C%22settings%22%3A%7B%22password%22%3A%22pw%22%7D%7D%5D%7D",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"finalmask":{"udp":[{"settings":{"password":"pw"},"type":"salamander"}]},"network":"raw","security":"none"}}]})"},
      {"final mask of the wrong shape", "vless://$ID@example.com:443?fm=%5B1%5D",
       "error: no valid outbound found"},
      {"a transport the core does not know", "vless://$ID@example.com:443?type=h2",
       "error: no valid outbound found"},
      {"a security the projection does not carry", "vless://$ID@example.com:443?security=xtls",
       "error: no valid outbound found"},
      {"IPv6 address in canonical form, server name as written",
       "vless://$ID@[2001:DB8:0::1]:443?security=tls",
       R"({"outbounds":[{"protocol":"vless","settings":{"address":"2001:db8::1","encryption":"none","id":"$ID","port":443},)"
       R"("streamSettings":{"network":"raw","security":"tls","tlsSettings":{"serverName":"2001:DB8:0::1"}}}]})"},
      {"no port", "vless://$ID@example.com", "error: no valid outbound found"},
      {"empty port", "vless://$ID@example.com:", "error: no valid outbound found"},
      {"port beyond 16 bits", "vless://$ID@example.com:65536", "error: no valid outbound found"},
      {"bad escape in the name", "vless://$ID@example.com:443#%zz",
       "error: no valid outbound found"},
      {"pairs with ';' are dropped, so no stream", "vless://$ID@example.com:443?a=1;b=2",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS "}]}"},
      {"first of repeated keys counts",
       "vless://$ID@example.com:443?type=ws&type=grpc&path=/1&path=/2",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"streamSettings":{"network":"ws","security":"none","wsSettings":{"path":"/1"}}}]})"},
      {"characters escaped as Go escapes them", "vless://$ID@example.com:443#a%3Cb%3E%26%E2%80%A8",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
       R"(,"tag":"a\u003cb\u003e\u0026\u2028"}]})"},
      {"invalid UTF-8 in the name comes out as U+FFFD", "vless://$ID@example.com:443#a%FFb",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS ",\"tag\":\"a\xEF\xBF\xBD"
       "b\"}]}"},
      {"upper-case scheme is no link list", "VLESS://$ID@example.com:443",
       "error: unsupported share format"},
  };
  // A TableCore made without arguments refuses none of the protocols used here, so the rows that
  // fail do so for reasons other than a refused protocol.
  RunGolden(std::begin(cases), std::end(cases), TableCore());
}

// Covers the schemes whose defaults differ from vless. Trojan treats a missing security and "none"
// alike as tls once there is a query, and takes the server name from the ws host, where vless
// keeps the link's own host.
TEST(ShareConvert, OtherSchemes) {
  // The Base64 shadowsocks row has the password "sec:ret", so method and password are split at the
  // first colon only; socks refuses a second colon instead. In the last row the vless line makes
  // the text a link list, and the http line is then tried as a link, fails and is passed over
  // without failing the others.
  const Golden cases[] = {
      {"vmess", "vmess://$ID@example.com:443?encryption=auto&type=ws&host=h&security=tls",
       R"({"outbounds":[{"protocol":"vmess","settings":{"address":"example.com","id":"$ID","port":443,"security":"auto"},)"
       R"("streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"example.com"},"wsSettings":{"host":"h"}}}]})"},
      {"vmess with a Base64 body has no port", "vmess://eyJhZGQiOiJleGFtcGxlLmNvbSJ9",
       "error: no valid outbound found"},
      {"trojan without query has no stream", "trojan://secret@example.com:443",
       R"({"outbounds":[{"protocol":"trojan","settings":{"address":"example.com","password":"secret","port":443}}]})"},
      {"trojan with a query defaults to tls", "trojan://secret@example.com:443?type=raw",
       R"({"outbounds":[{"protocol":"trojan","settings":{"address":"example.com","password":"secret","port":443},"streamSettings":{"network":"raw","security":"tls"}}]})"},
      {"trojan security none becomes tls; ws host becomes server name",
       "trojan://secret@example.com:443?security=none&type=ws&host=cdn",
       R"({"outbounds":[{"protocol":"trojan","settings":{"address":"example.com","password":"secret","port":443},)"
       R"("streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":"cdn"},"wsSettings":{"host":"cdn"}}}]})"},
      {"an escaped plus stays a plus, a raw plus is a blank", "trojan://p%2Bq+r@example.com:443",
       R"({"outbounds":[{"protocol":"trojan","settings":{"address":"example.com","password":"p+q r","port":443}}]})"},
      {"shadowsocks in clear", "ss://aes-128-gcm:secret@1.2.3.4:8388#s",
       R"({"outbounds":[{"protocol":"shadowsocks","settings":{"address":"1.2.3.4","method":"aes-128-gcm","password":"secret","port":8388},"tag":"s"}]})"},
      {"shadowsocks in Base64", "ss://YWVzLTEyOC1nY206c2VjOnJldA@example.com:8388",
       R"({"outbounds":[{"protocol":"shadowsocks","settings":{"address":"example.com","method":"aes-128-gcm","password":"sec:ret","port":8388}}]})"},
      {"shadowsocks without cipher", "ss://OnNlY3JldA==@example.com:8388",
       "error: no valid outbound found"},
      {"shadowsocks without user information", "ss://example.com:8388",
       "error: no valid outbound found"},
      {"socks with user", "socks://dXNlcjpwYXNz@example.com:1080",
       R"({"outbounds":[{"protocol":"socks","settings":{"address":"example.com","pass":"pass","port":1080,"user":"user"}}]})"},
      {"socks without user", "socks://example.com:1080",
       R"({"outbounds":[{"protocol":"socks","settings":{"address":"example.com","port":1080}}]})"},
      {"socks user with two colons", "socks://YTpiOmM=@example.com:1080",
       "error: no valid outbound found"},
      {"unknown scheme among links", "vless://$ID@example.com:443\nhttp://example.com:80",
       R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS "}]}"},
  };
  RunGolden(std::begin(cases), std::end(cases), TableCore());
}

// Covers how a text is split into links and how Base64 around it is removed.
TEST(ShareConvert, LinkListsAndBase64) {
  const std::string list = Expand(
      "\r\n  vless://$ID@a.example:443#one\r\n"
      "garbage line\n"
      "bad scheme://x\n"
      "vless://$ID@b.example:8443#two  \n");
  // The two links come out in the order of the text, and the lines between them leave no gap or
  // error.
  const std::string expected = Expand(
      R"({"outbounds":[{"protocol":"vless","settings":{"address":"a.example","encryption":"none","id":"$ID","port":443},"tag":"one"},)"
      R"({"protocol":"vless","settings":{"address":"b.example","encryption":"none","id":"$ID","port":8443},"tag":"two"}]})");
  TableCore core;
  EXPECT_EQ(Convert(list, core), expected);

  // Base64 in every accepted form, with line breaks inside, converts like the list itself.
  const std::string url_unpadded = Base64(list + "?>?>", true, false);
  // The appended "?>?>" is there to bring "-" or "_" into the encoding. Without one of them the
  // URL-safe text would use only characters both alphabets share, and the loop below would prove
  // nothing about it. Decoded, the addition is a last line without "://", so the expected document
  // stays the same.
  ASSERT_NE(url_unpadded.find_first_of("-_"), std::string::npos);
  const std::string std_padded = Base64(list, false, true);
  // Cuts after 8 characters and after 12 more, so the rest starts at 20 and no character is lost
  // or doubled. One break is CR LF and the other a bare LF, because both must be accepted inside
  // Base64.
  const std::string wrapped = std_padded.substr(0, 8) + std::string("\r\n") +
                              std_padded.substr(8, 12) + std::string("\n") + std_padded.substr(20);
  for (const std::string& encoded : {std_padded, Base64(list, true, true), url_unpadded, wrapped}) {
    EXPECT_EQ(Convert(encoded, core), expected) << encoded;
  }
  // Wrapped twice is not unwrapped twice.
  EXPECT_EQ(Convert(Base64(Base64(list, false, true), false, true), core),
            "error: unsupported share format");
  // An empty text has no brace and no scheme line, and trying it as Base64 yields no share text
  // either, so it ends as an unsupported format and not as an empty list.
  EXPECT_EQ(Convert("", core), "error: unsupported share format");
  EXPECT_EQ(Convert("not base64 at all!", core), "error: unsupported share format");
  // This one is valid Base64, but the decoded words have no scheme line, and the second pass may
  // not decode again.
  EXPECT_EQ(Convert(Base64("hello world", false, true), core), "error: unsupported share format");
  // A scheme line whose links all fail.
  EXPECT_EQ(Convert("vless://nothing", core), "error: no valid outbound found");
}

// Covers the JSON form: the array as a whole must be right or the conversion fails, while a bad
// element inside it is only skipped.
TEST(ShareConvert, JsonOutbounds) {
  // In the first row 5 is no object, protocol 7 is no text, and "freedom" does not reach the
  // output, so only the vless element is left. Its mux, proxySettings and sockopt are known to the
  // decoding but are not carried into the result. Port 443.0 keeps its spelling, whereas "VLESS",
  // "TLS" and "tcp" come out as "vless", "tls" and "raw". An empty array is well formed and so
  // gives another error than a missing, null or wrongly typed one.
  const Golden cases[] = {
      {"members matched ignoring case, extras dropped, numbers kept as written",
       R"({"Outbounds":[5,{"protocol":7},{"protocol":"freedom"},)"
       R"({"PROTOCOL":"VLESS","tag":"t","mux":{"enabled":true},"proxySettings":{"tag":"x"},)"
       R"("settings":{"address":"a.example","port":443.0,"id":"$ID","level":0,"email":"","flow":""},)"
       R"("streamSettings":{"Network":"tcp","security":"TLS","sockopt":{"mark":1},)"
       R"("TLSSettings":{"ServerName":"sni.example","allowInsecure":true}}}]})",
       R"({"outbounds":[{"protocol":"vless","settings":{"address":"a.example","id":"$ID","port":443.0},)"
       R"("streamSettings":{"network":"raw","security":"tls","tlsSettings":{"serverName":"sni.example"}},"tag":"t"}]})"},
      {"a stream member of the wrong kind skips the element",
       R"({"outbounds":[{"protocol":"vless","streamSettings":{"network":5}},{"protocol":"trojan","settings":{"address":"b","port":1}}]})",
       R"({"outbounds":[{"protocol":"trojan","settings":{"address":"b","port":1}}]})"},
      {"empty array", R"({"outbounds":[]})", "error: no valid outbound found"},
      {"no outbounds member", R"({"inbounds":[]})", "error: invalid share JSON outbounds"},
      {"null outbounds", R"({"outbounds":null})", "error: invalid share JSON outbounds"},
      {"outbounds not a list", R"({"outbounds":{}})", "error: invalid share JSON outbounds"},
      {"not JSON", R"({"outbounds":[})", "error: invalid share JSON outbounds"},
      {"trailing data", R"({"outbounds":[]} x)", "error: invalid share JSON outbounds"},
  };
  RunGolden(std::begin(cases), std::end(cases), TableCore());

  // Base64 of the JSON form is the JSON form.
  const std::string json =
      R"({"outbounds":[{"protocol":"socks","settings":{"address":"s","port":1080}}]})";
  // The encoded text does not start with "{", so it passes the JSON and link checks, is decoded,
  // and is then parsed once more as JSON.
  EXPECT_EQ(Convert(Base64(json, false, true), TableCore()),
            R"({"outbounds":[{"protocol":"socks","settings":{"address":"s","port":1080}}]})");
}

// The core's refusal drops a single outbound; only when nothing is left does the conversion fail.
TEST(ShareConvert, CoreVerdictDecides) {
  const std::string text = Expand(
      "trojan://secret@example.com:443\nvless://$ID@example.com:443\nvless://$ID@b.example:1");
  // Refused by the core: dropped; the rest keeps its order.
  TableCore refuses_trojan({"trojan"});
  // The refused trojan link comes first in the text, so this also shows that the output begins
  // with the first outbound that passes, not with an empty place.
  EXPECT_EQ(
      Convert(text, refuses_trojan),
      Expand(
          R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS
          R"(},{"protocol":"vless","settings":{"address":"b.example","encryption":"none","id":"$ID","port":1}}]})"));
  // Each candidate is built once: these projections read exactly like their candidates.
  EXPECT_EQ(refuses_trojan.builds(), 3);
  // With both protocols refused the list stays empty. A refusal is a verdict and not a timeout, so
  // the usual error for an empty list appears.
  TableCore refuses_all({"trojan", "vless"});
  EXPECT_EQ(Convert(text, refuses_all), "error: no valid outbound found");
}

// Counts the core's runs, since each one is costly. The count depends on whether a projection
// exists and whether its text differs from the candidate's.
TEST(ShareConvert, EachDistinctOutboundIsCheckedOnce) {
  struct Case {
    const char* name;
    // Already expanded, unlike the input of a Golden row.
    std::string text;
    // A value of 9 is above the number of links in any of these rows and so does not limit them.
    std::size_t max_outbounds;
    // Expected core runs: 2 for a candidate plus a different projection, 1 when both read the
    // same, 0 when there is no projection, and 1 for three links with a limit of one, because the
    // loop stops before the second candidate.
    int builds;
  };
  const Case cases[] = {
      // The TLS candidate carries empty members that its projection drops: two texts.
      {"projection reads differently", Expand("vless://$ID@example.com:443?security=tls"), 9, 2},
      {"projection reads the same", Expand("vless://$ID@example.com:443"), 9, 1},
      {"the projection refuses it: no core run",
       Expand("vless://$ID@example.com:443?security=xtls"), 9, 0},
      {"only as many outbounds as asked for",
       Expand("vless://$ID@a.example:443\nvless://$ID@b.example:443\nvless://$ID@c.example:443"), 1,
       1},
  };
  for (const Case& c : cases) {
    // A new core for each row, so that the counter starts at zero.
    TableCore core;
    ConvertOptions options;
    options.max_outbounds = c.max_outbounds;
    (void)ConvertShareLinksToXrayJson(c.text, "", core, options);
    // Only the count matters here. The conversion's result is ignored because the xtls row ends in
    // an error by design.
    EXPECT_EQ(core.builds(), c.builds) << c.name;
  }

  // What is checked: the candidate as converted, then the projection that is handed out.
  TableCore core;
  auto out =
      ConvertShareLinksToXrayJson(Expand("vless://$ID@example.com:443?security=tls"), "", core);
  ASSERT_TRUE(out.ok());
  const auto checked = core.checked();
  // An ASSERT, because the lines below index both entries and must not run on a shorter list.
  ASSERT_EQ(checked.size(), 2u);
  // The empty fingerprint is one of the members that the projection leaves out, which proves that
  // the first text checked is the candidate before its reduction.
  EXPECT_NE(checked[0].find(R"("fingerprint":"")"), std::string::npos) << checked[0];
  // Both texts are compact with sorted members, so wrapping the second checked text must give the
  // output byte for byte. What is handed out is thus exactly what the core has seen.
  EXPECT_EQ(R"({"outbounds":[)" + checked[1] + "]}", out.value());
}

// Checks that the budget belongs to the conversion as a whole and not to each check. Time moves
// only through the `clock` variable, so the test needs no real waiting and its numbers are exact.
TEST(ShareConvert, ChecksShareOneBudget) {
  using std::chrono::milliseconds;
  // Captured by reference in options.now and also passed to the cores by address, so it must
  // outlive both.
  TableCore::TimePoint clock{};
  ConvertOptions options;
  // The deadline is worked out anew at the start of each conversion, as the clock's time then plus
  // 5000 ms.
  options.checks_budget = milliseconds(5000);
  options.now = [&clock] { return clock; };

  // The second check gets what the first one left and gives up: the conversion fails at once
  // instead of waiting, and says why.
  TableCore slow;
  // Each check of this core needs 3000 ms. The tls link needs two checks, candidate and
  // projection, and 6000 ms do not fit into 5000.
  slow.Slow(milliseconds(3000), &clock);
  auto out = ConvertShareLinksToXrayJson(Expand("vless://$ID@example.com:443?security=tls"), "",
                                         slow, options);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "outbound checks timed out");
  // The first check is offered the full 5000 ms and the second the 2000 ms left over. A budget per
  // check would show 5000 twice.
  EXPECT_EQ(slow.budgets(), (std::vector<milliseconds>{milliseconds(5000), milliseconds(2000)}));

  // A budget used up before the next candidate: no further run of the core.
  clock = {};
  TableCore spent;
  // One check takes the whole budget. Nothing is left for the second link, and zero left counts as
  // run out, so the core is not started for it.
  spent.Slow(milliseconds(5000), &clock);
  out = ConvertShareLinksToXrayJson(Expand("vless://$ID@a.example:443\nvless://$ID@b.example:443"),
                                    "", spent, options);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "outbound checks timed out");
  // These links have projections that read like their candidates, so a second run could only come
  // from the second link.
  EXPECT_EQ(spent.builds(), 1);

  // Within the budget nothing changes.
  clock = {};
  TableCore quick;
  // Two checks of 100 ms use 200 of the 5000 ms.
  quick.Slow(milliseconds(100), &clock);
  out = ConvertShareLinksToXrayJson(Expand("vless://$ID@example.com:443?security=tls"), "", quick,
                                    options);
  EXPECT_TRUE(out.ok());
}

// Reads a vector of the age test data: its header lines and the age file after them.
struct AgeVector {
  // The outcome the vector states for itself, such as "success" or "no match".
  std::string expect;
  // The secret key text; if the header has several identity lines, the last one is kept.
  std::string identity;
  // The age file as raw bytes, which may be armored text or binary.
  std::string file;
};

// Header lines have the form "name: value" and end at the first blank line. A vector that cannot
// be read gives empty fields instead of an error, which is why the tests assert on a field before
// relying on most vectors.
AgeVector ReadAgeVector(const std::string& name) {
  // Binary mode keeps the bytes as they are. In text mode Windows would translate line ends and so
  // damage a binary age file.
  std::ifstream in(korvix::testdata::Path("age/" + name), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  AgeVector v;
  // Only the first blank line counts; later ones belong to the file. Without any, the whole text
  // is read as header and `file` stays empty.
  const std::size_t body = text.find("\n\n");
  std::istringstream header(text.substr(0, body));
  for (std::string line; std::getline(header, line);) {
    // The offsets 8 and 10 are the lengths of "expect: " and "identity: ".
    if (line.rfind("expect: ", 0) == 0) v.expect = line.substr(8);
    if (line.rfind("identity: ", 0) == 0) v.identity = line.substr(10);
  }
  if (body != std::string::npos) v.file = text.substr(body + 2);
  return v;
}

// The ASCII armor of a binary age file.
std::string Armor(std::string_view file) {
  const std::string encoded = base64::Std().Encode(file);
  std::string armored = std::string(age::kArmorBeginLine) + "\n";
  // Lines hold 64 characters; substr stops at the end of the text, so the last line may be
  // shorter.
  for (std::size_t i = 0; i < encoded.size(); i += 64) armored += encoded.substr(i, 64) + "\n";
  return armored + "-----END AGE ENCRYPTED FILE-----\n";
}

// Covers the errors of the age path on ready-made vectors. The key checks stand first because they
// need no decryption and so still run where the crypto library lacks X25519; everything after the
// probe is skipped there.
TEST(ShareConvert, AgeArmor) {
  KORVIX_SKIP_WITHOUT_TESTDATA("age");
  TableCore core;
  const AgeVector ok = ReadAgeVector("armor_x25519");
  ASSERT_EQ(ok.expect, "success");
  const AgeVector no_match = ReadAgeVector("armor_no_match");
  ASSERT_EQ(no_match.expect, "no match");

  // Key checks come before anything else is looked at (even a corrupt armor).
  const std::string garbage = std::string(age::kArmorBeginLine) + "\n!!!\n";
  EXPECT_EQ(Convert(garbage, core, ""), "error: missing age secret key");
  // Blanks and line ends before the armor do not hide it, and a key made only of blanks counts as
  // missing, not as invalid.
  EXPECT_EQ(Convert(std::string("  \r\n").append(ok.file), core, " \n "),
            "error: missing age secret key");
  // Four ways for a key to be wrong: the right prefix with a body that does not parse, no known
  // prefix, two valid keys on two lines, and a hybrid prefix put before the body of an X25519 key.
  // The cut at 16 removes exactly "AGE-SECRET-KEY-1".
  for (const std::string& key : std::vector<std::string>{
           "AGE-SECRET-KEY-1XYZ", "not a key", ok.identity + "\n" + ok.identity,
           std::string("AGE-SECRET-KEY-PQ-1") + ok.identity.substr(16)}) {
    EXPECT_EQ(Convert(ok.file, core, key), "error: invalid or unsupported age secret key") << key;
  }
  // A text shorter than the begin line is plain text.
  EXPECT_EQ(Convert(std::string(age::kArmorBeginLine.substr(0, 20)), core, ""),
            "error: unsupported share format");

  auto identity = age::Identity::Parse(ok.identity);
  ASSERT_TRUE(identity.ok());
  // Decrypts once directly, throwing the plaintext away, to learn whether this system can do
  // X25519 at all. Through Convert that lack would only appear as one of the fixed error texts.
  const Error probe = age::Decrypt(ok.file, {identity.value()},
                                   [](std::span<const std::uint8_t>) { return Error(); });
  if (probe.Is(crypto::kUnsupported))
    GTEST_SKIP() << "the system's crypto library lacks X25519 (Wine's CNG)";
  // Any other failure of the probe is a real one and stops the test here, with the cause in the
  // message.
  ASSERT_TRUE(probe.ok()) << probe.message();

  // The vector's plaintext is no share text: the decrypted text's own error is not shown.
  EXPECT_EQ(Convert(ok.file, core, std::string("  ").append(ok.identity).append(" ")),
            "error: decrypted subscription is unsupported");
  // The file is intact but was not encrypted to this identity, which must read differently from a
  // damaged armor.
  EXPECT_EQ(Convert(no_match.file, core, no_match.identity),
            "error: unable to decrypt age subscription");
  for (const char* name :
       {"armor_invalid_character_header", "armor_invalid_character_payload", "armor_no_end_line"}) {
    const AgeVector bad = ReadAgeVector(name);
    // With an empty identity the conversion would stop at the missing key, and the mismatch below
    // would point to the wrong cause.
    ASSERT_FALSE(bad.identity.empty()) << name;
    EXPECT_EQ(Convert(bad.file, core, bad.identity), "error: malformed age armor") << name;
  }

  // Hybrid post-quantum identities, on binary vectors armored here; the binary form itself is
  // no share text.
  const AgeVector hybrid = ReadAgeVector("hybrid");
  const AgeVector hybrid_no_match = ReadAgeVector("hybrid_no_match");
  // Makes sure the vector really exercises the hybrid kind and not the X25519 one.
  ASSERT_EQ(hybrid.identity.rfind("AGE-SECRET-KEY-PQ-1", 0), 0u);
  EXPECT_EQ(Convert(Armor(hybrid.file), core, hybrid.identity),
            "error: decrypted subscription is unsupported");
  EXPECT_EQ(Convert(Armor(hybrid_no_match.file), core, hybrid_no_match.identity),
            "error: unable to decrypt age subscription");
  // Without the armor's begin line the bytes pass on as plain share text. The key is not looked
  // at, and the text then fits none of the accepted forms.
  EXPECT_EQ(Convert(hybrid.file, core, hybrid.identity), "error: unsupported share format");
}

// Encrypts `plaintext` to the X25519 identity `identity_text` as an ASCII-armored age file, so
// that the age path can be tested with share text of our choosing.
std::string SealArmored(std::string_view plaintext, const std::string& identity_text) {
  using crypto::Bytes;
  using crypto::ByteView;
  // Gives a view and no copy, so the string passed in must outlive its use.
  auto bytes = [](std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  auto identity = age::Bech32Decode(identity_text);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a string.
  EXPECT_TRUE(identity.has_value());
  const Bytes& secret = identity->data;
  // Derived from the secret, so whoever holds the same identity can open the file.
  const auto recipient = crypto::X25519PublicKey(secret).value();

  // The file key encrypts the payload indirectly, the ephemeral secret serves this one file, and
  // the nonce separates payload keys. All three are random, so two calls with the same text give
  // different files.
  Bytes file_key(16), ephemeral(32), nonce(16);
  EXPECT_TRUE(crypto::RandomBytes(file_key).ok());
  EXPECT_TRUE(crypto::RandomBytes(ephemeral).ok());
  EXPECT_TRUE(crypto::RandomBytes(nonce).ok());
  const auto share = crypto::X25519PublicKey(ephemeral).value();
  const auto shared = crypto::X25519(ephemeral, recipient).value();
  // The ephemeral share comes first and the recipient second. The reader builds the same salt, so
  // swapping them would give another wrap key and the file would no longer open.
  Bytes salt(share.begin(), share.end());
  salt.insert(salt.end(), recipient.begin(), recipient.end());
  const Bytes wrap_key =
      crypto::HkdfSha256(shared, salt, bytes("age-encryption.org/v1/X25519"), 32).value();
  // A nonce of zeros works here because the wrap key comes from a fresh ephemeral secret and
  // encrypts this one message. The 16 bytes of the file key plus a 16 byte tag give the 32 byte
  // body.
  const Bytes body = crypto::ChaCha20Poly1305Seal(wrap_key, Bytes(12, 0), {}, file_key).value();
  auto raw64 = [&](ByteView b) {
    return base64::RawStd().Encode(
        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };
  // Ends right after "---", without the blank that follows it in the file, because the MAC below
  // is taken over exactly these bytes.
  std::string header =
      "age-encryption.org/v1\n-> X25519 " + raw64(share) + "\n" + raw64(body) + "\n---";
  const Bytes mac_key = crypto::HkdfSha256(file_key, {}, bytes("header"), 32).value();
  const auto mac = crypto::HmacSha256(mac_key, bytes(header)).value();
  // The blank, the MAC and the line end are added only now, since they are not covered by the MAC.
  std::string file = header + " " + raw64(mac) + "\n";
  file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());

  const Bytes payload_key = crypto::HkdfSha256(file_key, nonce, bytes("payload"), 32).value();
  constexpr std::size_t kChunk = 64 * 1024;
  std::uint64_t counter = 0;
  std::size_t at = 0;
  // The test comes at the end so that an empty plaintext still yields one chunk, marked as the
  // last.
  do {
    const std::size_t n = std::min(kChunk, plaintext.size() - at);
    // A plaintext that is an exact multiple of the chunk size ends with a full chunk marked as
    // last, with no empty one after it: 16 MiB make 256 chunks.
    const bool last = at + n == plaintext.size();
    Bytes chunk_nonce(12, 0);
    // Writes the chunk number in big-endian order into bytes 3 to 10, leaving 0 to 2 at zero. For
    // chunk 256 byte 9 is 1 and byte 10 is 0. The byte after them marks the last chunk, so the
    // reader can tell a complete file from one cut off.
    for (int i = 0; i < 8; ++i) chunk_nonce[10 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    chunk_nonce[11] = last ? 1 : 0;
    const Bytes sealed =
        crypto::ChaCha20Poly1305Seal(payload_key, chunk_nonce, {}, bytes(plaintext.substr(at, n)))
            .value();
    // Each sealed chunk is 16 bytes longer than its plaintext because of the tag.
    file.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    at += n;
    ++counter;
  } while (at < plaintext.size());

  return Armor(file);
}

// Covers what happens to share text after a successful decryption, which the ready-made vectors
// cannot show as their plaintext is no share text.
TEST(ShareConvert, AgeSealedShareText) {
  KORVIX_SKIP_WITHOUT_TESTDATA("age");
  const AgeVector v = ReadAgeVector("armor_x25519");
  auto identity = age::Identity::Parse(v.identity);
  ASSERT_TRUE(identity.ok());
  const Error probe = age::Decrypt(ReadAgeVector("armor_x25519").file, {identity.value()},
                                   [](std::span<const std::uint8_t>) { return Error(); });
  if (probe.Is(crypto::kUnsupported))
    GTEST_SKIP() << "the system's crypto library lacks X25519 (Wine's CNG)";

  TableCore core;
  const std::string link = Expand("vless://$ID@example.com:443");
  // Windows line ends and blanks around the armor are normalised away before decryption.
  std::string crlf;
  // Turns each LF of the armor into CR LF, as a file saved on Windows would have it.
  for (char c : SealArmored(link + "\n", v.identity)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The result equals that of the bare link, so neither the armor nor its line ends leave a trace.
  EXPECT_EQ(Convert(" \r\n" + crlf, core, v.identity),
            Expand(R"({"outbounds":[{"protocol":"vless",)" VLESS_SETTINGS "}]}"));
  // Failures after decryption all read the same, whatever the step.
  EXPECT_EQ(Convert(SealArmored("vless://nothing", v.identity), core, v.identity),
            "error: decrypted subscription is unsupported");
  // The same JSON without armor would give "invalid share JSON outbounds"; behind armor that
  // detail is replaced.
  EXPECT_EQ(Convert(SealArmored(R"({"outbounds":1})", v.identity), core, v.identity),
            "error: decrypted subscription is unsupported");
  // Armored text inside armored text is not decrypted twice.
  EXPECT_EQ(Convert(SealArmored(SealArmored(link, v.identity), v.identity), core, v.identity),
            "error: decrypted subscription is unsupported");

  // The plaintext bound: 16 MiB pass, one byte more does not.
  const std::string at_bound(kMaxDecryptedBytes, '#');
  // Both outcomes here are errors, and the text tells them apart: exactly 16777216 bytes get
  // through decryption and fail only because a run of "#" is no share text.
  EXPECT_EQ(Convert(SealArmored(at_bound, v.identity), core, v.identity),
            "error: decrypted subscription is unsupported");
  // With one byte more the collected plaintext reaches 16777217 bytes, the decryption is stopped,
  // and the size error is kept instead of the general one for decrypted text.
  EXPECT_EQ(Convert(SealArmored(at_bound + "#", v.identity), core, v.identity),
            "error: decrypted subscription exceeds the 16 MiB size limit");
}

TEST(ShareConvert, FixWindowsReturnOnlyPairs) {
  // The CR before "c" stands alone and stays. In the final CR CR LF only the second CR is dropped,
  // so a CR LF pair remains in the output: the text is gone through once and not until no pair is
  // left.
  EXPECT_EQ(FixWindowsReturn("a\r\nb\rc\n\r\r\n"), "a\nb\rc\n\r\n");
}

}  // namespace
}  // namespace korvix::share
