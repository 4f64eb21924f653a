/*
 * Splits, resolves and compares URLs by plain text work, with no state between calls. A redirect
 * target goes through parseUrlReference, is completed against the current URL by
 * resolveUrlReference, and can then be written out by toString or reduced by httpOrigin to a value
 * that compares with ==. An absent part and an empty one are kept apart all the way, so "/a?"
 * keeps its question mark.
 */
#include "app/business/physical_http/http_url.h"

#include <vector>

#include "support/text/text.h"

namespace korvix::business {

namespace {

// Dot-segment removal of the generic syntax.
std::string removeDotSegments(std::string_view in) {
  // Acts as a stack: a plain segment is pushed and ".." pops one, so "/a/b/../c" leaves "a" and
  // "c" and gives "/a/c".
  std::vector<std::string> out;
  const bool absolute = !in.empty() && in.front() == '/';
  size_t pos = absolute ? 1 : 0;
  bool trailingSlash = false;
  // The bound includes in.size() so that a path ending in '/' yields one last empty segment; that
  // segment is what keeps the final slash of "/a/".
  while (pos <= in.size()) {
    size_t end = in.find('/', pos);
    if (end == std::string_view::npos) end = in.size();
    std::string_view seg = in.substr(pos, end - pos);
    const bool last = end == in.size();
    if (seg == ".") {
      trailingSlash = last;
    } else if (seg == "..") {
      // At the root there is nothing to pop and the ".." is dropped: "/../a" gives "/a".
      if (!out.empty()) out.pop_back();
      trailingSlash = last;
    } else {
      out.emplace_back(seg);
      trailingSlash = false;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // A path ending in a dot segment names a folder, so "/a/b/.." becomes "/a/". With no segments
  // left nothing is added; an absolute path is "/" already.
  if (trailingSlash && !out.empty() && !out.back().empty()) result += '/';
  return result;
}

// Replaces what follows the base's last slash: base "/a/b" with "c" gives "/a/c". A base with a
// host but no path counts as "/".
std::string mergePaths(const UrlReference& base, const std::string& refPath) {
  if (base.authority && base.path.empty()) return "/" + refPath;
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

}  // namespace

std::string UrlReference::toString() const {
  std::string out;
  if (scheme) out += *scheme + ":";
  if (authority) out += "//" + *authority;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<UrlReference> parseUrlReference(std::string_view text) {
  // Read as unsigned so that bytes from 0x80 up pass; as negative chars they would fall under the
  // 0x20 test.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  UrlReference ref;
  std::string_view rest = text;
  // The fragment is cut before the query because a '?' after '#' belongs to the fragment: "a#b?c"
  // has the fragment "b?c" and no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    ref.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    ref.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // A scheme ends at the first ':' that comes before any '/'.
  const size_t colon = rest.find(':');
  // In "a/b:c" the slash comes first, so the colon is part of the path and there is no scheme.
  const size_t slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !text::IsAsciiAlpha(scheme.front())) return std::nullopt;
    for (char c : scheme) {
      if (!(text::IsAsciiAlnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    }
    ref.scheme = text::AsciiToLower(scheme);
    rest = rest.substr(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const size_t end = rest.find('/');
    ref.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  ref.path = std::string(rest);
  return ref;
}

UrlReference resolveUrlReference(const UrlReference& base, const UrlReference& ref) {
  UrlReference t;
  // A reference with its own scheme takes nothing from the base, even when the schemes are equal.
  if (ref.scheme) {
    t = ref;
    t.path = removeDotSegments(ref.path);
    return t;
  }
  t.scheme = base.scheme;
  if (ref.authority) {
    t.authority = ref.authority;
    t.path = removeDotSegments(ref.path);
    t.query = ref.query;
  } else {
    t.authority = base.authority;
    // "?x=1" against "/a?b=2" gives "/a?x=1"; a bare "#f" keeps both path and query of the base.
    if (ref.path.empty()) {
      t.path = base.path;
      t.query = ref.query ? ref.query : base.query;
    } else {
      t.path = removeDotSegments(ref.path.front() == '/' ? ref.path : mergePaths(base, ref.path));
      t.query = ref.query;
    }
  }
  // The base's fragment is never inherited.
  t.fragment = ref.fragment;
  return t;
}

std::optional<UrlOrigin> httpOrigin(const UrlReference& url) {
  if (!url.scheme || !url.authority) return std::nullopt;
  UrlOrigin o;
  o.scheme = *url.scheme;
  if (o.scheme == "http") {
    o.port = 80;
  } else if (o.scheme == "https") {
    o.port = 443;
  } else {
    return std::nullopt;
  }
  std::string_view hostPort = *url.authority;
  // User information before the last '@' is no part of the origin.
  if (size_t at = hostPort.rfind('@'); at != std::string_view::npos) {
    hostPort = hostPort.substr(at + 1);
  }
  std::string_view host = hostPort;
  std::string_view port;
  // A bracketed IPv6 address holds colons itself, so its port is looked for only after the ']':
  // "[::1]:8080" splits into "[::1]" and 8080.
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = hostPort.substr(0, close + 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = hostPort.rfind(':'); c != std::string_view::npos) {
    host = hostPort.substr(0, c);
    port = hostPort.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  o.host = text::AsciiToLower(host);
  // An empty port, as in "host:", keeps the scheme's default. The five-digit limit bounds n at
  // 99999, so the sum cannot overflow before the range check.
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    int n = 0;
    for (char c : port) {
      if (!text::IsAsciiDigit(c)) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return std::nullopt;
    o.port = n;
  }
  return o;
}

}  // namespace korvix::business
