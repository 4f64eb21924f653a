/*
 * Turns one share link into an outbound description. Hysteria2 links go to their own parser
 * because their port list is no URL syntax; the others are parsed into a LinkBase, a builder
 * chosen by scheme makes the settings, and Finish adds name and stream. The stream is made in two
 * steps, transport first and security second, since the second reads the network name written by
 * the first. Whether the core would build the result is not asked here; only the transport name is
 * checked against it.
 */
#include "engine_helper/share/links.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "support/base64/base64.h"
#include "support/text/text.h"

namespace korvix::share {
namespace {

// The text repeats nothing from the link, which can hold an id or a password.
Error Rejected() { return Error::New("invalid share link", ErrorKind::kInvalidArgument); }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Gives one item more than there are commas: "a,,b" becomes "a", "" and "b", and an empty text
// becomes one empty item.
std::vector<std::string> SplitComma(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) break;
    s = s.substr(comma + 1);
  }
  return out;
}

// Decimal digits only (no sign), within `max`.
std::optional<std::uint64_t> ParseUnsigned(std::string_view s, std::uint64_t max) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot overflow. With max 65535 and 6553 read so far,
    // a 5 passes because (65535-5)/10 is 6553, and a 6 fails because (65535-6)/10 is 6552. `max`
    // must be at least 9, or the subtraction would wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A list of texts from a comma-separated value (empty items kept, as the core splits).
Value CommaList(std::string_view value) {
  Value list = Value::Array();
  for (std::string& item : SplitComma(value)) list.items().push_back(Text(std::move(item)));
  return list;
}

// Validates `fm` as the core's final-mask description and returns it with the member names
// the core's decoding would give them.
Result<Value> DecodeFinalMask(const Value& value) {
  if (value.is_null()) return Value::Object();
  if (!value.is_object()) return Rejected();
  Value out = Value::Object();
  // Names match without regard to case and are stored in one fixed spelling, so "UDP" and "udp"
  // are the same member and the later one replaces the earlier. Members with other names are
  // dropped.
  for (const auto& [key, member] : value.members()) {
    if (text::EqualFold(key, "tcp") || text::EqualFold(key, "udp")) {
      const std::string_view name = text::EqualFold(key, "tcp") ? "tcp" : "udp";
      // A null undoes an earlier spelling of the same member.
      if (member.is_null()) {
        out.Erase(name);
        continue;
      }
      if (!member.is_array()) return Rejected();
      Value masks = Value::Array();
      for (const Value& element : member.items()) {
        // A null element becomes an empty mask, so the list keeps its length and order.
        if (element.is_null()) {
          masks.items().push_back(Value::Object());
          continue;
        }
        if (!element.is_object()) return Rejected();
        Value mask = Value::Object();
        for (const auto& [mkey, mvalue] : element.members()) {
          if (text::EqualFold(mkey, "type")) {
            // A null "type" leaves an earlier value in place, while a null "settings" below
            // removes it.
            if (mvalue.is_null()) continue;
            if (!mvalue.is_string()) return Rejected();
            mask.Set("type", mvalue);
          } else if (text::EqualFold(mkey, "settings")) {
            if (mvalue.is_null()) {
              mask.Erase("settings");
            } else {
              mask.Set("settings", mvalue);
            }
          }
        }
        masks.items().push_back(std::move(mask));
      }
      out.Set(name, std::move(masks));
    } else if (text::EqualFold(key, "quicParams")) {
      if (member.is_null()) {
        out.Erase("quicParams");
        continue;
      }
      if (!member.is_object()) return Rejected();
      // Taken over as it stands; only its being an object is checked.
      out.Set("quicParams", member);
    }
  }
  return out;
}

Result<std::uint16_t> UrlPort(const uri::Url& url) {
  // An empty port text is rejected, so a link must name its port. Zero passes.
  auto port = ParseUnsigned(url.Port(), 65535);
  if (!port) return Rejected();
  return static_cast<std::uint16_t>(*port);
}

