/*
 * Takes share links, subscriptions and JSON configurations apart to list the texts that must not
 * appear in a log, and reduces a link to its host and port. SecretsOf is the entry for unknown
 * input: it decides between a link and other text, decodes a subscription into its links and also
 * tries the text as JSON. Split does the shared cutting for both AddLinkSecrets and Summary.
 * Nothing here keeps state, and input that cannot be parsed yields fewer secrets or a fixed marker
 * rather than an error.
 */
#include "engine_helper/diagnostics/links.h"

#include <array>

#include "engine_helper/diagnostics/scan.h"
#include "support/base64/base64.h"
#include "support/json/json.h"
#include "support/secrets/secret_keys.h"
#include "support/text/text.h"
#include "support/uri/uri.h"

namespace korvix::diagnostics::links {
namespace {

// Query keys of share links whose values are secrets or name where the secret path leads.
constexpr std::array<std::string_view, 21> kSecretQueryKeys = {
    "path", "serviceName", "spx",   "spiderX", "host",          "sni",    "serverName",
    "pbk",  "publicKey",   "sid",   "shortId", "ech",           "auth",   "password",
    "pass", "passwd",      "token", "key",     "obfs-password", "secret", "authority"};

bool SchemeChar(char c) { return text::IsAsciiAlnum(c) || c == '+' || c == '.' || c == '-'; }

bool HostChar(char c) { return text::IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_'; }

bool Ip6Char(char c) { return text::IsHexDigit(c) || c == ':' || c == '.'; }

bool AllDigits(std::string_view s) {
  // Five digits are enough for the highest port, 65535.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsSecretQueryKey(std::string_view key) {
  for (std::string_view k : kSecretQueryKeys) {
    if (scan::FoldMatchWhole(key, k)) return true;
  }
  return false;
}

// The text as written and, when it differs, percent-decoded (a text that does not decode gives
// only itself).
void AddBothForms(std::vector<std::string>& out, std::string_view text) {
  if (text.empty()) return;
  out.emplace_back(text);
  // The two decoders can give different results, so each form that differs is listed. "/p%20ath"
  // yields itself and "/p ath", because a log may show either.
  auto decoded = uri::QueryUnescape(text);
  if (decoded.ok() && !decoded->empty() && *decoded != text) out.push_back(*decoded);
  auto path_decoded = uri::PathUnescape(text);
  if (path_decoded.ok() && !path_decoded->empty() && *path_decoded != text &&
      (!decoded.ok() || *path_decoded != *decoded)) {
    out.push_back(*path_decoded);
  }
}

std::optional<std::string> DecodeAnyBase64(std::string_view text) {
  // Padded and unpadded variants of both alphabets are tried in turn, and the first that accepts
  // the text wins.
  for (const base64::Encoding* enc :
       {&base64::Std(), &base64::RawStd(), &base64::Url(), &base64::RawUrl()}) {
    auto decoded = enc->Decode(text);
    if (decoded.ok()) return *decoded;
  }
  return std::nullopt;
}

// Blanks around a link line: spaces, tabs and the CR of a CRLF line end.
std::string_view Trim(std::string_view s) { return text::TrimAscii(s, " \t\r"); }

void AddLinkSecrets(std::vector<std::string>& out, std::string_view link) {
  // The link itself is listed before it is split, so it counts as a secret even when Split refuses
  // it.
  out.emplace_back(link);
  auto parts = Split(link);
  if (!parts) return;
  if (parts->scheme == "vmess") {
    // The whole node description is encoded where a host would be.
    std::string payload = parts->authority + parts->path;
    AddBothForms(out, payload);
    if (auto decoded = DecodeAnyBase64(payload)) {
      for (std::string& s : JsonSecrets(*decoded)) out.push_back(std::move(s));
    }
  }
  AddBothForms(out, parts->userinfo);
  // A lone "/" is left out, since registering it would redact each slash in later lines.
  if (parts->path != "/") AddBothForms(out, parts->path);
  std::string_view query = parts->query;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = pair.substr(0, eq);
    auto decoded_key = uri::QueryUnescape(key);
    // The key is tested as written and decoded, so "p%62k" is recognised as "pbk".
    if (IsSecretQueryKey(key) || (decoded_key.ok() && IsSecretQueryKey(*decoded_key))) {
      AddBothForms(out, pair.substr(eq + 1));
    }
  }
}

}  // namespace

bool IsSecretMemberName(std::string_view name) {
  for (std::string_view n : secrets::kConfigMemberNames) {
    if (scan::FoldMatchWhole(name, n)) return true;
  }
  return false;
}

// Walks the tree with a flag that passes down: once a member name is secret, strings at any depth
// below it are collected, as in {"headers":{"Host":"x"}}. Numbers and empty strings are skipped.
// The stack holds pointers into root, which must outlive the loop, and results do not follow
// document order.
std::vector<std::string> JsonSecrets(std::string_view json_text) {
  std::vector<std::string> out;
  auto root = json::Parse(json_text);
  if (!root.ok()) return out;
  // An explicit stack: configurations come from outside and may nest deeply.
  std::vector<std::pair<const json::Tree*, bool>> stack{{&*root, false}};
  while (!stack.empty()) {
    auto [value, secret] = stack.back();
    stack.pop_back();
    if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        stack.emplace_back(&it.value(), secret || IsSecretMemberName(it.key()));
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) stack.emplace_back(&element, secret);
    } else if (value->is_string() && secret) {
      const std::string& text = value->get_ref<const std::string&>();
      if (!text.empty()) out.push_back(text);
    }
  }
  return out;
}

