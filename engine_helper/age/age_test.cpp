/*
 * Runs Decrypt over a folder of test vectors and some handmade inputs, and checks how each run
 * ended and what plaintext got out. A vector is a header of "key: value" lines, an empty line and
 * the age file itself; Load splits it into a Vector. DecryptCollecting feeds that file to Decrypt
 * with a sink that hashes and counts chunks, and the tests compare the Outcome with what the
 * header promised. Where the system's crypto lacks an algorithm, the affected checks are skipped,
 * not failed.
 */
#include "engine_helper/age/age.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/crypto/crypto.h"
#include "support/crypto/test_util.h"
#include "support/testdata/testdata.h"

namespace korvix::age {
namespace {

namespace ct = crypto::testing;

constexpr const char* kX25519Identity =
    "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0";

struct Vector {
  std::string name;
  std::string expect;
  std::string payload;  // hex SHA-256 of the plaintext released; empty when not given
  std::vector<std::string> identities;
  bool armored = false;
  bool skip = false;  // a header key this test does not know
  std::string file;
};

// The empty line after the header is the loop's only way out, so a vector must have one.
Vector Load(const std::filesystem::path& path) {
  std::string text = ct::ReadFile(path.string());
  Vector v;
  v.name = path.filename().string();
  bool compressed = false;
  std::size_t pos = 0;
  while (true) {
    std::size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) break;
    std::size_t colon = line.find(": ");
    std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    // The three keys named in the last branch are ignored on purpose; any other unknown key sets
    // skip, so the vector is left out instead of being judged by half its conditions.
    if (key == "expect")
      v.expect = value;
    else if (key == "payload")
      v.payload = value;
    else if (key == "identity")
      v.identities.push_back(value);
    else if (key == "armored")
      v.armored = value == "yes";
    else if (key == "compressed")
      compressed = value == "zlib";
    else if (key != "file key" && key != "comment" && key != "passphrase")
      v.skip = true;
  }
  v.file = text.substr(pos);
  // Inflated only after the loop, because the "compressed" line may stand anywhere in the header
  // and the body starts after it.
  if (compressed) v.file = ct::Inflate(v.file, false);
  return v;
}

const std::map<std::string, FailureClass> kExpected = {
    {"success", FailureClass::kNone},
    {"no match", FailureClass::kNoMatch},
    {"header failure", FailureClass::kHeader},
    {"HMAC failure", FailureClass::kHmac},
    {"payload failure", FailureClass::kPayload},
    {"armor failure", FailureClass::kArmor},
};

struct Outcome {
  Error error;
  std::string released_hash;
  // Needed beside the hash: with no chunk at all the hash is that of empty input, the same as
  // after one empty chunk.
  std::size_t chunks = 0;
};

Outcome DecryptCollecting(std::string_view file, const std::vector<Identity>& ids, Format format) {
  Outcome run;
  crypto::Sha256Stream hash;
  run.error = Decrypt(
      file, ids,
      [&](std::span<const std::uint8_t> chunk) {
        hash.Update(chunk);
        ++run.chunks;
        return Error();
      },
      format);
  // Finished after a failure too, so the hash covers whatever was released before the error.
  run.released_hash = ct::ToHex(hash.Finish().value());
  return run;
}

// Every published vector that names an identity: the class of the outcome, and the plaintext
// released before the end or the failure.
TEST(AgeVectors, AllIdentityVectors) {
  KORVIX_SKIP_WITHOUT_TESTDATA("age");
  std::size_t ran = 0, unsupported = 0;
  for (const auto& entry : std::filesystem::directory_iterator(korvix::testdata::Path("age"))) {
    Vector v = Load(entry.path());
    // Vectors without an identity, such as those opened by a passphrase, cannot go through
    // Decrypt's identity list.
    if (v.skip || v.identities.empty()) continue;
    SCOPED_TRACE(v.name);
    std::vector<Identity> ids;
    for (const auto& text : v.identities) {
      auto id = Identity::Parse(text);
      ASSERT_TRUE(id.ok()) << id.error().message();
      ids.push_back(*id);
    }
    // The format is forced rather than detected: armor that starts with something other than "-"
    // would be taken for binary under kDetect and fail with another class than kArmor.
    Outcome run = DecryptCollecting(v.file, ids, v.armored ? Format::kArmored : Format::kBinary);
    if (!run.error.ok() && run.error.Is(crypto::kUnsupported)) {
      ++unsupported;
      continue;
    }
    ++ran;
    // Stops on an unknown expectation before at() below would throw.
    ASSERT_TRUE(kExpected.count(v.expect)) << v.expect;
    EXPECT_EQ(ClassOf(run.error), kExpected.at(v.expect)) << run.error.message();
    // ClassOf also gives kNone for errors that are not age failures, so the class alone would not
    // prove success.
    EXPECT_EQ(v.expect == "success", run.error.ok());
    if (!v.payload.empty()) {
      EXPECT_EQ(run.released_hash, v.payload);
    } else {
      EXPECT_EQ(run.chunks, 0u) << "nothing may be released without an authenticated chunk";
    }
  }
  // Guards against a nearly empty folder, where the loop would pass without checking much.
  // Unsupported vectors count here, so the floor holds on systems that lack the algorithms.
  EXPECT_GT(ran + unsupported, 100u);
  if (unsupported > 0)
    GTEST_SKIP() << unsupported << " vectors need X25519 or ChaCha20-Poly1305, which the system's "
                 << "crypto library lacks (Wine's CNG); " << ran << " ran";
}

TEST(Age, DetectsArmorAndStopsWhenTheSinkFails) {
  KORVIX_SKIP_WITHOUT_TESTDATA("age");
  Vector armored = Load(korvix::testdata::Path("age/armor_whitespace_outside"));
  Vector chunks = Load(korvix::testdata::Path("age/stream_three_chunks"));
  auto id = Identity::Parse(kX25519Identity);
  ASSERT_TRUE(id.ok());
  Outcome run = DecryptCollecting(armored.file, {*id}, Format::kDetect);
  if (run.error.Is(crypto::kUnsupported)) GTEST_SKIP() << "Wine's CNG lacks X25519";
  EXPECT_TRUE(run.error.ok()) << run.error.message();
  EXPECT_EQ(run.released_hash, armored.payload);

  // The sink refuses the first chunk. The file must hold more than one chunk, or a call count of 1
  // would not show that decryption stopped early.
  const Error stop = Error::New("too much");
  int calls = 0;
  Error e = Decrypt(chunks.file, {*id}, [&](std::span<const std::uint8_t>) {
    ++calls;
    return stop;
  });
  EXPECT_EQ(e, stop);
  EXPECT_EQ(ClassOf(e), FailureClass::kNone);
  EXPECT_EQ(calls, 1);
}

// A header must name at least one recipient; one without is malformed, not "no match".
TEST(Age, HeaderWithoutRecipientsIsMalformed) {
  auto id = Identity::Parse(kX25519Identity);
  ASSERT_TRUE(id.ok());
  // The MAC line is well formed: 43 characters carry 258 bits, which is 32 bytes plus two unused
  // zero bits. The missing stanza must therefore be reported before the MAC is compared, or the
  // class would be kHmac.
  std::string file =
      "age-encryption.org/v1\n--- " + std::string(43, 'A') + "\n" + std::string(32, 'x');
  int calls = 0;
  Error e = Decrypt(file, {*id}, [&](std::span<const std::uint8_t>) {
    ++calls;
    return Error();
  });
  EXPECT_EQ(ClassOf(e), FailureClass::kHeader) << e.message();
  EXPECT_EQ(calls, 0);
}

TEST(Age, IdentityParsing) {
  auto x = Identity::Parse(kX25519Identity);
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(x->kind(), Identity::Kind::kX25519);
  auto pq = Identity::Parse(
      "AGE-SECRET-KEY-PQ-1HZLGZUPT4ETPKDEV8HSGFDCYZ4E522W0A7PU2LHT8EH9W6YLNC3SW78XKG");
  // Parsing a hybrid identity can itself report a missing algorithm, before any decryption.
  if (!pq.ok() && pq.error().Is(crypto::kUnsupported)) GTEST_SKIP() << "Wine's CNG lacks X25519";
  ASSERT_TRUE(pq.ok());
  EXPECT_EQ(pq->kind(), Identity::Kind::kHybrid);

  std::string key = kX25519Identity;
  std::string bad_checksum = key;
  // The replacement always differs from the old character and belongs to the Bech32 alphabet, so
  // only the checksum can reject the text.
  bad_checksum.back() = bad_checksum.back() == 'Q' ? 'P' : 'Q';
  std::string mixed = key;
  // Index 20 lies behind the 16-character prefix and is the letter V here; a digit would stay
  // unchanged and leave the key valid.
  mixed[20] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[20])));
  for (const std::string& text :
       {std::string(), bad_checksum, mixed, key + " ", " " + key, key.substr(0, key.size() - 1),
        std::string("AGE-PLUGIN-X-1QQQQQQ"), "AGE-SECRET-KEY-1" + key.substr(16, 10)}) {
    SCOPED_TRACE(text);
    auto r = Identity::Parse(text);
    ASSERT_FALSE(r.ok());
    // Looks for the key characters behind the prefix in the error text. Short texts are left out:
    // substr would throw on the empty one.
    if (text.size() > 20) {
      EXPECT_EQ(r.error().message().find(text.substr(16, 20)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace korvix::age
