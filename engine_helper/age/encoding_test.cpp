/*
 * Checks the strict Base64 and Bech32 decoders with short valid texts and near misses that each
 * break a rule.
 */
#include "engine_helper/age/encoding.h"

#include <gtest/gtest.h>

namespace korvix::age {
namespace {

TEST(AgeEncoding, StrictUnpaddedBase64) {
  EXPECT_EQ(DecodeBase64Raw("").value(), crypto::Bytes{});
  EXPECT_EQ(DecodeBase64Raw("Zm9v").value(), (crypto::Bytes{'f', 'o', 'o'}));
  EXPECT_EQ(DecodeBase64Raw("Zm8").value(), (crypto::Bytes{'f', 'o'}));
  // "Zm9" fails for its non-zero unused bits, "Z" for its length, the others for a character
  // outside the alphabet.
  for (const char* bad : {"Zm9=", "Zm9", "Zm8=", "Z", "Zm9v\n", "Zm\r9v", "Zm-v", "Zm9_"})
    EXPECT_FALSE(DecodeBase64Raw(bad).has_value()) << bad;
}

TEST(AgeEncoding, Bech32ChecksumAndCase) {
  auto a = Bech32Decode("A12UEL5L");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->hrp, "A");
  EXPECT_TRUE(a->data.empty());
  EXPECT_TRUE(Bech32Decode("a12uel5l").has_value());
  // "12UEL5L" has an empty prefix and "A1UEL5L" only five characters after the separator.
  for (const char* bad : {"A12uEL5L", "A12UEL5M", "12UEL5L", "A1UEL5L", "A 12UEL5L", "A12UEL5B"})
    EXPECT_FALSE(Bech32Decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace korvix::age