// Cuts from the outside in: fragment, query, path, then user part. The order matters, since a "?"
// behind "#" belongs to the fragment and a "/" in the query must not start the path. Only the
// scheme is validated, and nothing is decoded.
std::optional<Parts> Split(std::string_view link) {
  std::size_t sep = link.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = link.substr(0, sep);
  if (!text::IsAsciiAlpha(scheme[0])) {
    return std::nullopt;
  }
  for (char c : scheme) {
    if (!SchemeChar(c)) return std::nullopt;
  }
  Parts p;
  for (char c : scheme) p.scheme += text::AsciiToLower(c);
  std::string_view rest = link.substr(sep + 3);
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    p.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.path = std::string(rest.substr(slash));
  // The last "@" separates the user part, so "a@b@h:1" gives "a@b" and "h:1", and no piece of a
  // password ends up in the host.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    p.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  p.authority = std::string(authority);
  return p;
}

// Returns a host only if its characters are all plain, otherwise the fixed marker. A vmess link is
// refused at once because its authority is the encoded node description.
std::string Summary(std::string_view link) {
  constexpr std::string_view kRedacted = "[redacted-url]";
  auto parts = Split(link);
  if (!parts || parts->scheme == "vmess") return std::string(kRedacted);
  std::string_view a = parts->authority;
  std::string_view host, port;
  if (!a.empty() && a.front() == '[') {
    std::size_t close = a.find(']');
    // A closing bracket at index 1 means "[]", an address without content.
    if (close == std::string_view::npos || close < 2) return std::string(kRedacted);
    for (char c : a.substr(1, close - 1)) {
      if (!Ip6Char(c)) return std::string(kRedacted);
    }
    host = a.substr(0, close + 1);
    std::string_view after = a.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string(kRedacted);
      port = after.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails here: "2001:db8::1" splits at its last colon, and the
    // colons left in the host are refused.
    std::size_t colon = a.rfind(':');
    host = a.substr(0, colon);
    if (colon != std::string_view::npos) port = a.substr(colon + 1);
    for (char c : host) {
      if (!HostChar(c)) return std::string(kRedacted);
    }
  }
  // 253 characters is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return std::string(kRedacted);
  std::string out(host);
  if (!port.empty()) {
    if (!AllDigits(port)) return std::string(kRedacted);
    out += ':';
    out += port;
  }
  return out;
}

std::vector<std::string> SubscriptionLinks(std::string_view text) {
  std::vector<std::string> out;
  std::string_view trimmed = Trim(text);
  // Text that already contains "://" is a link and not an encoded list, so it gives no result.
  if (trimmed.empty() || trimmed.find("://") != std::string_view::npos) return out;
  auto decoded = DecodeAnyBase64(trimmed);
  if (!decoded) return out;
  std::string_view body = *decoded;
  while (!body.empty()) {
    std::size_t nl = body.find('\n');
    std::string_view line = Trim(body.substr(0, nl));
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (line.find("://") != std::string_view::npos) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> SecretsOf(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::string_view trimmed = Trim(text);
  if (trimmed.find("://") != std::string_view::npos) {
    // The untrimmed text is listed too, and AddLinkSecrets adds the trimmed one, so both spellings
    // can be matched.
    out.emplace_back(text);
    AddLinkSecrets(out, trimmed);
  } else {
    // Not a link: a subscription, or text nobody should see. The text is a secret whole.
    out.emplace_back(text);
    if (trimmed != text) out.emplace_back(trimmed);
    for (const std::string& link : SubscriptionLinks(trimmed)) AddLinkSecrets(out, link);
    // A JSON list of outbounds in place of a link.
    for (std::string& s : JsonSecrets(trimmed)) out.push_back(std::move(s));
  }
  // Removes empty texts and duplicates but keeps the order of first appearance.
  std::vector<std::string> unique;
  for (std::string& s : out) {
    if (s.empty()) continue;
    bool seen = false;
    for (const std::string& u : unique) seen = seen || u == s;
    if (!seen) unique.push_back(std::move(s));
  }
  return unique;
}

}  // namespace korvix::diagnostics::links
