/*
 * Checks the crypto library against known answers and against itself. Fixed vectors cover the
 * hashes, MACs, key derivation, X25519 and both ciphers, while round trips, altered inputs and bad
 * lengths cover what one vector cannot show. Each test builds its own inputs and shares no state
 * with the others, so they can run in any order. Calls that can fail return an object holding a
 * value or an error, and tests that name an error compare its kind with Is(), not its message.
 */
#include "support/crypto/crypto.h"

#include <gtest/gtest.h>

#include "support/crypto/test_util.h"

namespace korvix::crypto {
namespace {

using testing::Hex;
using testing::ToHex;

// Wine 8's CNG lacks some algorithms; a real Windows and OpenSSL have them.
#define SKIP_IF_UNSUPPORTED(result)                                                 \
  if (!(result).ok() && (result).error().Is(kUnsupported))                          \
  GTEST_SKIP() << "the system's crypto library lacks this algorithm (Wine's CNG): " \
               << (result).error().message()

TEST(Crypto, HashesAndMacsMatchPublishedVectors) {
  EXPECT_EQ(ToHex(Sha256(AsBytes("abc")).value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Md5(AsBytes("abc")).value()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ToHex(HmacSha256(AsBytes("Jefe"), AsBytes("what do ya want for nothing?")).value()),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Empty key: HMAC pads it with zeros, which some backends refuse to take as a key.
  EXPECT_EQ(HmacSha256({}, AsBytes("x")).value(), HmacSha256(Bytes(32, 0), AsBytes("x")).value());

  // Splitting the message, even with an empty piece in the middle, must not change the digest.
  Sha256Stream s;
  s.Update(AsBytes("a"));
  s.Update(AsBytes(""));
  s.Update(AsBytes("bc"));
  EXPECT_EQ(s.Finish().value(), Sha256(AsBytes("abc")).value());
}

TEST(Crypto, HkdfRfc5869Case1) {
  // 42 bytes need two 32-byte HMAC outputs, the second cut to 10 bytes, so both chaining and
  // truncation are exercised.
  auto okm = HkdfSha256(Bytes(22, 0x0b), Hex("000102030405060708090a0b0c"),
                        Hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  EXPECT_EQ(ToHex(okm.value()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // The expand step numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the limit and
  // one more must fail.
  EXPECT_FALSE(HkdfExpand(Bytes(32, 1), {}, 255 * 32 + 1).ok());
}

TEST(Crypto, KeccakMatchesPublishedVectors) {
  EXPECT_EQ(ToHex(Sha3_256(AsBytes("abc"))),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  EXPECT_EQ(ToHex(Sha3_512(AsBytes("abc"))),
            "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
            "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0");
  EXPECT_EQ(ToHex(Shake128({}, 32)),
            "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26");
  EXPECT_EQ(ToHex(Shake256({}, 64)),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
            "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
}

TEST(Crypto, ShakeReadInPiecesEqualsOneShotAcrossBlockBoundaries) {
  Bytes input(500);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7);
  for (auto kind : {Shake::Kind::k128, Shake::Kind::k256}) {
    // 700 bytes go past four 168-byte blocks (672) and five 136-byte blocks (680), so the output
    // needs further permutations at either rate.
    Bytes want = kind == Shake::Kind::k128 ? Shake128(input, 700) : Shake256(input, 700);
    Shake x(kind);
    // 167 is one byte short of the 168-byte rate, so the second call has to finish a partly filled
    // block; at rate 136 it resumes at byte 31.
    x.Absorb(ByteView(input).first(167));
    x.Absorb(ByteView(input).subspan(167));
    Bytes got(700);
    std::size_t done = 0;
    // The pieces add up to 700. 1 + 135 ends exactly on a 136-byte block, and the next 33 bring
    // the total to 169, one past a 168-byte block.
    for (std::size_t piece : {1, 135, 33, 168, 363}) {
      x.Squeeze(std::span<std::uint8_t>(got).subspan(done, piece));
      done += piece;
    }
    EXPECT_EQ(got, want);
  }
}

TEST(Crypto, X25519Rfc7748) {
  auto out = X25519(Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    Hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  // The macro has to sit in the test body, since GTEST_SKIP returns from the enclosing function,
  // and it must come before value(). Errors other than kUnsupported do not skip.
  SKIP_IF_UNSUPPORTED(out);
  EXPECT_EQ(ToHex(out.value()), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  auto pub =
      X25519PublicKey(Hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  EXPECT_EQ(ToHex(pub.value()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // A low-order point gives the all-zero value, for the caller to refuse.
  auto zero =
      X25519(Hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"), Bytes(32, 0));
  EXPECT_EQ(zero.value(), Digest32{});
  EXPECT_FALSE(X25519(Bytes(31, 1), Bytes(32, 9)).ok());
}

TEST(Crypto, ChaCha20Poly1305Rfc8439) {
  Bytes key = Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  Bytes nonce = Hex("070000004041424344454647");
  Bytes aad = Hex("50515253c0c1c2c3c4c5c6c7");
  std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  // The sealed form is the ciphertext, as long as the text, followed by a 16-byte tag; the last
  // line of the expected hex is that tag.
  auto sealed = ChaCha20Poly1305Seal(key, nonce, aad, AsBytes(text));
  SKIP_IF_UNSUPPORTED(sealed);
  EXPECT_EQ(ToHex(sealed.value()),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb"
            "69da92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6"
            "75945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
            "1ae10b594f09e26a7e902ecbd0600691");
  auto opened = ChaCha20Poly1305Open(key, nonce, aad, *sealed);
  EXPECT_EQ(std::string(opened.value().begin(), opened.value().end()), text);

  // Any flipped bit (text, tag, aad), a short input, and the empty message.
  Bytes bad = *sealed;
  bad[3] ^= 1;
  EXPECT_TRUE(ChaCha20Poly1305Open(key, nonce, aad, bad).error().Is(kAuthenticationFailed));
  bad = *sealed;
  bad.back() ^= 0x80;
  EXPECT_TRUE(ChaCha20Poly1305Open(key, nonce, aad, bad).error().Is(kAuthenticationFailed));
  EXPECT_TRUE(ChaCha20Poly1305Open(key, nonce, {}, *sealed).error().Is(kAuthenticationFailed));
  // 15 bytes cannot hold the 16-byte tag, and the error is the same as for an altered message.
  EXPECT_TRUE(ChaCha20Poly1305Open(key, nonce, aad, Bytes(15)).error().Is(kAuthenticationFailed));
  auto empty = ChaCha20Poly1305Seal(key, nonce, {}, {});
  ASSERT_EQ(empty.value().size(), 16u);
  EXPECT_TRUE(ChaCha20Poly1305Open(key, nonce, {}, *empty).value().empty());
}

TEST(Crypto, Aes256CbcSp80038aAndPadding) {
  Bytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes iv = Hex("000102030405060708090a0b0c0d0e0f");
  Bytes plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  auto enc = Aes256CbcEncrypt(key, iv, plain);
  ASSERT_TRUE(enc.ok()) << enc.error().message();
  ASSERT_EQ(enc->size(), 48u);  // a whole padding block follows a full last block
  EXPECT_EQ(ToHex(ByteView(*enc).first(32)),
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(Aes256CbcDecrypt(key, iv, *enc).value(), plain);
  // Padding adds 1 to 16 bytes: lengths 0, 1 and 15 give 16 bytes, and 17 gives 32.
  for (std::size_t n : {0u, 1u, 15u, 17u}) {
    Bytes p(n, 0x5a);
    auto e = Aes256CbcEncrypt(key, iv, p);
    EXPECT_EQ(e.value().size(), (n / 16 + 1) * 16);
    EXPECT_EQ(Aes256CbcDecrypt(key, iv, *e).value(), p);
  }
  Bytes broken = *enc;
  broken.back() ^= 0xff;  // the padding no longer reads back
  EXPECT_TRUE(Aes256CbcDecrypt(key, iv, broken).error().Is(kAuthenticationFailed));
  // 20 is not a multiple of 16, and zero bytes is no valid ciphertext either, because even an
  // empty message encrypts to one block.
  EXPECT_TRUE(Aes256CbcDecrypt(key, iv, Bytes(20)).error().Is(kAuthenticationFailed));
  EXPECT_TRUE(Aes256CbcDecrypt(key, iv, {}).error().Is(kAuthenticationFailed));
}

TEST(Crypto, RandomBytesFillsAndDiffers) {
  Bytes a(64), b(64);
  ASSERT_TRUE(RandomBytes(a).ok());
  ASSERT_TRUE(RandomBytes(b).ok());
  // A source that repeats itself fails the first check, and one that yields only zeros fails the
  // second. Two random 64-byte draws are equal with a chance of 2^-512.
  EXPECT_NE(a, b);
  EXPECT_NE(a, Bytes(64, 0));
}

}  // namespace
}  // namespace korvix::crypto
