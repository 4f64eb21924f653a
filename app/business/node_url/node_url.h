// The node URL envelope and the app's rules for an acceptable share link.
//
// The service sends a node's connection data only inside an envelope: Base64 of a JSON object
// {"iv", "value"} whose "value" is the AES-256-CBC (PKCS7) ciphertext of a JSON object
// {"share_url": <the VLESS share link>}. The key is a build setting shared with the service.
//
// Lengths are counted in UTF-16 code units, as the service and the user interface count
// characters. Links are split by support/uri, the same parser the engine helper uses, so the app
// and the helper never read one link differently. Every failure is a NodeUrlException carrying
// only its code; decrypted bytes are wiped once read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvix::business {

// Number of UTF-16 code units of a UTF-8 text (an invalid byte counts as one unit).
std::size_t utf16Length(std::string_view utf8);

class ShareUrlValidator {
 public:
  static constexpr std::size_t kDefaultMaxLength = 8192;
  explicit ShareUrlValidator(std::size_t maxLength = kDefaultMaxLength) : maxLength_(maxLength) {}

  std::size_t maxLength() const { return maxLength_; }

  // The link trimmed of white space when it is acceptable: scheme vless, a host, a port in
  // 1..65535 (443 when absent), a UUID as the whole user part, no query key twice. Throws
  // NodeUrlException: "empty", "too_long", "bad_uri", "bad_scheme", "bad_host", "bad_port",
  // "bad_uuid", "dup_query".
  std::string validate(std::string_view shareUrl) const;

 private:
  std::size_t maxLength_;
};

class NodeUrlDeobfuscator {
 public:
  static constexpr std::size_t kDefaultMaxEnvelopeChars = 16384;

  // Decrypts with the build's envelope key.
  explicit NodeUrlDeobfuscator(ShareUrlValidator validator = ShareUrlValidator(),
                               std::size_t maxEnvelopeChars = kDefaultMaxEnvelopeChars);
  // Decrypts with the given 32-byte key (the stand-in service's tests).
  NodeUrlDeobfuscator(ShareUrlValidator validator, std::size_t maxEnvelopeChars,
                      std::span<const std::uint8_t> key);
  NodeUrlDeobfuscator(const NodeUrlDeobfuscator& other) = default;
  NodeUrlDeobfuscator& operator=(const NodeUrlDeobfuscator& other) = default;
  ~NodeUrlDeobfuscator();

  const ShareUrlValidator& validator() const { return validator_; }
  std::size_t maxEnvelopeChars() const { return maxEnvelopeChars_; }

  // The validated share link (trimmed) inside the envelope. Throws NodeUrlException:
  // "empty_envelope", "envelope_too_large", "bad_b64", "bad_envelope_json",
  // "bad_envelope_fields", "decrypt_failed", "bad_plain_json", "missing_share", and the
  // validator's codes.
  std::string deobfuscate(std::string_view envelope) const;

 private:
  ShareUrlValidator validator_;
  std::size_t maxEnvelopeChars_;
  std::array<std::uint8_t, 32> key_;
};

// The entry endpoint of a share link.
struct ShareEndpoint {
  std::string host;  // trimmed and lower-cased
  int port = 443;    // 1..65535

  // None when the text is not a URI, has no host, or names a port outside 1..65535. The scheme
  // and the rest of the link are not checked.
  static std::optional<ShareEndpoint> tryParse(std::string_view shareUrl);

  friend bool operator==(const ShareEndpoint&, const ShareEndpoint&) = default;
};

}  // namespace korvix::business

template <>
struct std::hash<korvix::business::ShareEndpoint> {
  std::size_t operator()(const korvix::business::ShareEndpoint& e) const noexcept {
    std::size_t h = std::hash<std::string>()(e.host);
    return h ^ (std::hash<int>()(e.port) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
