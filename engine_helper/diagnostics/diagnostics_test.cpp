/*
 * Checks the ring through its public interface: what is stored for a given text, which limits
 * trigger, and what a snapshot shows in each mode. A fixture pairs a fresh ring with a clock that
 * stands still, so entries have predictable prefixes and byte counts can be worked out exactly.
 * Tests about secrets register them first, write lines that repeat them and then search the stored
 * text. The last test uses the process-wide ring instead, which keeps its state between tests.
 */
#include "engine_helper/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/base64/base64.h"

namespace korvix::diagnostics {
namespace {

using std::chrono::system_clock;

// 2026-12-19T03:20:00Z plus a settable fraction.
struct FixedClock {
  std::chrono::nanoseconds fraction{0};
  // The cast adapts the nanosecond fraction to the tick of the platform's system clock, which may
  // be coarser.
  system_clock::time_point Now() const {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(1797650400) + fraction));
  }
};

class RingTest : public ::testing::Test {
 protected:
  // The lambda reads clock_ at each write, so a test can change the fraction between two lines.
  // clock_ is declared before ring_ and therefore outlives it.
  RingTest() : ring_([this] { return clock_.Now(); }) {}

  // The text part of each entry ("time source text").
  std::vector<std::string> Texts(std::string_view source = "t") const {
    std::vector<std::string> out;
    std::string prefix = std::string(" ") + std::string(source) + " ";
    for (const std::string& e : ring_.Entries()) {
      auto at = e.find(prefix);
      // An entry from another source is returned whole rather than left out, so the indexes are
      // those of all entries: Texts("helper")[1] is the second entry of the ring, not the second
      // one from "helper".
      out.push_back(at == std::string::npos ? e : e.substr(at + prefix.size()));
    }
    return out;
  }
  // Opens a new sanitized window on each call, which empties the ring but keeps registered
  // secrets. If the text does not give exactly one entry, the count comes back instead, so a
  // failed comparison shows what happened.
  std::string Stored(std::string_view text) {
    ring_.Begin(false);
    ring_.Write("t", text);
    auto texts = Texts();
    if (texts.size() == 1) return texts[0];
    std::string count = std::to_string(texts.size());
    return count.append(" entries");
  }

  FixedClock clock_;
  Ring ring_;
};

TEST_F(RingTest, SanitisesLines) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"dial vless://b831381d-6324-4d53-ad4f-8cda48b30811@node.example.com:443?security=reality"
       "&pbk=Zx9#Tokyo%201 ok",
       "dial node.example.com:443 ok"},
      {"start op=ui-1734-1 share=vless://b831381d-6324-4d53-ad4f-8cda48b30811@[2001:db8::1]:8443"
       "?type=ws&path=%2Fp",
       "start op=ui-1734-1 share=[2001:db8::1]:8443"},
      {"proxy at socks://127.0.0.1:10808 and http://:80/x",
       "proxy at 127.0.0.1:10808 and [redacted-url]"},
      {"Token: abc.def", "[redacted-secret]"},
      {"pid=4242", "p[redacted-secret]"},
      {"user B831381D-6324-4D53-AD4F-8CDA48B30811 seen", "user [redacted-id] seen"},
      {"{\"outbounds\":[]}", "[redacted-structured-log]"},
      {"plain line", "plain line"},
      {"bad \xff\xfe bytes \xc3", "bad ? bytes ?"},
      {"a\r\nb", "a\\r\\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stored(c.in), c.want) << c.in;
}

TEST_F(RingTest, EntryFormatAndTime) {
  // 123,456,000 ns is a whole number of microseconds, so it survives a clock with microsecond
  // ticks. The expected stamps show that trailing zeros are dropped and that a zero fraction has
  // no decimal point.
  clock_.fraction = std::chrono::nanoseconds(123456000);
  ring_.Begin(false);
  ring_.Write("engine", "state=Running");
  clock_.fraction = std::chrono::nanoseconds(0);
  ring_.Write("xray", "x");
  EXPECT_EQ(ring_.Entries(),
            (std::vector<std::string>{"2026-12-19T03:20:00.123456Z engine state=Running",
                                      "2026-12-19T03:20:00Z xray x"}));
}