// The user information percent-decoded as a query component: a raw "+" is a blank, an
// escaped "%2B" stays "+".
std::string DecodedUserinfo(const uri::Url& url) {
  // Works on the whole user information, so a colon and what follows it stay part of the result.
  // Text that cannot be decoded gives an empty string here, not a rejection.
  auto decoded = uri::QueryUnescape(url.raw_userinfo);
  return decoded.ok() ? decoded.value() : std::string();
}

// Builds the stream of a URL-form link, or none when the query holds no pair.
Result<std::optional<Value>> StreamSettings(const uri::Url& url, const uri::Values& query,
                                            const CoreChecks& core) {
  // With an empty query the outbound gets no "streamSettings" at all, so the "tls" default for
  // trojan applies only when the query holds at least one pair.
  if (query.empty()) return std::optional<Value>();
  auto stream = buildStreamFromTransportFields(transportFieldsFromURLQuery(query));
  if (!stream.ok()) return stream.error();
  if (Error err = parseSecurityFromURL(stream.value(), query, url.scheme, url.Hostname(), core);
      !err.ok()) {
    return err;
  }
  return std::optional<Value>(std::move(stream.value()));
}

// What the builders share, with the address already normalised and the port checked. They only
// read it.
struct LinkBase {
  uri::Url url;
  uri::Values query;
  Value address;
  std::uint16_t port = 0;
};

Result<LinkBase> ParseLinkBase(std::string_view line) {
  auto url = uri::Parse(line);
  if (!url.ok()) return Rejected();
  LinkBase base;
  base.url = std::move(url.value());
  auto port = UrlPort(base.url);
  if (!port.ok()) return port.error();
  base.port = port.value();
  base.address = parseAddress(base.url.Hostname());
  // Only the values are taken. A malformed query does not by itself reject the link, unlike in
  // parseHysteria2Link.
  base.query = uri::ParseQuery(base.url.raw_query).values;
  return base;
}

Result<Value> Finish(const LinkBase& base, std::string_view protocol, Value settings,
                     const CoreChecks& core) {
  auto stream = StreamSettings(base.url, base.query, core);
  if (!stream.ok()) return stream.error();
  Value outbound = Value::Object();
  outbound.Set("protocol", Text(std::string(protocol)));
  setOutboundName(outbound, base.url.fragment);
  outbound.Set("settings", std::move(settings));
  // Two layers: the Result has succeeded by now, and the optional inside it tells whether there is
  // a stream.
  if (stream.value()) outbound.Set("streamSettings", std::move(*stream.value()));
  return outbound;
}

// Every protocol's settings start with the server's address and port.
Value ServerSettings(const LinkBase& base) {
  Value settings = Value::Object();
  settings.Set("address", base.address);
  settings.Set("port", Value::Int(base.port));
  return settings;
}

Result<Value> VlessOutbound(const LinkBase& base, const CoreChecks& core) {
  Value settings = ServerSettings(base);
  settings.Set("id", Text(DecodedUserinfo(base.url)));
  const std::string flow = base.query.Get("flow");
  if (!flow.empty()) settings.Set("flow", Text(flow));
  const std::string encryption = base.query.Get("encryption");
  // The member is always written, with "none" standing for a missing value. VmessOutbound instead
  // leaves its member out.
  settings.Set("encryption", Text(encryption.empty() ? "none" : encryption));
  return Finish(base, "vless", std::move(settings), core);
}

Result<Value> VmessOutbound(const LinkBase& base, const CoreChecks& core) {
  Value settings = ServerSettings(base);
  settings.Set("id", Text(DecodedUserinfo(base.url)));
  // The link's "encryption" becomes the member "security" in the settings. The link's own
  // "security" key is about the transport and is read by parseSecurityFromURL.
  const std::string security = base.query.Get("encryption");
  if (!security.empty()) settings.Set("security", Text(security));
  return Finish(base, "vmess", std::move(settings), core);
}

