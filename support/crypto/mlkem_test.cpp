/*
 * Checks ML-KEM-768 key generation, encapsulation and decapsulation, partly against vector files
 * and partly against results the test can work out itself. ReadVector turns a vector file into a
 * map of hex strings; the tests decode the inputs with Hex and compare outputs through ToHex, so a
 * mismatch prints as readable text. The round-trip test needs no files and covers the default key
 * generation and the refusal of malformed inputs.
 */
#include "support/crypto/mlkem.h"

#include <gtest/gtest.h>

#include <map>

#include "support/crypto/test_util.h"
#include "support/testdata/testdata.h"

namespace korvix::crypto::mlkem768 {
namespace {

using testing::Hex;
using testing::ToHex;

// "name = hex" lines; the first value of each name.
std::map<std::string, std::string> ReadVector(const std::string& set) {
  std::string text = testing::ReadFile(korvix::testdata::Path("ml-kem/" + set + "/ML-KEM-768.txt"));
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then becomes size + 1, which
    // ends the loop.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    std::size_t eq = line.find(" = ");
    // For "d = 0a", eq is 1, so the name is "d" and the value starts at 4. emplace leaves an
    // existing name alone, which is what keeps the first value; lines without " = " are skipped.
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 3));
  }
  return out;
}

// Key generation, encapsulation and decapsulation against a full vector. The two sets below were
// generated with the August 2023 draft's key generation (rho, sigma = G(d) without k); their
// encapsulation and decapsulation are the final ones.
TEST(MlKem768, FullVectors) {
  KORVIX_SKIP_WITHOUT_TESTDATA("ml-kem");
  struct Case {
    const char* set;
    KeyGenVariant variant;
  };
  for (const Case& c : {Case{"intermediate", KeyGenVariant::kDraft},
                        Case{"unluckysample", KeyGenVariant::kDraft}}) {
    SCOPED_TRACE(c.set);
    auto v = ReadVector(c.set);
    KeyPair kp = KeyGen(Hex(v.at("d")), Hex(v.at("z")), c.variant);
    EXPECT_EQ(ToHex(kp.encapsulation_key), v.at("ek"));
    EXPECT_EQ(ToHex(kp.decapsulation_key), v.at("dk"));
    // The inputs come from the vector, not from kp, so a key generation mismatch does not also
    // upset the later steps.
    auto enc = Encapsulate(Hex(v.at("ek")), Hex(v.at("m")));
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    EXPECT_EQ(ToHex(enc->ciphertext), v.at("c"));
    EXPECT_EQ(ToHex(enc->shared_secret), v.at("K"));
    auto dec = Decapsulate(Hex(v.at("dk")), Hex(v.at("c")));
    ASSERT_TRUE(dec.ok()) << dec.error().message();
    EXPECT_EQ(ToHex(*dec), v.at("K"));
  }
}

// A ciphertext that differs from the re-encryption only late in its bytes must still give the
// implicit-rejection secret.
TEST(MlKem768, DecapsulationRejectsImplicitly) {
  KORVIX_SKIP_WITHOUT_TESTDATA("ml-kem");
  auto v = ReadVector("strcmp");
  auto dec = Decapsulate(Hex(v.at("dk")), Hex(v.at("c")));
  // A wrong ciphertext of the right length is not an error: the call succeeds, and only the
  // comparison with K shows that it was rejected.
  ASSERT_TRUE(dec.ok()) << dec.error().message();
  EXPECT_EQ(ToHex(*dec), v.at("K"));
}

TEST(MlKem768, FinalKeyGenRoundTripsAndChecksInputs) {
  Bytes d(32, 1), z(32, 2), m(32, 3);
  KeyPair kp = KeyGen(d, z);
  KeyPair draft = KeyGen(d, z, KeyGenVariant::kDraft);
  // Both pairs share d and z, so only the variant can make the keys differ.
  EXPECT_NE(kp.encapsulation_key, draft.encapsulation_key);
  auto enc = Encapsulate(kp.encapsulation_key, m);
  ASSERT_TRUE(enc.ok());
  EXPECT_EQ(Decapsulate(kp.decapsulation_key, enc->ciphertext).value(), enc->shared_secret);

  Bytes c = enc->ciphertext;
  // One flipped bit keeps the length at 1088 bytes, so this takes the implicit-rejection path and
  // not the length error.
  c[500] ^= 1;
  auto rejected = Decapsulate(kp.decapsulation_key, c);
  ASSERT_TRUE(rejected.ok());
  // The rejection secret is SHAKE256 over z and then the ciphertext. z is the last 32 bytes of the
  // decapsulation key, so the input is 32 + 1088 = 1120 bytes.
  Bytes jin(32 + c.size());
  std::copy(kp.decapsulation_key.end() - 32, kp.decapsulation_key.end(), jin.begin());
  std::copy(c.begin(), c.end(), jin.begin() + 32);
  EXPECT_EQ(ToHex(*rejected), ToHex(Shake256(jin, 32)));

  // One byte short of a full ciphertext; the 1183 below is likewise one short of the 1184-byte
  // key.
  EXPECT_FALSE(Decapsulate(kp.decapsulation_key, ByteView(c).first(1087)).ok());
  Bytes dk = kp.decapsulation_key;
  dk[1200] ^= 1;  // inside the embedded ek: the hash check fails
  EXPECT_FALSE(Decapsulate(dk, enc->ciphertext).ok());
  EXPECT_FALSE(Encapsulate(ByteView(kp.encapsulation_key).first(1183), m).ok());
}

TEST(MlKem768, EncapsulationKeysFailingTheModulusCheck) {
  KORVIX_SKIP_WITHOUT_TESTDATA("ml-kem");
  std::string text = testing::Inflate(
      testing::ReadFile(korvix::testdata::Path("ml-kem/modulus/ML-KEM-768.txt.gz")), true);
  std::size_t pos = 0, count = 0;
  Bytes m(32, 0);
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    // Blank lines are not counted, so the number in a failure message is that of the key, not of
    // the text line.
    ++count;
    EXPECT_FALSE(Encapsulate(Hex(line), m).ok()) << "line " << count;
  }
  // Without this, a file with no keys would pass unnoticed.
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace korvix::crypto::mlkem768