TEST_F(RingTest, RegisteredSecretsAreRedactedInEveryLaterWindow) {
  // The sample mixes secret members with ordinary ones. The address, the flow and the user name
  // must not be registered: a registered "u" would already damage the word "using" below. The
  // numeric "id" is passed over because only strings are collected.
  ring_.RegisterConfig(
      R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"n.example",
      "users":[{"id":"not-a-uuid-secret","flow":"x"}]}]},
      "streamSettings":{"realitySettings":{"serverName":"sni.example","shortId":"ab12"},
      "wsSettings":{"headers":{"X-Custom":"hdr-value"}}}},
      {"protocol":"hysteria","settings":{"auth":"hy2-pass"}},
      {"protocol":"socks","settings":{"servers":[{"users":[{"user":"u","pass":"socks-pw"}]}]}}],
      "port":1080,"id":12})");
  EXPECT_EQ(Stored("using not-a-uuid-secret via sni.example hdr-value hy2-pass socks-pw n.example"),
            "using [redacted] via [redacted] [redacted] [redacted] [redacted] n.example");
  // Longest first: a secret that contains a shorter one is replaced whole.
  ring_.RegisterConfig(R"({"password":"ab12ab12"})");
  // Both "ab12" and "ab12ab12" are registered here. Trying the shorter one first would give
  // "[redacted][redacted]" for the long word.
  EXPECT_EQ(Stored("x ab12ab12 ab12"), "x [redacted] [redacted]");
  // Text that does not parse adds nothing and leaves the earlier secrets in place.
  ring_.RegisterConfig("not json");
  ring_.Begin(true);
  EXPECT_EQ(Stored("after not-a-uuid-secret"), "after [redacted]");
}

TEST_F(RingTest, SecretOverflowRedactsEveryLineForever) {
  std::string config = "{\"password\":[";
  // Writes s0 to s1024, which are 1,025 distinct strings and one more than the registry holds.
  // They sit in an array, so this also relies on secrecy passing from the member name to the
  // elements.
  for (int i = 0; i < 1025; ++i)
    config += (i ? ",\"" : "\"") + std::string("s") + std::to_string(i) + "\"";
  config += "]}";
  ring_.RegisterConfig(config);
  EXPECT_TRUE(ring_.SecretOverflow());
  EXPECT_EQ(Stored("harmless"), "[redacted-secret-capacity]");
  // A new window does not clear the overflow flag, so even a line without secrets is still
  // replaced.
  ring_.Begin(false);
  EXPECT_EQ(Stored("still harmless"), "[redacted-secret-capacity]");
}

TEST_F(RingTest, SecretBytesBoundSetsOverflow) {
  // Exactly 65,536 bytes fill the registry without exceeding it; the single byte registered next
  // is the first that does not fit.
  ring_.RegisterConfig("{\"token\":\"" + std::string(65536, 'a') + "\"}");
  EXPECT_FALSE(ring_.SecretOverflow());
  ring_.RegisterConfig(R"({"token":"b"})");
  EXPECT_TRUE(ring_.SecretOverflow());
}

TEST_F(RingTest, FullDebugKeepsStructureButNeverLinksIdsOrTokens) {
  ring_.RegisterConfig(R"({"password":"pw-1"})");
  ring_.Begin(true);
  ring_.Write("config", R"({"id":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"pw-1"})");
  ring_.Write("helper", "share=vless://b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443?pbk=k");
  ring_.Write("xray", "auth token=abcdef");
  // The UUID shows the marker of the JSON member rule, which runs before the UUID rule. Braces and
  // member names stay because full-debug skips the whole-line replacement.
  EXPECT_EQ(Texts("config")[0], R"({"id":"[redacted]","password":"[redacted]"})");
  EXPECT_EQ(Texts("helper")[1], "share=h.example:443");
  EXPECT_EQ(Texts("xray")[2], "auth [redacted-secret]");
}

