// Share links as the diagnostics ring sees them: what of a link may be shown (its host and port)
// and which of its texts are secrets. The link is split by hand and whatever characters it holds
// (quotes, blanks, broken escapes), so that a link the URL parser refuses still gives up all of
// its secrets instead of leaking the part after the character that stopped the parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvix::diagnostics::links {

// scheme://[userinfo@]authority[/path][?query][#fragment], split at the first "/", "?" or "#"
// after the scheme and at the last "@" before them.
struct Parts {
  std::string scheme;  // lower-cased
  std::string userinfo;
  std::string authority;
  std::string path;
  std::string query;
  std::string fragment;
};
std::optional<Parts> Split(std::string_view link);

// What a diagnostic line may say of a link: "host:port" (or "host") when the authority is a
// plain host name or IP literal and a decimal port; "[redacted-url]" for anything else, and
// always for a vmess link, whose authority is an encoded node description.
std::string Summary(std::string_view link);

// The secret texts of a share link or of a Base64 subscription of links: the texts themselves,
// every user part, path, fragment-free query value of a secret key, each both as written and
// percent-decoded, and the secret members of a vmess link's encoded description. Empty texts
// are left out.
std::vector<std::string> SecretsOf(std::string_view text);

// The secret texts of a JSON text: every non-empty string at or below a member whose name is a
// secret member name (ignoring case), in document order. Nothing when the text does not decode.
std::vector<std::string> JsonSecrets(std::string_view json_text);
// Whether a JSON member of this name holds a secret.
bool IsSecretMemberName(std::string_view name);

// The links in a Base64 subscription (one link a line after decoding), or nothing when the text
// does not decode as one.
std::vector<std::string> SubscriptionLinks(std::string_view text);

}  // namespace korvix::diagnostics::links
