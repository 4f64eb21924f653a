/*
 * Opens a node URL envelope and returns the share link inside, or throws at the first check that
 * fails. Data goes from the outer Base64 and JSON through AES decryption to the inner JSON, and
 * the link found there goes to the validator, whose codes pass through unchanged. The order of the
 * checks decides which code a caller sees when several things are wrong. Scope guards overwrite
 * the plaintext buffers, also when a later step throws. Endpoint parsing is a separate, more
 * lenient path that uses the same URI parser and port rule but returns none instead of throwing.
 */
#include "app/business/node_url/node_url.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/business/errors/errors.h"
#include "app/business/models/service_json.h"
#include "app/business/node_url/node_url_key.h"
#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/json/json.h"
#include "support/text/text.h"
#include "support/uri/uri.h"

namespace korvix::business {

namespace {

constexpr int kDefaultPort = 443;

[[noreturn]] void fail(const char* code) { throw NodeUrlException(code); }

// Overwrites a buffer that held decrypted data when it goes out of scope.
template <class Buffer>
class WipeOnExit {
 public:
  // Keeps a reference, so declare the guard after its buffer: locals are destroyed in reverse
  // order, and the wipe then runs before the memory is freed.
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (!buffer_.empty()) korvix::crypto::SecureZero(buffer_.data(), buffer_.size());
  }

 private:
  Buffer& buffer_;
};

// Overwrites every text inside a parsed plaintext value, without recursion (the value may nest
// deeply).
void wipeValue(korvix::json::Value& root) {
  std::vector<korvix::json::Value*> pending{&root};
  while (!pending.empty()) {
    korvix::json::Value* v = pending.back();
    pending.pop_back();
    // The cast lets the wipe write in place; clearing a copy would leave the original bytes in
    // memory.
    std::string& text = const_cast<std::string&>(v->text());
    if (!text.empty()) korvix::crypto::SecureZero(text.data(), text.size());
    for (korvix::json::Value& item : v->items()) pending.push_back(&item);
    for (korvix::json::Value::Member& m : v->members()) {
      // Member names are decrypted text too.
      if (!m.first.empty()) korvix::crypto::SecureZero(m.first.data(), m.first.size());
      pending.push_back(&m.second);
    }
  }
}

// The port of a parsed link: the explicit digits, or 443 when there are none; none when out of
// 1..65535.
std::optional<int> linkPort(const korvix::uri::Url& url) {
  std::string digits = url.Port();
  if (digits.empty()) return kDefaultPort;
  long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Testing inside the loop keeps the value at 655359 or less, so a long run of digits cannot
    // overflow: for twenty nines it stops at the fifth digit, 99999.
    if (value > 65535) return std::nullopt;
  }
  // Catches zero, however many zeros spell it.
  if (value < 1) return std::nullopt;
  return static_cast<int>(value);
}

// 8-4-4-4-12 hexadecimal digits, the whole text.
bool isUuid(std::string_view s) {
  // 32 digits and 4 dashes. Version and variant digits are not examined, so any hexadecimal digits
  // pass.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !korvix::text::IsHexDigit(s[i])) return false;
  }
  return true;
}

// Refuses a query that names one key twice. The query is the parsed one: a "?" that stands
// after the first "#" belongs to the fragment.
void rejectDuplicateQueryKeys(std::string_view rawQuery) {
  // Holds decoded names, so "a%20b" and "a+b" count as one key, while "a" and "A" stay two.
  std::set<std::string, std::less<>> seen;
  std::size_t start = 0;
  // For "a=1&b" (size 5) the parts start at 0 and 4, then start becomes 6 and the loop ends. An
  // empty query gives one empty part, which is skipped.
  while (start <= rawQuery.size()) {
    std::size_t end = rawQuery.find('&', start);
    if (end == std::string_view::npos) end = rawQuery.size();
    std::string_view part = rawQuery.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // Without "=" the find gives npos and the whole part is the name, so "a&a=1" repeats "a".
    std::string_view rawKey = part.substr(0, part.find('='));
    korvix::Result<std::string> key = korvix::uri::QueryUnescape(rawKey);
    // A key whose escapes do not decode to UTF-8 text is not a URI the app accepts.
    if (!key.ok() || !korvix::text::IsValidUtf8(key.value())) fail(NodeUrlException::kBadUri);
    // Nameless parts such as "=1&=2" are not treated as duplicates.
    if (key.value().empty()) continue;
    if (!seen.insert(std::move(key).value()).second) fail(NodeUrlException::kDupQuery);
  }
}

}  // namespace

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  while (!utf8.empty()) {
    korvix::text::DecodedRune r = korvix::text::DecodeRune(utf8);
    // Code points from U+10000 up take a surrogate pair in UTF-16.
    units += r.rune >= 0x10000 ? 2 : 1;
    utf8.remove_prefix(r.size);
  }
  return units;
}

