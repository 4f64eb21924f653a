#include "app/business/node_url/node_url.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "app/business/errors/errors.h"
#include "app/business/node_url/node_url_key.h"
#include "app/business/node_url/testing/service_envelope.h"
#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/json/json.h"

namespace korvix::business {
namespace {

namespace b64 = korvix::base64;
namespace crypto = korvix::crypto;

const std::string kTestKeyText = "0123456789abcdefghijklmnopqrstuv";
// Also 32 characters long, so a failure with it comes from the wrong key and not from a wrong
// length.
const std::string kOtherKeyText = "vutsrqponmlkjihgfedcba9876543210";
const std::string kUuid = "123e4567-e89b-12d3-a456-426614174000";
// Uses kUuid, which must stay above it: strings at namespace scope are initialised in the order
// they are written.
const std::string kLink = "vless://" + kUuid + "@node.example.com:8443?type=tcp&security=tls#Tokyo";

// The view does not own its bytes, so the string must outlive it.
crypto::ByteView bytes(const std::string& s) { return crypto::AsBytes(s); }

using testing::encryptRaw;
using testing::envelopeOf;
using testing::makeEnvelope;

std::string shareJson(const std::string& link) {
  korvix::json::Record o = korvix::json::Record::object();
  o["share_url"] = link;
  o["note"] = 1;
  return korvix::json::Marshal(o).value();
}

NodeUrlDeobfuscator testDeobfuscator(std::size_t maxEnvelope = 16384) {
  return NodeUrlDeobfuscator(ShareUrlValidator(8192), maxEnvelope, bytes(kTestKeyText));
}

// The code a call throws, or "" when it succeeds.
template <class F>
std::string codeOf(F&& f) {
  // Other exception types are not caught here, so they fail the running test instead of passing as
  // a code.
  try {
    f();
    return "";
  } catch (const NodeUrlException& e) {
    return e.code();
  }
}

TEST(ShareUrlValidatorTest, Codes) {
  const std::string auth = "vless://" + kUuid + "@";
  struct Case {
    std::string link;
    const char* code;
  };
  // Accepted links come first, then failures in the order the validator checks. Several sit right
  // at a limit: port 65535 passes and 65536 fails, and the last UUID group is tried with 11 and 13
  // digits. The link ending in "x" before "@h" has the right length of 36 but no dash at index 8.
  // A port that is not a number is bad_uri, because the parser refuses it before the port rule is
  // reached.
  const Case cases[] = {
      {kLink, ""},
      {"  " + kLink + "\n", ""},
      {"VLESS://" + kUuid + "@h", ""},
      {auth + "h:1", ""},
      {auth + "h:65535", ""},
      {auth + "[2001:db8::1]:443", ""},
      {"vless://123E4567-E89B-12D3-A456-426614174000@h", ""},
      {auth + "h?a=1&&b&c=", ""},
      {auth + "h?", ""},
      {auth + "h#frag?a=1&a=2", ""},
      {auth + "h?a=1#x?a=2", ""},
      {auth + "h?a=1&A=2", ""},
      {auth + "h?=1&=2&%41=1&a=2", ""},
      {"", "empty"},
      {" \t\r\n ", "empty"},
      {"vless://" + kUuid + "@h /", "bad_uri"},
      {"vless://" + kUuid + "@h:port", "bad_uri"},
      {auth + "h?%zz=1", "bad_uri"},
      {auth + "h?%ff=1", "bad_uri"},
      {"vmess://" + kUuid + "@h", "bad_scheme"},
      {"//" + kUuid + "@h", "bad_scheme"},
      {"vless:" + kUuid + "@h", "bad_host"},
      {"vless://" + kUuid + "@:443", "bad_host"},
      {auth + "h:0", "bad_port"},
      {auth + "h:65536", "bad_port"},
      {auth + "h:99999999999999999999", "bad_port"},
      {"vless://h:443", "bad_uuid"},
      {"vless://123e4567-e89b-12d3-a456-42661417400@h", "bad_uuid"},
      {"vless://123e4567-e89b-12d3-a456-4266141740001@h", "bad_uuid"},
      {"vless://123e4567e89b-12d3-a456-426614174000x@h", "bad_uuid"},
      {"vless://" + kUuid + ":secret@h", "bad_uuid"},
      {"vless://%31" + kUuid.substr(1) + "@h", "bad_uuid"},
      {auth + "h?type=tcp&type=ws", "dup_query"},
      {auth + "h?a&a=1", "dup_query"},
      {auth + "h?a%20b=1&a+b=2", "dup_query"},
  };
  ShareUrlValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(codeOf([&] { validator.validate(c.link); }), c.code);
  }
  // The table only looks at codes; this checks that the blanks are gone from the returned text.
  EXPECT_EQ(validator.validate("  " + kLink + "\n"), kLink);
}

TEST(ShareUrlValidatorTest, LengthIsCountedInUtf16Units) {
  // A limit of 64 leaves 17 units after the 47 of the head.
  ShareUrlValidator validator(64);
  const std::string head = "vless://" + kUuid + "@h#";  // 47 units
  auto padded = [&](std::size_t units, const std::string& unit, std::size_t unitSize) {
    std::string s = head;
    // Adds whole units only and stops before passing the target. Starting at head.size() works
    // because the head is ASCII, where bytes and units are equal.
    for (std::size_t n = head.size(); n + unitSize <= units; n += unitSize) s += unit;
    return s;
  };
  EXPECT_EQ(codeOf([&] { validator.validate(padded(64, "a", 1)); }), "");
  EXPECT_EQ(codeOf([&] { validator.validate(padded(65, "a", 1)); }), "too_long");
  // "é" is two bytes but one unit: 64 units pass although the text has more than 64 bytes.
  std::string accents = head + "a";
  while (utf16Length(accents) < 64) accents += "\xC3\xA9";
  ASSERT_EQ(utf16Length(accents), 64u);
  // 48 units of ASCII and 16 accents give 64 units but 80 bytes, so the byte shortcut does not
  // apply and the unit count decides.
  ASSERT_GT(accents.size(), 64u);
  EXPECT_EQ(codeOf([&] { validator.validate(accents); }), "");
  // "😀" is four bytes and two units.
  std::string emoji = head;
  while (utf16Length(emoji) < 65) emoji += "\xF0\x9F\x98\x80";
  // 47 units plus nine pairs give exactly 65; from an odd start the pairs step over 64.
  ASSERT_EQ(utf16Length(emoji), 65u);
  EXPECT_EQ(codeOf([&] { validator.validate(emoji); }), "too_long");
  // Blanks around the link do not count.
  EXPECT_EQ(codeOf([&] { validator.validate("   " + padded(64, "a", 1) + "   "); }), "");
}

TEST(NodeUrlDeobfuscatorTest, Codes) {
  // The same bytes as the helper's default iv, for envelopes in which only the other field is
  // broken.
  const std::string iv = b64::Std().Encode(std::string(16, '\x07'));
  // The blanks are inside the encrypted link, so this case also needs the validator's trim.
  const std::string good = makeEnvelope(kTestKeyText, shareJson("  " + kLink + " "));
  struct Case {
    const char* name;
    std::string envelope;
    const char* code;
  };
  // The cases follow the layers inwards: outer text, envelope fields, decryption, plaintext, and
  // last the validator's own codes. The 12-byte iv is paired with a proper ciphertext so that only
  // its length can be at fault. "SHARE_URL" shows that member names are matched by case, and a
  // blank link counts as present but "empty".
  const Case cases[] = {
      {"good", good, ""},
      {"blank around", " \n" + good + "\t ", ""},
      {"empty", "", "empty_envelope"},
      {"blanks", "    ", "empty_envelope"},
      {"not base64", "@@@@", "bad_b64"},
      {"bad padding", good.substr(0, good.size() - 1), "bad_b64"},
      {"not utf-8", b64::Std().Encode("\xff\xfe{}"), "bad_b64"},
      {"not json", b64::Std().Encode("{iv"), "bad_envelope_json"},
      {"array", b64::Std().Encode(R"(["iv","value"])"), "bad_envelope_json"},
      {"bom", b64::Std().Encode("\xEF\xBB\xBF{}"), "bad_envelope_json"},
      {"iv number", b64::Std().Encode(R"({"iv":5,"value":"AAAA"})"), "bad_envelope_fields"},
      {"value missing", b64::Std().Encode(R"({"iv":"AAAA"})"), "bad_envelope_fields"},
      {"value empty", envelopeOf(iv, ""), "bad_envelope_fields"},
      {"iv 12 bytes",
       envelopeOf(b64::Std().Encode(std::string(12, 'x')),
                  b64::Std().Encode(encryptRaw(kTestKeyText, shareJson(kLink)))),
       "decrypt_failed"},
      {"iv not base64", envelopeOf("!!!!", b64::Std().Encode(std::string(16, 'x'))),
       "decrypt_failed"},
      {"partial block", envelopeOf(iv, b64::Std().Encode(std::string(15, 'x'))), "decrypt_failed"},
      {"value not base64", envelopeOf(iv, "****"), "decrypt_failed"},
      {"plain not json", makeEnvelope(kTestKeyText, "share_url"), "bad_plain_json"},
      {"plain array", makeEnvelope(kTestKeyText, R"(["share_url"])"), "bad_plain_json"},
      {"share null", makeEnvelope(kTestKeyText, R"({"share_url":null})"), "missing_share"},
      {"share number", makeEnvelope(kTestKeyText, R"({"share_url":5})"), "missing_share"},
      {"share absent", makeEnvelope(kTestKeyText, R"({"SHARE_URL":"x"})"), "missing_share"},
      {"share blank", makeEnvelope(kTestKeyText, R"({"share_url":"   "})"), "empty"},
      {"share bad", makeEnvelope(kTestKeyText, shareJson("vmess://x@h")), "bad_scheme"},
  };
  NodeUrlDeobfuscator deobfuscator = testDeobfuscator();
  for (const Case& c : cases) {
    // Traces the name, since the envelope text would tell a reader nothing.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codeOf([&] { deobfuscator.deobfuscate(c.envelope); }), c.code);
  }
  EXPECT_EQ(deobfuscator.deobfuscate(good), kLink);
}

TEST(NodeUrlDeobfuscatorTest, AnotherKeyFailsToDecryptOrToParse) {
  // With another key the padding check nearly always fails; when garbage happens to end in
  // valid padding, the plaintext is not JSON.
  int decryptFailed = 0;
  // CBC chaining carries a changed iv through the whole ciphertext, so each turn is a new try at
  // the padding. The inputs are fixed, so the outcome is the same on each run.
  for (int i = 0; i < 32; ++i) {
    std::string iv(16, static_cast<char>(i));
    std::string code = codeOf(
        [&] { testDeobfuscator().deobfuscate(makeEnvelope(kOtherKeyText, shareJson(kLink), iv)); });
    EXPECT_TRUE(code == "decrypt_failed" || code == "bad_plain_json") << code;
    decryptFailed += code == "decrypt_failed";
  }
  // Garbage ends in valid padding about once in 256 tries, so asking for more than half leaves a
  // wide margin.
  EXPECT_GT(decryptFailed, 16);
}

TEST(NodeUrlDeobfuscatorTest, EnvelopeLimitIsCheckedBeforeDecoding) {
  // Base64 text of exactly the limit decodes (and fails later); one more character is refused
  // before any decoding.
  std::string atLimit(16384, 'A');
  // 16384 is a multiple of 4, so the text decodes, to 12288 zero bytes. Those are valid UTF-8 but
  // not JSON.
  EXPECT_EQ(codeOf([&] { testDeobfuscator().deobfuscate(atLimit); }), "bad_envelope_json");
  // This length is not valid Base64 either, so the code proves that the limit is tested first.
  EXPECT_EQ(codeOf([&] { testDeobfuscator().deobfuscate(atLimit + "A"); }), "envelope_too_large");
  // The limit applies to the trimmed text.
  EXPECT_EQ(codeOf([&] { testDeobfuscator().deobfuscate("  " + atLimit + "  "); }),
            "bad_envelope_json");
  const std::string good = makeEnvelope(kTestKeyText, shareJson(kLink));
  // The limit is inclusive: an envelope of exactly that size opens, and with a limit one lower it
  // is refused.
  EXPECT_EQ(codeOf([&] { testDeobfuscator(good.size()).deobfuscate(good); }), "");
  EXPECT_EQ(codeOf([&] { testDeobfuscator(good.size() - 1).deobfuscate(good); }),
            "envelope_too_large");
}

TEST(NodeUrlDeobfuscatorTest, PlaintextWithMalformedUtf8StillReads) {
  // The bad bytes sit inside another member's string; replacing them leaves the quotes intact and
  // share_url readable. The outer layer, by contrast, refuses malformed UTF-8.
  std::string plain = "{\"x\":\"\xff\xfe\",\"share_url\":\"" + kLink + "\"}";
  EXPECT_EQ(testDeobfuscator().deobfuscate(makeEnvelope(kTestKeyText, plain)), kLink);
}

TEST(NodeUrlDeobfuscatorTest, BuildKeyDecryptsTheServicesEnvelopes) {
  auto key = detail::nodeUrlEnvelopeKey();
  std::string keyText(key.begin(), key.end());
  NodeUrlDeobfuscator deobfuscator;
  EXPECT_EQ(deobfuscator.deobfuscate(makeEnvelope(keyText, shareJson(kLink))), kLink);
  // Comparing with keyText == kTestKeyText keeps the test valid in a build whose key is the test
  // key: there the envelope must open, elsewhere it must fail.
  EXPECT_EQ(codeOf([&] {
              deobfuscator.deobfuscate(makeEnvelope(kTestKeyText, shareJson(kLink)));
            }).empty(),
            keyText == kTestKeyText);
}

TEST(NodeUrlExceptionTest, TextNamesOnlyTheCode) {
  try {
    // The link fails on its user part, and the exception text must not repeat any of the link.
    testDeobfuscator().deobfuscate(makeEnvelope(kTestKeyText, shareJson("vless://secret@h")));
    FAIL();
  } catch (const NodeUrlException& e) {
    EXPECT_EQ(e.toString(), "NodeUrlException(bad_uuid)");
    EXPECT_STREQ(e.what(), "NodeUrlException(bad_uuid)");
  }
}

TEST(ShareEndpointTest, TryParse) {
  struct Case {
    std::string link;
    std::optional<ShareEndpoint> endpoint;
  };
  // Unlike the validator, tryParse accepts another scheme and a user part that is no UUID, as the
  // trojan case shows. IPv6 hosts lose their brackets, and a missing port reads as 443.
  const Case cases[] = {
      {" vless://" + kUuid + "@Node.Example.COM ", ShareEndpoint{"node.example.com", 443}},
      {"vless://" + kUuid + "@h:8443?a=1", ShareEndpoint{"h", 8443}},
      {"trojan://x@[2001:DB8::1]:1", ShareEndpoint{"2001:db8::1", 1}},
      {"vless://" + kUuid + "@h:0", std::nullopt},
      {"vless://" + kUuid + "@h:65536", std::nullopt},
      {"no host at all", std::nullopt},
      {"vless://" + kUuid + "@:443", std::nullopt},
      {"vless://h /", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(ShareEndpoint::tryParse(c.link), c.endpoint);
  }
  // The repeated endpoint must collapse, which needs equality and hash to agree; the differing
  // port must stay apart.
  std::unordered_set<ShareEndpoint> set{{"h", 1}, {"h", 1}, {"h", 2}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace korvix::business
