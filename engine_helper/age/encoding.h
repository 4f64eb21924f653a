// The text encodings of the age format: strict unpadded Base64 (stanzas), the ASCII armor
// (padded Base64 in 64-column lines) and Bech32 (identities).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/crypto/crypto.h"
#include "support/error/error.h"

namespace korvix::age {

// Standard-alphabet Base64 without padding, canonical only (unused trailing bits zero); any
// other byte, "=", CR or LF fails.
std::optional<crypto::Bytes> DecodeBase64Raw(std::string_view text);

// The bytes inside an ASCII-armored age file. White space (blank, tab, CR, LF) may come before
// the begin line and after the end line; lines end with LF or CR LF; every line but the last
// holds 64 columns, the last 1 to 64 with canonical padding. The error text names the fault.
Result<crypto::Bytes> DecodeArmor(std::string_view text);

struct Bech32 {
  std::string hrp;     // as written (one case throughout)
  crypto::Bytes data;  // the 8-bit payload
};
// Bech32 (BIP 173 checksum, no length limit): one case throughout, valid checksum, zero
// padding bits of fewer than 5. nullopt on any fault.
std::optional<Bech32> Bech32Decode(std::string_view text);

}  // namespace korvix::age