// The kept tail is 24,576 bytes, and the 25-byte marker brings it to 24,601. Offset 4096 then
// falls inside a character, so the first piece is 4,095 bytes, followed by five of 4,096 and one
// of 26. With 24 bytes of stamp, source and separators each, the seven entries need 24,769 bytes,
// so the first one is dropped and 20,506 bytes of text remain.
TEST_F(RingTest, LongTextKeepsItsTailInWholeCharacterPieces) {
  std::string text;
  for (int i = 0; i < 15000; ++i) text += "\xc3\xbc";  // 30,000 bytes of a 2-byte character
  ring_.Begin(false);
  ring_.Write("t", text);
  std::string joined;
  for (const std::string& piece : Texts()) {
    EXPECT_LE(piece.size(), kPieceBytes);
    EXPECT_NE(uint8_t(piece[0]) & 0xC0, 0x80) << "piece starts inside a character";
    joined += piece;
  }
  EXPECT_LE(ring_.UsedBytes(), kRingBytes);
  std::string want = "[earlier content omitted]" + text.substr(text.size() - kRingBytes);
  ASSERT_LT(joined.size(), want.size());  // the oldest pieces fell out of the ring
  EXPECT_EQ(joined, want.substr(want.size() - joined.size()));
}

TEST_F(RingTest, OversizeTextIsReplacedWhole) {
  // The limit itself is still accepted: 65,536 bytes go through the scanners, and one byte more is
  // replaced without being scanned.
  EXPECT_EQ(Stored(std::string(65537, 'a')), "[redacted-oversize-log]");
  EXPECT_NE(Stored(std::string(65536, 'a')), "[redacted-oversize-log]");
}

TEST_F(RingTest, RingDropsOldestEntries) {
  ring_.Begin(false);
  for (int i = 0; i < 2000; ++i) ring_.Write("t", "line " + std::to_string(i));
  auto texts = Texts();
  EXPECT_LE(ring_.UsedBytes(), kRingBytes);
  // The last lines take 33 bytes each: 20 for the stamp, 3 for source and blanks, 9 for the text
  // and 1 for the separator. 744 of them make 24,552 bytes, and another would pass 24,576, so the
  // ring ends nearly full.
  EXPECT_GT(ring_.UsedBytes(), kRingBytes - 64);
  EXPECT_EQ(texts.back(), "line 1999");
  EXPECT_NE(texts.front(), "line 0");
}

TEST_F(RingTest, SessionLabel) {
  // The label is empty until the first Begin, which is not the same state as "unknown".
  EXPECT_EQ(ring_.SessionLabel(), "");
  ring_.Begin(false);
  EXPECT_EQ(ring_.SessionLabel(), "unknown");
  struct Case {
    std::string label, want;
  } cases[] = {{"ui-1734000000000000-3", "ui-1734000000000000-3"},
               {"a.b_c:d-E9", "a.b_c:d-E9"},
               {std::string(128, 'x'), std::string(128, 'x')},
               {std::string(129, 'x'), "unknown"},
               {"has blank", "unknown"},
               {"", "unknown"},
               {"ui-\xc3\xbc", "unknown"}};
  for (const auto& c : cases) {
    ring_.SetOwner(c.label);
    EXPECT_EQ(ring_.SessionLabel(), c.want) << c.label;
  }
}

TEST_F(RingTest, Snapshots) {
  // With no entries the joined part is empty, which leaves a blank line between the mode and the
  // session.
  EXPECT_EQ(ring_.SnapshotFor(false), "engine-diagnostics mode=sanitized\n\nengine-session=");
  EXPECT_EQ(ring_.SnapshotBase64For(false),
            "ZW5naW5lLWRpYWdub3N0aWNzIG1vZGU9c2FuaXRpemVkCgplbmdpbmUtc2Vzc2lvbj0=");

  ring_.Begin(false);
  ring_.SetOwner("ui-1-1");
  ring_.Write("engine", "a");
  ring_.Write("engine", "b");
  std::string want =
      "engine-diagnostics mode=sanitized\n2026-12-19T03:20:00Z engine a\n"
      "2026-12-19T03:20:00Z engine b\nengine-session=ui-1-1";
  EXPECT_EQ(ring_.SnapshotFor(false), want);
  EXPECT_EQ(ring_.SnapshotFor(true), want);  // a sanitised window is never labelled full-debug

  ring_.Begin(true);
  ring_.Write("engine", "c");
  // The refusal replaces the whole snapshot, so it carries neither entries nor the session line.
  EXPECT_EQ(ring_.SnapshotFor(false),
            "engine-diagnostics mode=sanitized\n"
            "previous full-debug window omitted; reconnect to collect sanitized diagnostics");
  EXPECT_EQ(ring_.SnapshotFor(true),
            "engine-diagnostics mode=full-debug\n2026-12-19T03:20:00Z engine c\n"
            "engine-session=unknown");
}

