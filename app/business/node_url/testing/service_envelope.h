// The service's side of the node URL envelope, for tests and benchmarks: what the deobfuscator
// opens. Base64 of {"iv": Base64(iv), "value": Base64(AES-256-CBC(key, iv, plaintext))}, where
// the plaintext is {"share_url": <link>}.
#pragma once

#include <string>
#include <string_view>

#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/json/json.h"

namespace korvix::business::testing {

inline const std::string kEnvelopeIv = std::string(16, '\x07');

// The cipher text alone; empty when the key or the iv has the wrong length.
inline std::string encryptRaw(std::string_view key, std::string_view plaintext,
                              std::string_view iv = kEnvelopeIv) {
  auto cipher = crypto::Aes256CbcEncrypt(crypto::AsBytes(key), crypto::AsBytes(iv),
                                         crypto::AsBytes(plaintext));
  if (!cipher.ok()) return "";
  return std::string(cipher->begin(), cipher->end());
}

// The outer form around fields already in Base64.
inline std::string envelopeOf(const std::string& ivB64, const std::string& valueB64) {
  json::Record o = json::Record::object();
  o["iv"] = ivB64;
  o["value"] = valueB64;
  return base64::Std().Encode(json::Marshal(o).value());
}

// An envelope around any plaintext (well-formed or not).
inline std::string makeEnvelope(std::string_view key, std::string_view plaintext,
                                std::string_view iv = kEnvelopeIv) {
  return envelopeOf(base64::Std().Encode(iv), base64::Std().Encode(encryptRaw(key, plaintext, iv)));
}

// The envelope of one share link, as the service sends it.
inline std::string shareEnvelope(std::string_view key, const std::string& shareUrl,
                                 std::string_view iv = kEnvelopeIv) {
  json::Record plain = json::Record::object();
  plain["share_url"] = shareUrl;
  return makeEnvelope(key, json::Marshal(plain).value(), iv);
}

}  // namespace korvix::business::testing