Result<Value> TrojanOutbound(const LinkBase& base, const CoreChecks& core) {
  Value settings = ServerSettings(base);
  settings.Set("password", Text(DecodedUserinfo(base.url)));
  return Finish(base, "trojan", std::move(settings), core);
}

// Accepts two forms of user information: "method:password" in plain text, or a single Base64 text
// that decodes to it.
Result<Value> ShadowsocksOutbound(const LinkBase& base, const CoreChecks& core) {
  const uri::Url& url = base.url;
  if (!url.has_user) return Rejected();
  std::string method;
  std::string password;
  if (url.has_password) {
    method = url.username;
    password = url.password;
  } else {
    auto decoded = decodeBase64Text(url.username);
    if (!decoded.ok()) return Rejected();
    // The first colon splits, so the password may contain more: "m:pa:ss" gives method "m" and
    // password "pa:ss".
    const std::size_t colon = decoded.value().find(':');
    if (colon == std::string::npos) return Rejected();
    method = decoded.value().substr(0, colon);
    password = decoded.value().substr(colon + 1);
  }
  // An empty method is rejected; an empty password is not.
  if (method.empty()) return Rejected();
  Value settings = ServerSettings(base);
  settings.Set("method", Text(method));
  settings.Set("password", Text(password));
  return Finish(base, "shadowsocks", std::move(settings), core);
}

Result<Value> SocksOutbound(const LinkBase& base, const CoreChecks& core) {
  const uri::Url& url = base.url;
  Value settings = ServerSettings(base);
  if (url.has_user) {
    // The halves are joined again because the whole user information is taken as one Base64 text.
    // A colon belongs to no Base64 alphabet, so a plain "user:pass" fails to decode and is
    // rejected.
    std::string text = url.username;
    if (url.has_password) text.append(":").append(url.password);
    auto decoded = decodeBase64Text(text);
    if (!decoded.ok()) return Rejected();
    const std::string& pair = decoded.value();
    const std::size_t colon = pair.find(':');
    // Exactly one colon is required. "a:b:c" is rejected here, unlike in ShadowsocksOutbound. A
    // link without any user information gets neither "user" nor "pass".
    if (colon == std::string::npos || pair.find(':', colon + 1) != std::string::npos) {
      return Rejected();
    }
    settings.Set("user", Text(pair.substr(0, colon)));
    settings.Set("pass", Text(pair.substr(colon + 1)));
  }
  return Finish(base, "socks", std::move(settings), core);
}

}  // namespace

TransportFields transportFieldsFromURLQuery(const uri::Values& query) {
  TransportFields f;
  f.type = query.Get("type");
  if (f.type.empty()) f.type = "raw";
  f.path = query.Get("path");
  f.host = query.Get("host");
  f.mtu = query.Get("mtu");
  f.tti = query.Get("tti");
  f.authority = query.Get("authority");
  f.service_name = query.Get("serviceName");
  f.mode = query.Get("mode");
  f.extra = query.Get("extra");
  f.fm = query.Get("fm");
  // Read only for the transports that use it, so a stray "headerType" on another one has no
  // effect.
  if (f.type == "raw" || f.type == "tcp") f.header_type = query.Get("headerType");
  return f;
}