TEST_F(RingTest, SanitizeForErrorTextsKeepsBraces) {
  ring_.RegisterConfig(R"({"id":"sec-1"})");
  // Braces would trigger the whole-line rule in a sanitized Write, but they stay in an error text.
  // The link is cut to "h:1" before the secret inside it could be replaced separately.
  EXPECT_EQ(ring_.Sanitize("failed {outbound} sec-1 vless://sec-1@h:1"),
            "failed {outbound} [redacted] h:1");
}

// Links whose secrets hold the characters that stop a URL pattern, links of other schemes and
// Base64 subscriptions. Each secret is a distinctive text that must not be found afterwards.
struct SeededLink {
  std::string link;
  std::string shown;                 // what the start line says of it
  std::vector<std::string> printed;  // whole secret values a core may print on their own
  std::vector<std::string> needles;  // none of these may be found afterwards
};

// Where a quote or blank splits a secret, the needle is the part behind it: "ath-Q1" would survive
// if redaction stopped at the quote in "/p'ath-Q1". For encoded texts the first 24 characters
// serve as a needle, which catches a partly removed blob.
std::vector<SeededLink> SeededLinks() {
  const std::string vmess_json =
      R"({"v":"2","add":"vm.example","port":"443","id":"vmess-id-Q7","path":"/vm-path-Q7"})";
  const std::string vmess = base64::Std().Encode(vmess_json);
  const std::string sub = base64::Std().Encode(
      "vless://sub-user-Q7@s1.example:443?path=%2Fsub-path-Q7\ntrojan://"
      "sub-pass-Q7@s2.example:443");
  return {
      {"vless://vl-user-Q1@v.example:443?type=ws&path=/p'ath-Q1#n",
       "v.example:443",
       {"vl-user-Q1", "/p'ath-Q1"},
       {"vl-user-Q1", "ath-Q1"}},
      {"vless://vl-user-Q2@v.example:443?type=ws&path=/p\"ath-Q2",
       "v.example:443",
       {"/p\"ath-Q2"},
       {"vl-user-Q2", "ath-Q2"}},
      {"vless://vl-user-Q3@v.example:443?type=ws&path=/p%20ath-Q3 x&host=h-Q3.example",
       "v.example:443",
       {"/p ath-Q3 x", "h-Q3.example"},
       {"vl-user-Q3", "ath-Q3", "h-Q3"}},
      {"trojan://pa'ss-Q4@t.example:8443?sni=sni-Q4.example",
       "t.example:8443",
       {"pa'ss-Q4"},
       {"ss-Q4", "sni-Q4"}},
      {"vmess://" + vmess,
       "[redacted-url]",
       {"vmess-id-Q7", "/vm-path-Q7"},
       {vmess.substr(0, 24), "vmess-id-Q7", "vm-path-Q7"}},
      {sub,
       "[redacted]",
       {"sub-user-Q7", "sub-pass-Q7"},
       {sub.substr(0, 24), "sub-user-Q7", "sub-path-Q7", "sub-pass-Q7"}},
      {"vless://vl-user-Q8@v'x-Q8.example:443", "[redacted-url]", {}, {"vl-user-Q8", "x-Q8"}},
      {R"({"outbounds":[{"protocol":"trojan","settings":{"servers":[{"password":"pw-Q9"}]}}]})",
       "[redacted]",
       {"pw-Q9"},
       {"pw-Q9"}},
  };
}

