// The small part of URL handling that following a redirect needs: splitting an absolute or
// relative reference, resolving it against the present URL and comparing origins. Works on the
// text as written (no decoding), so escapes in a path survive a redirect unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvix::business {

struct UrlReference {
  std::optional<std::string> scheme;  // lower-cased
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string toString() const;
};

// Splits a reference by the generic syntax; none for a text holding a control character or a
// blank, or whose scheme is malformed.
std::optional<UrlReference> parseUrlReference(std::string_view text);

// `ref` resolved against the absolute `base` (the strict resolution of the generic syntax, dot
// segments removed).
UrlReference resolveUrlReference(const UrlReference& base, const UrlReference& ref);

// Scheme, lower-cased host and port (the scheme's default when none is written) of an http or
// https URL; none for any other URL or one without a host.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};
std::optional<UrlOrigin> httpOrigin(const UrlReference& url);

}  // namespace korvix::business
