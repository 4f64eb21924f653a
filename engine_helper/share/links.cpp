#include "engine_helper/share/links.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "support/base64/base64.h"

namespace korvix::share {
namespace {

Error Rejected() { return Error::New("invalid share link", ErrorKind::kInvalidArgument); }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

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
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A list of texts from a comma-separated value (empty items kept, as the core splits).
Tree CommaList(std::string_view value) {
  Tree list = Tree::array();
  for (std::string& item : SplitComma(value)) list.push_back(std::move(item));
  return list;
}

// Validates `fm` as the core's final-mask description and returns it with the member names
// the core's decoding would give them.
Result<Tree> DecodeFinalMask(const Tree& value) {
  if (value.is_null()) return Tree::object();
  if (!value.is_object()) return Rejected();
  Tree out = Tree::object();
  for (const auto& [key, member] : value.items()) {
    if (EqualFoldAscii(key, "tcp") || EqualFoldAscii(key, "udp")) {
      const std::string name = EqualFoldAscii(key, "tcp") ? "tcp" : "udp";
      if (member.is_null()) {
        out.erase(name);
        continue;
      }
      if (!member.is_array()) return Rejected();
      Tree masks = Tree::array();
      for (const Tree& element : member) {
        if (element.is_null()) {
          masks.push_back(Tree::object());
          continue;
        }
        if (!element.is_object()) return Rejected();
        Tree mask = Tree::object();
        for (const auto& [mkey, mvalue] : element.items()) {
          if (EqualFoldAscii(mkey, "type")) {
            if (mvalue.is_null()) continue;
            if (!mvalue.is_string()) return Rejected();
            mask["type"] = mvalue;
          } else if (EqualFoldAscii(mkey, "settings")) {
            if (mvalue.is_null()) {
              mask.erase("settings");
            } else {
              mask["settings"] = mvalue;
            }
          }
        }
        masks.push_back(std::move(mask));
      }
      out[name] = std::move(masks);
    } else if (EqualFoldAscii(key, "quicParams")) {
      if (member.is_null()) {
        out.erase("quicParams");
        continue;
      }
      if (!member.is_object()) return Rejected();
      out["quicParams"] = member;
    }
  }
  return out;
}

Result<std::uint16_t> UrlPort(const uri::Url& url) {
  auto port = ParseUnsigned(url.Port(), 65535);
  if (!port) return Rejected();
  return static_cast<std::uint16_t>(*port);
}

// The user information percent-decoded as a query component: a raw "+" is a blank, an
// escaped "%2B" stays "+".
std::string DecodedUserinfo(const uri::Url& url) {
  auto decoded = uri::QueryUnescape(url.raw_userinfo);
  return decoded.ok() ? decoded.value() : std::string();
}

// Builds the stream of a URL-form link, or none when the query holds no pair.
Result<std::optional<Tree>> StreamSettings(const uri::Url& url, const uri::Values& query,
                                           const CoreChecks& core) {
  if (query.empty()) return std::optional<Tree>();
  auto stream = buildStreamFromTransportFields(transportFieldsFromURLQuery(query));
  if (!stream.ok()) return stream.error();
  if (Error err = parseSecurityFromURL(stream.value(), query, url.scheme, url.Hostname(), core)) {
    return err;
  }
  return std::optional<Tree>(std::move(stream.value()));
}

struct LinkBase {
  uri::Url url;
  uri::Values query;
  Tree address;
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
  base.query = uri::ParseQuery(base.url.raw_query).values;
  return base;
}

Result<Tree> Finish(const LinkBase& base, std::string_view protocol, Tree settings,
                    const CoreChecks& core) {
  auto stream = StreamSettings(base.url, base.query, core);
  if (!stream.ok()) return stream.error();
  Tree outbound = Tree::object();
  outbound["protocol"] = protocol;
  setOutboundName(outbound, base.url.fragment);
  outbound["settings"] = std::move(settings);
  if (stream.value()) outbound["streamSettings"] = std::move(*stream.value());
  return outbound;
}

// Every protocol's settings start with the server's address and port.
Tree ServerSettings(const LinkBase& base) {
  Tree settings = Tree::object();
  settings["address"] = base.address;
  settings["port"] = base.port;
  return settings;
}

Result<Tree> VlessOutbound(const LinkBase& base, const CoreChecks& core) {
  Tree settings = ServerSettings(base);
  settings["id"] = DecodedUserinfo(base.url);
  const std::string flow = base.query.Get("flow");
  if (!flow.empty()) settings["flow"] = flow;
  const std::string encryption = base.query.Get("encryption");
  settings["encryption"] = encryption.empty() ? "none" : encryption;
  return Finish(base, "vless", std::move(settings), core);
}

Result<Tree> VmessOutbound(const LinkBase& base, const CoreChecks& core) {
  Tree settings = ServerSettings(base);
  settings["id"] = DecodedUserinfo(base.url);
  const std::string security = base.query.Get("encryption");
  if (!security.empty()) settings["security"] = security;
  return Finish(base, "vmess", std::move(settings), core);
}

Result<Tree> TrojanOutbound(const LinkBase& base, const CoreChecks& core) {
  Tree settings = ServerSettings(base);
  settings["password"] = DecodedUserinfo(base.url);
  return Finish(base, "trojan", std::move(settings), core);
}

Result<Tree> ShadowsocksOutbound(const LinkBase& base, const CoreChecks& core) {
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
    const std::size_t colon = decoded.value().find(':');
    if (colon == std::string::npos) return Rejected();
    method = decoded.value().substr(0, colon);
    password = decoded.value().substr(colon + 1);
  }
  if (method.empty()) return Rejected();
  Tree settings = ServerSettings(base);
  settings["method"] = method;
  settings["password"] = password;
  return Finish(base, "shadowsocks", std::move(settings), core);
}

Result<Tree> SocksOutbound(const LinkBase& base, const CoreChecks& core) {
  const uri::Url& url = base.url;
  Tree settings = ServerSettings(base);
  if (url.has_user) {
    std::string text = url.username;
    if (url.has_password) text.append(":").append(url.password);
    auto decoded = decodeBase64Text(text);
    if (!decoded.ok()) return Rejected();
    const std::string& pair = decoded.value();
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos || pair.find(':', colon + 1) != std::string::npos) {
      return Rejected();
    }
    settings["user"] = pair.substr(0, colon);
    settings["pass"] = pair.substr(colon + 1);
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
  if (f.type == "raw" || f.type == "tcp") f.header_type = query.Get("headerType");
  return f;
}

Result<Tree> buildStreamFromTransportFields(const TransportFields& f) {
  Tree stream = Tree::object();
  stream["network"] = f.type;
  const std::string& t = f.type;
  if (t == "raw" || t == "tcp") {
    if (f.header_type == "http") {
      Tree request = Tree::object();
      if (!f.path.empty()) request["path"] = CommaList(f.path);
      if (!f.host.empty()) {
        Tree headers = Tree::object();
        headers["Host"] = CommaList(f.host);
        request["headers"] = std::move(headers);
      }
      Tree header = Tree::object();
      header["type"] = "http";
      if (!request.empty()) header["request"] = std::move(request);
      Tree raw = Tree::object();
      raw["header"] = std::move(header);
      stream["rawSettings"] = std::move(raw);
    }
  } else if (t == "ws" || t == "websocket") {
    stream["wsSettings"] = Tree{{"path", f.path}, {"host", f.host}};
  } else if (t == "httpupgrade") {
    stream["httpupgradeSettings"] = Tree{{"host", f.host}, {"path", f.path}};
  } else if (t == "grpc") {
    if (!f.mode.empty() && f.mode != "gun" && f.mode != "multi") return Rejected();
    stream["grpcSettings"] = Tree{{"authority", f.authority},
                                  {"serviceName", f.service_name},
                                  {"multiMode", f.mode == "multi"}};
  } else if (t == "kcp" || t == "mkcp") {
    if (!f.mtu.empty() || !f.tti.empty()) {
      Tree kcp = Tree::object();
      for (const auto& [name, text] : {std::pair{"mtu", &f.mtu}, std::pair{"tti", &f.tti}}) {
        if (text->empty()) continue;
        auto v = ParseUnsigned(*text, 0xFFFFFFFFu);
        if (!v) return Rejected();
        kcp[name] = static_cast<std::uint32_t>(*v);
      }
      stream["kcpSettings"] = std::move(kcp);
    }
  } else if (t == "xhttp" || t == "splithttp") {
    Tree xhttp{{"host", f.host}, {"path", f.path}, {"mode", f.mode}};
    if (!f.extra.empty()) {
      auto extra = ParseTree(f.extra);
      if (!extra.ok()) return Rejected();
      xhttp["extra"] = std::move(extra.value());
    }
    stream["xhttpSettings"] = std::move(xhttp);
  }
  if (!f.fm.empty()) {
    auto fm = ParseTree(f.fm);
    if (!fm.ok()) return Rejected();
    auto mask = DecodeFinalMask(fm.value());
    if (!mask.ok()) return mask.error();
    stream["finalmask"] = std::move(mask.value());
  }
  return stream;
}

Error parseSecurityFromURL(Tree& stream, const uri::Values& query, std::string_view scheme,
                           std::string_view hostname, const CoreChecks& core) {
  std::string server_name = query.Get("sni");
  if (server_name.empty() && (scheme == "vless" || scheme == "vmess")) {
    server_name = std::string(hostname);
  }
  const std::string fingerprint = query.Get("fp");

  std::string security = query.Get("security");
  if (security.empty()) security = "none";
  if (security == "none" && (scheme == "trojan" || scheme == "hysteria2" || scheme == "hy2")) {
    security = "tls";
  }

  const std::string network = MemberText(stream, "network");
  if (!core.TransportNameValid(network)) return Rejected();

  const std::string lower_network = LowerForMatch(network);
  if ((lower_network == "ws" || lower_network == "websocket") && server_name.empty()) {
    server_name = query.Get("host");
  }

  stream["security"] = security;
  if (security == "tls") {
    Tree tls = Tree::object();
    tls["serverName"] = server_name;
    tls["fingerprint"] = fingerprint;
    const std::string alpn = query.Get("alpn");
    if (!alpn.empty()) {
      tls["alpn"] = CommaList(alpn);
    }
    tls["echConfigList"] = query.Get("ech");
    tls["pinnedPeerCertSha256"] = query.Get("pcs");
    tls["verifyPeerCertByName"] = query.Get("vcn");
    stream["tlsSettings"] = std::move(tls);
  } else if (security == "reality") {
    const std::string pbk = query.Get("pbk");
    stream["realitySettings"] = Tree{{"serverName", server_name},
                                     {"fingerprint", fingerprint},
                                     {"password", pbk},
                                     {"publicKey", pbk},
                                     {"shortId", query.Get("sid")},
                                     {"mldsa65Verify", query.Get("pqv")},
                                     {"spiderX", query.Get("spx")}};
  }
  return Error();
}

Tree parseAddress(std::string_view hostname) {
  if (auto ip = uri::ParseIp(hostname)) return uri::FormatIp(*ip);
  return std::string(hostname);
}

void setOutboundName(Tree& outbound, std::string_view fragment) {
  if (!fragment.empty()) outbound["tag"] = std::string(fragment);
}

Result<std::string> decodeBase64Text(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return Error::New("empty Base64 text", ErrorKind::kInvalidArgument);
  std::string compact;
  compact.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\r' && c != '\n') compact.push_back(c);
  }
  if (auto std_decoded = base64::Std().Decode(compact); std_decoded.ok()) return std_decoded;
  if (auto url_decoded = base64::Url().Decode(compact); url_decoded.ok()) return url_decoded;
  for (char& c : compact) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (compact.size() % 4 != 0) compact.push_back('=');
  if (auto padded = base64::Std().Decode(compact); padded.ok()) return padded;
  return Error::New("invalid Base64 text", ErrorKind::kInvalidArgument);
}

Result<Tree> parseOutboundShareLink(std::string_view line, const CoreChecks& core) {
  if (StartsWith(line, "hysteria2://") || StartsWith(line, "hy2://")) {
    return parseHysteria2Link(line, core);
  }
  auto base = ParseLinkBase(line);
  if (!base.ok()) return base.error();
  const std::string& scheme = base.value().url.scheme;
  if (scheme == "vless") return VlessOutbound(base.value(), core);
  if (scheme == "vmess") return VmessOutbound(base.value(), core);
  if (scheme == "trojan") return TrojanOutbound(base.value(), core);
  if (scheme == "socks") return SocksOutbound(base.value(), core);
  if (scheme == "ss") return ShadowsocksOutbound(base.value(), core);
  return Rejected();
}

}  // namespace korvix::share
