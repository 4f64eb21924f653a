// URI parsing by the generic syntax, with the behaviour of Go's net/url where share links rely
// on it, so that the helper and the app split a link the same way.
//
// Parse follows Go's url.Parse:
//   - the fragment is split off at the first "#" and percent-decoded; then the query at the
//     first "?" (a lone trailing "?" sets force_query);
//   - a scheme is letters first, then letters, digits, "+", "-", "."; it is lower-cased; a
//     text with an invalid scheme character before the first ":" has no scheme;
//   - a scheme followed by something other than "/" is the opaque form;
//   - "//" starts the authority, which ends at the next "/"; the user information is
//     everything before the LAST "@" and must use the characters of RFC 3986 (plus "%" and
//     "@"); it is split at its first ":" into name and password, both percent-decoded ("+" is
//     kept);
//   - the port must be digits only (it may be empty: "host:" is accepted with an empty port);
//   - ASCII control bytes anywhere fail.
// Differences from Go, on purpose:
//   - the text inside "[...]" must be an IPv6 address (optionally with a "%25" zone); Go
//     accepts any text there;
//   - the raw (undecoded) user information, query and fragment are kept as well;
//   - error texts never repeat the input (links carry secrets); they name only what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::uri {

struct Url {
  std::string scheme;  // lower-cased
  std::string opaque;  // the text after "scheme:" when it does not start with "/"

  bool has_user = false;
  std::string raw_userinfo;  // as written, before the last "@"
  std::string username;      // percent-decoded
  std::string password;      // percent-decoded
  bool has_password = false;

  std::string host;  // host and port as written in the authority, host part decoded (Go's Host)
  std::string path;  // percent-decoded
  std::string raw_query;  // after "?", as written
  bool force_query = false;
  std::string fragment;      // percent-decoded
  std::string raw_fragment;  // as written

  // The host without the port and without IPv6 brackets (Go's Hostname()).
  std::string Hostname() const;
  // The port digits, or "" when none (Go's Port()).
  std::string Port() const;
};

// Parses a URL reference (Go's url.Parse, with the differences above).
Result<Url> Parse(std::string_view text);

// Decodes "%XX" escapes; "+" becomes a blank (Go's url.QueryUnescape).
Result<std::string> QueryUnescape(std::string_view text);
// Decodes "%XX" escapes; "+" stays (Go's url.PathUnescape).
Result<std::string> PathUnescape(std::string_view text);

// Query values (Go's url.Values): keys case-sensitive, values in order of appearance.
class Values {
 public:
  // The first value of `key`, or "" (absent and empty are the same).
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  const std::vector<std::string>* All(std::string_view key) const;
  void Add(std::string key, std::string value);
  std::size_t size() const { return values_.size(); }  // number of distinct keys
  bool empty() const { return values_.empty(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const {
    return values_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

struct ParsedQuery {
  Values values;  // every pair that decoded
  Error error;    // the first pair that did not (that pair is dropped), or no error
};

// Go's url.ParseQuery: pairs split at "&", key and value split at the first "=", both
// decoded as query components; empty segments are skipped; a segment holding ";" or a bad
// escape is dropped and reported as the error (parsing goes on).
ParsedQuery ParseQuery(std::string_view raw_query);

// An IP address: 4 bytes (IPv4) or 16 bytes (IPv6).
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool is_v4 = false;  // when true, only bytes[0..3] are used
};

// Go's net.ParseIP: dotted IPv4 (four decimal parts, no leading zeros) or IPv6 (with "::"
// and an optional trailing dotted IPv4); no zone, no brackets.
std::optional<IpAddress> ParseIp(std::string_view text);
// Go's net.IP.String: IPv4 and IPv4-mapped IPv6 as dotted decimal; IPv6 in lower-case hex
// with the first longest run of two or more zero groups written as "::".
std::string FormatIp(const IpAddress& ip);

}  // namespace korvix::uri