TEST_F(RingTest, SeededLinksLeaveNoSecretInEitherMode) {
  // The ring is shared by both passes, so the full-debug pass registers links that are already
  // known and must still get the same summary.
  for (bool full_debug : {false, true}) {
    for (const SeededLink& seeded : SeededLinks()) {
      SCOPED_TRACE(seeded.link + (full_debug ? " full-debug" : " sanitized"));
      ring_.Begin(full_debug);
      // Registration comes before the first write, because lines stored earlier would not be
      // redacted afterwards.
      std::string shown = ring_.RegisterShareLink(seeded.link);
      EXPECT_EQ(shown, seeded.shown);
      ring_.Write("helper", "start op=ui-1 share=" + shown);
      // The core and the engine repeating the link or its parts.
      ring_.Write("xray", "outbound " + seeded.link + " ready");
      // Quotes around the link check that a registered link is found next to other characters and
      // more than once in a line.
      ring_.Write("xray", "'" + seeded.link + "' and \"" + seeded.link + "\"");
      for (const std::string& secret : seeded.printed) ring_.Write("xray", "saw " + secret);
      std::string snapshot = ring_.SnapshotFor(full_debug);
      for (const std::string& needle : seeded.needles) {
        EXPECT_EQ(snapshot.find(needle), std::string::npos) << needle << "\n" << snapshot;
      }
      // The start line has to come through unchanged; redaction that also removed the host would
      // pass the needle checks above.
      EXPECT_NE(snapshot.find("start op=ui-1 share=" + seeded.shown), std::string::npos);
    }
  }
}

// Nothing is registered here, so the values can only be caught by their member names. The input
// covers blanks around the colon, a number as value, nested headers and quotes escaped by a
// backslash.
TEST_F(RingTest, JsonSecretMembersAreRedactedInFullDebug) {
  ring_.Begin(true);
  ring_.Write("config",
              R"({"outbounds":[{"protocol":"trojan","settings":{"servers":[{"address":"t.example",)"
              R"("password" : "pw-J1","level":0}]},"streamSettings":{"wsSettings":)"
              R"({"headers":{"Host":"hdr-J1"},"path":"/p-J1"}}}],"Token":12345})");
  ring_.Write("xray", R"(escaped {\"password\":\"pw-J2\",\"port\":1})");
  std::string snapshot = ring_.SnapshotFor(true);
  for (std::string_view secret : {"pw-J1", "hdr-J1", "p-J1", "12345", "pw-J2"}) {
    EXPECT_EQ(snapshot.find(secret), std::string::npos) << secret << "\n" << snapshot;
  }
  EXPECT_NE(snapshot.find(R"("address":"t.example")"), std::string::npos);
  EXPECT_NE(snapshot.find(R"("password" : "[redacted]","level":0)"), std::string::npos);
  EXPECT_NE(snapshot.find(R"(\"port\":1)"), std::string::npos);
}

TEST_F(RingTest, Base64TextIsNeverKept) {
  // The 34 bytes encode to 48 characters, well above the 24-character minimum. The blob is not
  // registered, so the run rule alone has to find it.
  const std::string blob = base64::Std().Encode("vless://u@h.example:443?pbk=key-B1");
  EXPECT_EQ(Stored("sub " + blob + " end"), "sub [redacted-base64] end");
  // Words, numbers, paths and hexadecimal identifiers stay readable.
  EXPECT_EQ(Stored("ownerTun open name=Korvix-0a1b2c3d desc 0123456789abcdef0123456789abcdef"),
            "ownerTun open name=Korvix-0a1b2c3d desc 0123456789abcdef0123456789abcdef");
  EXPECT_EQ(Stored("app/proxyman/inbound: listening TCP on 127.0.0.1:10808"),
            "app/proxyman/inbound: listening TCP on 127.0.0.1:10808");
}

TEST(DefaultRing, PackageFunctionsShareOneRing) {
  // Starts a new window because the process-wide ring may hold entries from earlier use.
  Begin(false);
  SetOwner("op-7");
  Write("engine", "hello");
  EXPECT_NE(SnapshotFor(false).find(" engine hello\nengine-session=op-7"), std::string::npos);
  EXPECT_EQ(&Default(), &Default());
}

}  // namespace
}  // namespace korvix::diagnostics