// Writes the settings block that belongs to the transport. A type that matches no branch leaves
// just its "network" name, and parseSecurityFromURL later asks the core whether that name is
// known.
Result<Value> buildStreamFromTransportFields(const TransportFields& f) {
  Value stream = Value::Object();
  stream.Set("network", Text(f.type));
  const std::string& t = f.type;
  if (t == "raw" || t == "tcp") {
    // Any other header type adds no "rawSettings", and path and host are then not used.
    if (f.header_type == "http") {
      Value request = Value::Object();
      // A path of "/a,/b" becomes the list ["/a","/b"]; the host is split in the same way.
      if (!f.path.empty()) request.Set("path", CommaList(f.path));
      if (!f.host.empty()) {
        Value headers = Value::Object();
        headers.Set("Host", CommaList(f.host));
        request.Set("headers", std::move(headers));
      }
      Value header = Value::Object();
      header.Set("type", Text("http"));
      if (!request.members().empty()) header.Set("request", std::move(request));
      Value raw = Value::Object();
      raw.Set("header", std::move(header));
      stream.Set("rawSettings", std::move(raw));
    }
  } else if (t == "ws" || t == "websocket") {
    stream.Set("wsSettings", Value::Object({{"path", Text(f.path)}, {"host", Text(f.host)}}));
  } else if (t == "httpupgrade") {
    stream.Set("httpupgradeSettings",
               Value::Object({{"host", Text(f.host)}, {"path", Text(f.path)}}));
  } else if (t == "grpc") {
    // An empty mode means the same as "gun": both give "multiMode" false.
    if (!f.mode.empty() && f.mode != "gun" && f.mode != "multi") return Rejected();
    stream.Set("grpcSettings", Value::Object({{"authority", Text(f.authority)},
                                              {"serviceName", Text(f.service_name)},
                                              {"multiMode", Value::Bool(f.mode == "multi")}}));
  } else if (t == "kcp" || t == "mkcp") {
    if (!f.mtu.empty() || !f.tti.empty()) {
      Value kcp = Value::Object();
      // The pairs hold pointers into `f`, so both values go through the same check without being
      // copied. The 32-bit limit keeps each within the signed 64-bit integer it is stored as.
      for (const auto& [name, text] : {std::pair{"mtu", &f.mtu}, std::pair{"tti", &f.tti}}) {
        if (text->empty()) continue;
        auto v = ParseUnsigned(*text, 0xFFFFFFFFu);
        if (!v) return Rejected();
        kcp.Set(name, Value::Int(static_cast<std::int64_t>(*v)));
      }
      stream.Set("kcpSettings", std::move(kcp));
    }
  } else if (t == "xhttp" || t == "splithttp") {
    // The mode is passed on unchecked, unlike the one for grpc.
    Value xhttp =
        Value::Object({{"host", Text(f.host)}, {"path", Text(f.path)}, {"mode", Text(f.mode)}});
    if (!f.extra.empty()) {
      auto extra = ParseShareJson(f.extra);
      if (!extra.ok()) return Rejected();
      xhttp.Set("extra", std::move(extra.value()));
    }
    stream.Set("xhttpSettings", std::move(xhttp));
  }
  // Applies to every transport, including those without a settings block of their own.
  if (!f.fm.empty()) {
    auto fm = ParseShareJson(f.fm);
    if (!fm.ok()) return Rejected();
    auto mask = DecodeFinalMask(fm.value());
    if (!mask.ok()) return mask.error();
    stream.Set("finalmask", std::move(mask.value()));
  }
  return stream;
}

