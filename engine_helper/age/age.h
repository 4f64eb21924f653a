// Decryption of age-format files (v1): ASCII armor, header and stanzas, header MAC and the
// STREAM payload, for X25519 ("AGE-SECRET-KEY-1...") and hybrid ML-KEM-768 + X25519
// ("AGE-SECRET-KEY-PQ-1...") identities. Only decryption; no key is stored or logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::age {

// Why a decryption failed. Errors returned by Decrypt carry one of these (see ClassOf).
enum class FailureClass {
  kNone,     // not an age failure (no error, or an error the sink returned)
  kNoMatch,  // the header is well formed but no stanza opened with the given identities
  kHeader,   // malformed header or stanza, or a stanza that failed to open
  kHmac,     // the header MAC does not match
  kPayload,  // the payload is truncated, corrupted or badly framed
  kArmor,    // the ASCII armor is malformed
};

// The class of an error returned by Decrypt (kNone for no error and for sink errors).
FailureClass ClassOf(const Error& error);

// A parsed secret key. Copyable; the secret is wiped when the last copy goes.
class Identity {
 public:
  enum class Kind { kX25519, kHybrid };

  // Parses one identity from its Bech32 text ("AGE-SECRET-KEY-1..." or "AGE-SECRET-KEY-PQ-1...").
  // Strict: one case throughout, valid checksum, zero padding, exact key length; no blanks.
  // The error text never contains the key.
  static Result<Identity> Parse(std::string_view text);

  Kind kind() const;

  struct Secret;  // implementation detail
  const Secret& secret() const { return *secret_; }

 private:
  explicit Identity(std::shared_ptr<const Secret> secret) : secret_(std::move(secret)) {}
  std::shared_ptr<const Secret> secret_;
};

// The prefixes by which the two identity kinds are recognised (upper-case text form).
inline constexpr std::string_view kX25519IdentityPrefix = "AGE-SECRET-KEY-1";
inline constexpr std::string_view kHybridIdentityPrefix = "AGE-SECRET-KEY-PQ-1";
// The begin line of the ASCII armor (34 bytes).
inline constexpr std::string_view kArmorBeginLine = "-----BEGIN AGE ENCRYPTED FILE-----";

// Receives the plaintext in order, one authenticated chunk at a time (at most 64 KiB each; a
// chunk is handed over only after its tag verified). Returning an error stops decryption at
// once; Decrypt then returns that error unchanged (ClassOf gives kNone).
using ChunkSink = std::function<Error(std::span<const std::uint8_t> plaintext)>;

// How the file is encoded. kDetect treats it as armored when its first byte after leading
// white space is "-" (a binary age file starts with "age-encryption.org/").
enum class Format { kDetect, kArmored, kBinary };

// Decrypts an age file given as its bytes: ASCII-armored (kArmorBeginLine, white space allowed
// before and after) or binary. Tries each identity on each stanza. Returns no error when the
// whole payload was authenticated and handed to the sink; otherwise an error whose
// FailureClass says why. Plaintext already handed over was authenticated chunk by chunk, but
// the file as a whole is incomplete when an error is returned. The armor is checked in full
// before anything is decrypted, so an armor failure releases nothing.
Error Decrypt(std::string_view file, const std::vector<Identity>& identities, const ChunkSink& sink,
              Format format = Format::kDetect);

}  // namespace korvix::age
