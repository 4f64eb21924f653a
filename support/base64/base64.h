// Base64 with Go's encoding/base64 rules: the four standard encodings, the same decoding rules
// (carriage returns and line feeds are skipped wherever they appear) and the same error text.
//
// Namespace korvix::base64.
#pragma once

#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix::base64 {

class Encoding {
 public:
  // `alphabet` must be 64 distinct bytes; `pad` is '=' or kNoPadding.
  static constexpr int kNoPadding = -1;
  Encoding(std::string_view alphabet, int pad, bool strict = false);

  // Go's .Strict(): decoding refuses non-zero bits after the last full byte ("Zh==" for "f").
  Encoding Strict() const { return Encoding(alphabet_, pad_, true); }
  // Go's .WithPadding().
  Encoding WithPadding(int pad) const { return Encoding(alphabet_, pad, strict_); }

  std::string Encode(std::string_view data) const;
  std::size_t EncodedLen(std::size_t n) const;

  // The decoded bytes, or the error "illegal base64 data at input byte N" (N counted from the
  // start of `text`, as Go's CorruptInputError).
  Result<std::string> Decode(std::string_view text) const;

 private:
  std::string alphabet_;
  int pad_;
  bool strict_;
  unsigned char decode_[256];
};

// Go's StdEncoding, RawStdEncoding, URLEncoding and RawURLEncoding.
const Encoding& Std();
const Encoding& RawStd();
const Encoding& Url();
const Encoding& RawUrl();

// The error text Go gives for a bad byte at `offset`.
std::string CorruptInputMessage(long long offset);

}  // namespace korvix::base64