// Adds "security" and its block to a stream that must already hold "network". Links of both
// parsers come through here, with `scheme` choosing the defaults.
Error parseSecurityFromURL(Value& stream, const uri::Values& query, std::string_view scheme,
                           std::string_view hostname, const CoreChecks& core) {
  std::string server_name = query.Get("sni");
  // Only these two schemes fall back to the link's host. For the others the name stays empty
  // unless the websocket rule below fills it.
  if (server_name.empty() && (scheme == "vless" || scheme == "vmess")) {
    server_name = std::string(hostname);
  }
  const std::string fingerprint = query.Get("fp");

  std::string security = query.Get("security");
  if (security.empty()) security = "none";
  // An explicit "none" is overridden as well, not just a missing value.
  if (security == "none" && (scheme == "trojan" || scheme == "hysteria2" || scheme == "hy2")) {
    security = "tls";
  }

  const std::string network = MemberText(stream, "network");
  // Checked before the first write, so the stream is unchanged when the name is refused.
  if (!core.TransportNameValid(network)) return Rejected();

  const std::string lower_network = text::ToLower(network);
  // Mostly matters for schemes such as trojan, because vless and vmess have already taken the
  // hostname. The "host" used here is the one meant for the websocket request.
  if ((lower_network == "ws" || lower_network == "websocket") && server_name.empty()) {
    server_name = query.Get("host");
  }

  // A value other than "tls" or "reality" is stored as given and gets no block.
  stream.Set("security", Text(security));
  if (security == "tls") {
    Value tls = Value::Object();
    tls.Set("serverName", Text(server_name));
    tls.Set("fingerprint", Text(fingerprint));
    const std::string alpn = query.Get("alpn");
    if (!alpn.empty()) tls.Set("alpn", CommaList(alpn));
    tls.Set("echConfigList", Text(query.Get("ech")));
    tls.Set("pinnedPeerCertSha256", Text(query.Get("pcs")));
    tls.Set("verifyPeerCertByName", Text(query.Get("vcn")));
    stream.Set("tlsSettings", std::move(tls));
  } else if (security == "reality") {
    const std::string pbk = query.Get("pbk");
    // The same key goes in under two names, "password" and "publicKey".
    stream.Set("realitySettings", Value::Object({{"serverName", Text(server_name)},
                                                 {"fingerprint", Text(fingerprint)},
                                                 {"password", Text(pbk)},
                                                 {"publicKey", Text(pbk)},
                                                 {"shortId", Text(query.Get("sid"))},
                                                 {"mldsa65Verify", Text(query.Get("pqv"))},
                                                 {"spiderX", Text(query.Get("spx"))}}));
  }
  return Error();
}

// An IP address is rewritten in one standard form, so "2001:DB8::1" becomes "2001:db8::1". Any
// other host name is kept as written.
Value parseAddress(std::string_view hostname) {
  if (auto ip = uri::ParseIp(hostname)) return Text(uri::FormatIp(*ip));
  return Text(std::string(hostname));
}

void setOutboundName(Value& outbound, std::string_view fragment) {
  // Without a fragment there is no "tag" member, not an empty one.
  if (!fragment.empty()) outbound.Set("tag", Text(std::string(fragment)));
}

// Tries the strictest reading first and returns the first that succeeds: the standard alphabet,
// the URL alphabet, then a repaired copy. An empty text is an error, not an empty result.
Result<std::string> decodeBase64Text(std::string_view text) {
  const std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty()) return Error::New("empty Base64 text", ErrorKind::kInvalidArgument);
  std::string compact;
  compact.reserve(trimmed.size());
  // Trimming reaches only the ends, so line breaks inside wrapped text are removed here. Blanks
  // inside are kept and left to the decoders.
  for (char c : trimmed) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  if (auto std_decoded = base64::Std().Decode(compact); std_decoded.ok()) return std_decoded;
  if (auto url_decoded = base64::Url().Decode(compact); url_decoded.ok()) return url_decoded;
  // The last attempt is for text that lacks padding or mixes the two alphabets. "YWI" has three
  // characters, is padded to "YWI=" and decodes to "ab".
  for (char& c : compact) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (compact.size() % 4 != 0) compact.push_back('=');
  if (auto padded = base64::Std().Decode(compact); padded.ok()) return padded;
  return Error::New("invalid Base64 text", ErrorKind::kInvalidArgument);
}

Result<Value> parseOutboundShareLink(std::string_view line, const CoreChecks& core) {
  if (StartsWith(line, "hysteria2://") || StartsWith(line, "hy2://")) {
    return parseHysteria2Link(line, core);
  }
  auto base = ParseLinkBase(line);
  if (!base.ok()) return base.error();
  // Refers into `base`, which lives until the chosen builder has returned.
  const std::string& scheme = base.value().url.scheme;
  if (scheme == "vless") return VlessOutbound(base.value(), core);
  if (scheme == "vmess") return VmessOutbound(base.value(), core);
  if (scheme == "trojan") return TrojanOutbound(base.value(), core);
  if (scheme == "socks") return SocksOutbound(base.value(), core);
  if (scheme == "ss") return ShadowsocksOutbound(base.value(), core);
  return Rejected();
}

}  // namespace korvix::share
