// Parsers of single share links into outbound descriptions of the core's configuration
// format. A parse error only tells the caller to skip the line; its text never holds the link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/share/core_checks.h"
#include "engine_helper/share/members.h"
#include "support/error/error.h"
#include "support/uri/uri.h"

namespace korvix::share {

// One link line, trimmed: hysteria2/hy2 links go to parseHysteria2Link, every other line is
// parsed as a URL and dispatched by its (lower-cased) scheme.
Result<Value> parseOutboundShareLink(std::string_view line, const CoreChecks& core);

// A "hysteria2://" or "hy2://" link.
Result<Value> parseHysteria2Link(std::string_view line, const CoreChecks& core);

// The transport fields of a link's query.
struct TransportFields {
  std::string type;  // "raw" when empty
  std::string path, host, header_type, mtu, tti, authority, service_name, mode, extra, fm;
};
TransportFields transportFieldsFromURLQuery(const uri::Values& query);

// The stream description ("network" and transport settings, "finalmask") of the fields.
Result<Value> buildStreamFromTransportFields(const TransportFields& fields);

// Completes a stream with its security: TLS or REALITY settings from the query, the
// scheme's default security, the core's transport-name check.
Error parseSecurityFromURL(Value& stream, const uri::Values& query, std::string_view scheme,
                           std::string_view hostname, const CoreChecks& core);

// The address member for a host name: IP addresses in their canonical text, names as given.
Value parseAddress(std::string_view hostname);

// The decoded name of a link (its fragment) as the outbound's tag, when not empty.
void setOutboundName(Value& outbound, std::string_view fragment);

// Base64 of share text: standard, then URL-safe (both padded), then URL-safe made standard
// and padded; line breaks are ignored. Fails on empty or undecodable text.
Result<std::string> decodeBase64Text(std::string_view text);

}  // namespace korvix::share
