/*
 * Converts one Hysteria2 share link into an outbound description or rejects it with a fixed error
 * text. hysteria2URL takes the authority apart by hand and returns the parsed URL together with
 * its port ranges, of which there is at least one. parseHysteria2Link then checks the query, lets
 * a port list in the query replace those ranges, and assembles settings, security and masks. The
 * scheme is not checked here; the caller chooses this parser by the link's prefix.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine_helper/share/links.h"

namespace korvix::share {
namespace {

constexpr std::string_view kHysteria2Invalid = "unsupported or invalid Hysteria2 share link";

// One text for every rejection made here, so the message neither names the faulty part nor repeats
// the link, which holds the password.
Error Invalid() { return Error::New(std::string(kHysteria2Invalid), ErrorKind::kInvalidArgument); }

// Inclusive at both ends. A single port is stored with `from` equal to `to`, which IsMultiPort and
// PortListText rely on.
struct PortRange {
  std::uint16_t from;
  std::uint16_t to;
};

// The limit is tested after each digit, so the value never passes 655359 and cannot overflow
// however long the text is. Zero is accepted here; hysteria2Ports sets the lower bound. Leading
// zeros are accepted too: "0443" gives 443.
std::optional<std::uint16_t> ParsePort16(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// Go's strconv.ParseInt(s, 10, 32).
std::optional<std::int32_t> ParseInt32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Catches both an empty text and a lone sign.
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // The limit is one above the largest positive value because the sign is not applied yet.
    // "2147483648" passes the loop and fails the final range check, while "-2147483648" passes
    // both.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// Go's strconv.ParseBool.
std::optional<bool> ParseBool(std::string_view s) {
  // Only these spellings count. "yes", "tRUE" and the empty text give no value, which the caller
  // treats as a rejection.
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "False" || s == "FALSE") {
    return false;
  }
  return std::nullopt;
}

// Counts list items, not distinct ports: "443,443" is a multi-port list, while "443-443" is not.
bool IsMultiPort(const std::vector<PortRange>& ranges) {
  return ranges.size() > 1 || (ranges.size() == 1 && ranges[0].from != ranges[0].to);
}

// Writes the ranges back in the form hysteria2Ports reads, normalised on the way:
// {1000,1010},{2000,2000} gives "1000-1010,2000", and an item given as "5-5" comes out as "5".
std::string PortListText(const std::vector<PortRange>& ranges) {
  std::string out;
  for (const PortRange& r : ranges) {
    if (!out.empty()) out.push_back(',');
    out += std::to_string(r.from);
    if (r.to != r.from) out.append("-").append(std::to_string(r.to));
  }
  return out;
}

// `first_port` must stay equal to the start of the first range, so both are replaced together when
// the query brings its own list.
struct Hysteria2Url {
  uri::Url url;
  std::uint16_t first_port = 0;
  std::vector<PortRange> ranges;
};

// A port list: "p" or "a-b" items separated by ","; 1 <= a <= b <= 65535.
Result<std::vector<PortRange>> hysteria2Ports(std::string_view list) {
  std::vector<PortRange> ranges;
  while (true) {
    const std::size_t comma = list.find(',');
    // Without a comma the item is the whole remainder. An empty list or an empty item, as in
    // "1,,2", fails in ParsePort16, so a successful result is never empty.
    const std::string_view item = list.substr(0, comma);
    // Only the first dash splits the item: "1-2-3" becomes "1" and "2-3", and the second part is
    // no number.
    const std::size_t dash = item.find('-');
    PortRange range{};
    if (dash == std::string_view::npos) {
      auto p = ParsePort16(item);
      if (!p) return Invalid();
      range = {*p, *p};
    } else {
      auto a = ParsePort16(item.substr(0, dash));
      auto b = ParsePort16(item.substr(dash + 1));
      if (!a || !b) return Invalid();
      range = {*a, *b};
    }
    if (range.from < 1 || range.to < range.from) return Invalid();
    ranges.push_back(range);
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
  return ranges;
}

// Splits the authority, reads the port list and parses the link rebuilt with only its first
// port (a port list is no URL syntax).
Result<Hysteria2Url> hysteria2URL(std::string_view line) {
  const std::size_t sep = line.find("://");
  if (sep == std::string_view::npos) return Invalid();
  const std::string_view scheme = line.substr(0, sep);
  const std::string_view rest = line.substr(sep + 3);
  // The authority ends at the first "/", "?" or "#"; without any of them it is the whole rest.
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, end);
  const std::string_view tail = rest.substr(end);
  // The last "@" counts, so a raw "@" inside the password stays in the user information. That part
  // keeps its closing "@" and can be put back unchanged when the link is rebuilt.
  const std::size_t at = authority.rfind('@');
  const std::string_view userinfo =
      at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
  const std::string_view host_ports =
      at == std::string_view::npos ? authority : authority.substr(at + 1);

  std::string_view host;
  std::string_view ports;
  // An IPv6 address contains colons itself, so the port separator may only be looked for behind
  // the closing bracket.
  if (!host_ports.empty() && host_ports[0] == '[') {
    const std::size_t close = host_ports.find(']');
    if (close == std::string_view::npos) return Invalid();
    if (!uri::ParseIp(host_ports.substr(1, close - 1))) return Invalid();
    host = host_ports.substr(0, close + 1);
    const std::string_view after = host_ports.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Invalid();
      ports = after.substr(1);
    }
  } else {
    // The first colon ends a host without brackets. A bare "2001:db8::1" is therefore split into
    // host "2001" and ports "db8::1", and the port list is rejected.
    const std::size_t colon = host_ports.find(':');
    host = host_ports.substr(0, colon);
    if (colon != std::string_view::npos) ports = host_ports.substr(colon + 1);
  }
  // Covers both "host" and "host:".
  if (ports.empty()) ports = "443";
  auto ranges = hysteria2Ports(ports);
  if (!ranges.ok()) return ranges.error();

  Hysteria2Url out;
  out.ranges = std::move(ranges.value());
  out.first_port = out.ranges.front().from;
  std::string rebuilt;
  rebuilt.reserve(line.size());
  rebuilt.append(scheme).append("://").append(userinfo).append(host).append(":");
  rebuilt.append(std::to_string(out.first_port)).append(tail);
  auto url = uri::Parse(rebuilt);
  if (!url.ok()) return Invalid();
  if (url.value().Hostname().empty()) return Invalid();
  if (!url.value().path.empty() && url.value().path != "/") return Invalid();
  out.url = std::move(url.value());
  return out;
}

}  // namespace

// The checks run before anything is built, apart from those on masks and hopping, which depend on
// the final port ranges.
Result<Value> parseHysteria2Link(std::string_view line, const CoreChecks& core) {
  auto parsed = hysteria2URL(line);
  if (!parsed.ok()) return parsed.error();
  Hysteria2Url& h = parsed.value();

  uri::ParsedQuery strict = uri::ParseQuery(h.url.raw_query);
  if (!strict.error.ok()) return Invalid();
  // A repeated key is ambiguous, so it rejects the link, even for keys that are not read below.
  for (const auto& [key, values] : strict.values.map()) {
    if (values.size() != 1) return Invalid();
  }
  const uri::Values& q = strict.values;

  // The key may be absent, but when present it must parse as false. An empty value is no boolean
  // and rejects the link as well.
  for (std::string_view key : {"insecure", "allowInsecure"}) {
    if (!q.Has(key)) continue;
    auto v = ParseBool(q.Get(key));
    if (!v || *v) return Invalid();
  }
  if (!q.Get("pinSHA256").empty()) return Invalid();
  // An explicit "none" is refused here, although parseSecurityFromURL would turn it into "tls" for
  // these schemes.
  if (const std::string security = q.Get("security"); !security.empty() && security != "tls") {
    return Invalid();
  }
  if (q.Has("ports") && q.Has("mport")) return Invalid();
  for (std::string_view key : {"ports", "mport"}) {
    // Tests presence, not content, so "ports=" reaches the list parser and is rejected as an empty
    // list.
    if (!q.Has(key)) continue;
    // A list in the query may replace a single port but not another list. With
    // "h:443?ports=2000-2010" the range becomes 2000-2010 and the port 2000; h.url still carries
    // 443, so the port must be read from h.first_port from here on.
    if (IsMultiPort(h.ranges)) return Invalid();
    auto ranges = hysteria2Ports(q.Get(key));
    if (!ranges.ok()) return ranges.error();
    h.ranges = std::move(ranges.value());
    h.first_port = h.ranges.front().from;
  }

  Value settings = Value::Object();
  settings.Set("version", Value::Int(2));
  settings.Set("address", parseAddress(h.url.Hostname()));
  settings.Set("port", Value::Int(h.first_port));

  std::string auth = h.url.username;
  // Tests for the presence of a password, so "user:" keeps its colon.
  if (h.url.has_password) auth.append(":").append(h.url.password);
  Value stream = Value::Object();
  stream.Set("network", Text("hysteria"));
  stream.Set("hysteriaSettings", Value::Object({{"version", Value::Int(2)}, {"auth", Text(auth)}}));
  // Needs "network" to be set already, because it reads that name back from the stream.
  if (Error err = parseSecurityFromURL(stream, q, h.url.scheme, h.url.Hostname(), core);
      !err.ok()) {
    return err;
  }

  Value udp = Value::Array();
  const std::string obfs = q.Get("obfs");
  const std::string obfs_password = q.Get("obfs-password");
  if (obfs.empty() || obfs == "none") {
    if (!obfs_password.empty()) return Invalid();
  } else if (obfs == "salamander") {
    if (obfs_password.size() < 4) return Invalid();
    udp.items().push_back(
        Value::Object({{"type", Text("salamander")},
                       {"settings", Value::Object({{"password", Text(obfs_password)}})}}));
  } else {
    return Invalid();
  }

  // Added after the salamander mask, so the order in the list is fixed. This looks at the final
  // ranges, including a list taken from "ports" or "mport".
  if (IsMultiPort(h.ranges)) {
    std::int32_t interval = 30;
    if (q.Has("hop-interval")) {
      auto v = ParseInt32(q.Get("hop-interval"));
      if (!v || *v < 5) return Invalid();
      interval = *v;
    }
    udp.items().push_back(Value::Object(
        {{"type", Text("udphop")},
         {"settings", Value::Object({{"mode", Text("intervalLocal,intervalRemote")},
                                     {"interval", Text(std::to_string(interval))},
                                     {"remotePorts", Text(PortListText(h.ranges))}})}}));
  } else if (q.Has("hop-interval")) {
    // An interval makes no sense with a single port.
    return Invalid();
  }

  Value finalmask = Value::Object();
  if (!udp.items().empty()) finalmask.Set("udp", std::move(udp));
  const std::string up = q.Get("up");
  const std::string down = q.Get("down");
  // One of the two rates is enough to add the block; the other then goes in as an empty text.
  if (!up.empty() || !down.empty()) {
    finalmask.Set("quicParams", Value::Object({{"congestion", Text("brutal")},
                                               {"brutalUp", Text(up)},
                                               {"brutalDown", Text(down)}}));
  }
  if (!finalmask.members().empty()) stream.Set("finalmask", std::move(finalmask));

  Value outbound = Value::Object();
  outbound.Set("protocol", Text("hysteria"));
  setOutboundName(outbound, h.url.fragment);
  outbound.Set("settings", std::move(settings));
  outbound.Set("streamSettings", std::move(stream));
  return outbound;
}

}  // namespace korvix::share