std::string ShareUrlValidator::validate(std::string_view shareUrl) const {
  std::string_view trimmed = korvix::text::TrimSpace(shareUrl);
  if (trimmed.empty()) fail(NodeUrlException::kEmpty);
  // A UTF-8 text never has more UTF-16 units than bytes, so short texts need no count.
  if (trimmed.size() > maxLength_ && utf16Length(trimmed) > maxLength_) {
    fail(NodeUrlException::kTooLong);
  }
  korvix::Result<korvix::uri::Url> url = korvix::uri::Parse(trimmed);
  if (!url.ok()) fail(NodeUrlException::kBadUri);
  if (url->scheme != "vless") fail(NodeUrlException::kBadScheme);
  if (url->Hostname().empty()) fail(NodeUrlException::kBadHost);
  if (!linkPort(url.value())) fail(NodeUrlException::kBadPort);
  // The raw user part is tested, so an escaped digit or a ":password" suffix is refused even if
  // the decoded text would hold a UUID.
  if (!url->has_user || !isUuid(url->raw_userinfo)) fail(NodeUrlException::kBadUuid);
  rejectDuplicateQueryKeys(url->raw_query);
  // The link is returned as it came apart from the trim, not rebuilt from its parsed parts.
  return std::string(trimmed);
}

NodeUrlDeobfuscator::NodeUrlDeobfuscator(ShareUrlValidator validator, std::size_t maxEnvelopeChars)
    : NodeUrlDeobfuscator(validator, maxEnvelopeChars, detail::nodeUrlEnvelopeKey()) {}

NodeUrlDeobfuscator::NodeUrlDeobfuscator(ShareUrlValidator validator, std::size_t maxEnvelopeChars,
                                         std::span<const std::uint8_t> key)
    : validator_(validator), maxEnvelopeChars_(maxEnvelopeChars) {
  // The span's length is known only at run time; a longer key would make the copy below write past
  // the array.
  if (key.size() != key_.size()) throw std::invalid_argument("envelope key must be 32 bytes");
  std::copy(key.begin(), key.end(), key_.begin());
}

NodeUrlDeobfuscator::~NodeUrlDeobfuscator() {
  // Each copy of the object has its own key array and clears it here.
  korvix::crypto::SecureZero(key_.data(), key_.size());
}

std::string NodeUrlDeobfuscator::deobfuscate(std::string_view envelope) const {
  std::string_view trimmed = korvix::text::TrimSpace(envelope);
  if (trimmed.empty()) fail(NodeUrlException::kEmptyEnvelope);
  if (trimmed.size() > maxEnvelopeChars_ && utf16Length(trimmed) > maxEnvelopeChars_) {
    fail(NodeUrlException::kEnvelopeTooLarge);
  }

  korvix::Result<std::string> outer = korvix::base64::Std().Decode(trimmed);
  if (!outer.ok() || !korvix::text::IsValidUtf8(outer.value())) fail(NodeUrlException::kBadB64);
  korvix::Result<korvix::json::Value> object = korvix::json::ParseValue(outer.value());
  if (!object.ok() || !object->is_object()) fail(NodeUrlException::kBadEnvelopeJson);
  const korvix::json::Value* iv = jsonMember(object.value(), "iv");
  const korvix::json::Value* value = jsonMember(object.value(), "value");
  if (iv == nullptr || !iv->is_string() || iv->text().empty() || value == nullptr ||
      !value->is_string() || value->text().empty()) {
    fail(NodeUrlException::kBadEnvelopeFields);
  }

  korvix::Result<std::string> ivBytes = korvix::base64::Std().Decode(iv->text());
  korvix::Result<std::string> cipher = korvix::base64::Std().Decode(value->text());
  // The iv must be one AES block of 16 bytes. Bad Base64 in these inner fields counts as a
  // decryption failure; bad_b64 is kept for the outer layer.
  if (!ivBytes.ok() || !cipher.ok() || ivBytes->size() != 16) {
    fail(NodeUrlException::kDecryptFailed);
  }
  korvix::Result<korvix::crypto::Bytes> plain = korvix::crypto::Aes256CbcDecrypt(
      key_, korvix::crypto::AsBytes(ivBytes.value()), korvix::crypto::AsBytes(cipher.value()));
  // A wrong key usually ends here through the padding check, but garbage with valid padding gets
  // past and fails as JSON below.
  if (!plain.ok()) fail(NodeUrlException::kDecryptFailed);
  WipeOnExit wipePlain(plain.value());

  // Malformed UTF-8 in the plaintext reads as replacement characters rather than failing.
  std::string text = korvix::text::ToValidUtf8(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  WipeOnExit wipeText(text);
  korvix::Result<korvix::json::Value> inner = korvix::json::ParseValue(text);
  if (!inner.ok() || !inner->is_object()) fail(NodeUrlException::kBadPlainJson);
  korvix::json::Value& innerValue = inner.value();
  // The parsed value is a tree with its own copies of the text, so it needs the walking wipe
  // rather than the flat guard.
  struct WipeValue {
    korvix::json::Value& v;
    ~WipeValue() { wipeValue(v); }
  } wipeInner{innerValue};

  const korvix::json::Value* share = jsonMember(innerValue, "share_url");
  if (share == nullptr || !share->is_string()) fail(NodeUrlException::kMissingShare);
  // The result is a new string made before the guards run, so the wipe does not touch it.
  return validator_.validate(share->text());
}

std::optional<ShareEndpoint> ShareEndpoint::tryParse(std::string_view shareUrl) {
  korvix::Result<korvix::uri::Url> url = korvix::uri::Parse(korvix::text::TrimSpace(shareUrl));
  if (!url.ok()) return std::nullopt;
  // Folding the case makes two spellings of one host compare and hash as equal.
  std::string host = korvix::text::ToLower(korvix::text::TrimSpace(url->Hostname()));
  if (host.empty()) return std::nullopt;
  std::optional<int> port = linkPort(url.value());
  if (!port) return std::nullopt;
  return ShareEndpoint{std::move(host), *port};
}

}  // namespace korvix::business
