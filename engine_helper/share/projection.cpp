#include "engine_helper/share/projection.h"

#include <span>
#include <vector>

namespace korvix::share {
namespace {

// Whether a JSON number text reads as zero: every digit of its mantissa is "0".
bool NumberTextIsZero(std::string_view text) {
  for (char c : text) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// The first member among `names` that is an object, or nullptr.
const Tree* FirstObject(const Tree& source, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const Tree* v = Member(source, name);
    if (v != nullptr && v->is_object()) return v;
  }
  return nullptr;
}

void PutIfNotEmpty(Tree& target, std::string_view name, Tree value) {
  if (!emptyShareValue(&value)) target[std::string(name)] = std::move(value);
}

}  // namespace

bool emptyShareValue(const Tree* value) {
  if (value == nullptr || value->is_null()) return true;
  if (value->is_string()) return value->get_ref<const std::string&>().empty();
  if (value->is_boolean()) return !value->get<bool>();
  if (IsNumber(*value)) return NumberTextIsZero(NumberText(*value));
  if (value->is_object() || value->is_array()) return value->empty();
  return false;
}

void copyShareFields(const Tree& source, Tree& target,
                     std::initializer_list<std::string_view> names) {
  copyShareFields(source, target, std::span<const std::string_view>(names.begin(), names.size()));
}

void copyShareFields(const Tree& source, Tree& target, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const Tree* v = Member(source, name);
    if (!emptyShareValue(v)) target[std::string(name)] = *v;
  }
}

std::optional<std::string> canonicalShareNetwork(std::string_view name) {
  const std::string n = LowerForMatch(name);
  if (n.empty() || n == "raw" || n == "tcp") return "raw";
  if (n == "ws" || n == "websocket") return "ws";
  if (n == "kcp" || n == "mkcp") return "kcp";
  if (n == "grpc") return "grpc";
  if (n == "xhttp" || n == "splithttp") return "xhttp";
  if (n == "httpupgrade") return "httpupgrade";
  if (n == "hysteria") return "hysteria";
  return std::nullopt;
}

void projectShareTransportSettings(const Tree& stream, std::string_view network, Tree& out) {
  struct Rule {
    std::string_view network;
    std::vector<std::string_view> sources;
    std::string_view output;
    std::vector<std::string_view> kept;
  };
  static const Rule kRules[] = {
      {"ws", {"wsSettings"}, "wsSettings", {"host", "path"}},
      {"httpupgrade", {"httpupgradeSettings"}, "httpupgradeSettings", {"host", "path"}},
      {"grpc", {"grpcSettings"}, "grpcSettings", {"authority", "serviceName", "multiMode"}},
      {"kcp", {"kcpSettings"}, "kcpSettings", {"mtu", "tti"}},
      {"xhttp",
       {"xhttpSettings", "splithttpSettings"},
       "xhttpSettings",
       {"host", "path", "mode", "extra"}},
      {"hysteria", {"hysteriaSettings"}, "hysteriaSettings", {"version", "auth"}},
  };
  if (network == "raw") {
    if (auto raw = projectShareRAWSettings(stream)) out["rawSettings"] = std::move(*raw);
    return;
  }
  for (const Rule& rule : kRules) {
    if (rule.network != network) continue;
    const Tree* source = nullptr;
    for (std::string_view name : rule.sources) {
      const Tree* v = Member(stream, name);
      if (v != nullptr && v->is_object()) {
        source = v;
        break;
      }
    }
    if (source == nullptr) return;
    Tree kept = Tree::object();
    copyShareFields(*source, kept, rule.kept);
    if (!kept.empty()) out[std::string(rule.output)] = std::move(kept);
    return;
  }
}

std::optional<Tree> projectShareRAWSettings(const Tree& stream) {
  const Tree* source = FirstObject(stream, {"rawSettings", "tcpSettings"});
  if (source == nullptr) return std::nullopt;
  const Tree* header = Member(*source, "header");
  if (header == nullptr || !header->is_object()) return std::nullopt;
  if (LowerForMatch(MemberText(*header, "type")) != "http") return std::nullopt;
  Tree out_header = Tree::object();
  out_header["type"] = "http";
  const Tree* request = Member(*header, "request");
  if (request != nullptr && request->is_object()) {
    Tree r = Tree::object();
    copyShareFields(*request, r, {"path"});
    const Tree* headers = Member(*request, "headers");
    if (headers != nullptr && headers->is_object()) {
      Tree h = Tree::object();
      copyShareFields(*headers, h, {"Host"});
      PutIfNotEmpty(r, "headers", std::move(h));
    }
    PutIfNotEmpty(out_header, "request", std::move(r));
  }
  Tree raw = Tree::object();
  raw["header"] = std::move(out_header);
  return raw;
}

std::optional<Tree> projectShareFinalMask(const Tree& finalmask) {
  Tree out = Tree::object();
  for (std::string_view side : {"tcp", "udp"}) {
    const Tree* list = Member(finalmask, side);
    if (list == nullptr || !list->is_array()) continue;
    Tree kept = Tree::array();
    for (const Tree& element : *list) {
      if (!element.is_object()) continue;
      const Tree* type = Member(element, "type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>().empty()) {
        continue;
      }
      Tree mask = Tree::object();
      mask["type"] = *type;
      const Tree* settings = Member(element, "settings");
      if (!emptyShareValue(settings)) mask["settings"] = *settings;
      kept.push_back(std::move(mask));
    }
    PutIfNotEmpty(out, side, std::move(kept));
  }
  const Tree* quic = Member(finalmask, "quicParams");
  if (quic != nullptr && quic->is_object()) {
    Tree kept = Tree::object();
    for (const auto& [name, value] : quic->items()) {
      if (!emptyShareValue(&value)) AppendNewMember(kept, name, value);  // names are unique
    }
    PutIfNotEmpty(out, "quicParams", std::move(kept));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Tree> projectShareStream(const Tree& stream) {
  std::string source_network = MemberText(stream, "method");
  if (source_network.empty()) source_network = MemberText(stream, "network");
  const auto network = canonicalShareNetwork(source_network);
  if (!network) return std::nullopt;
  const std::string security = LowerForMatch(MemberText(stream, "security"));
  if (!security.empty() && security != "none" && security != "tls" && security != "reality") {
    return std::nullopt;
  }
  Tree out = Tree::object();
  if (!source_network.empty()) out["network"] = *network;
  if (!security.empty()) out["security"] = security;
  projectShareTransportSettings(stream, *network, out);

  if (security == "tls") {
    const Tree* tls = Member(stream, "tlsSettings");
    if (tls != nullptr && tls->is_object()) {
      Tree kept = Tree::object();
      copyShareFields(*tls, kept,
                      {"serverName", "alpn", "fingerprint", "echConfigList", "pinnedPeerCertSha256",
                       "verifyPeerCertByName"});
      PutIfNotEmpty(out, "tlsSettings", std::move(kept));
    }
  } else if (security == "reality") {
    const Tree* reality = Member(stream, "realitySettings");
    if (reality != nullptr && reality->is_object()) {
      Tree kept = Tree::object();
      copyShareFields(*reality, kept,
                      {"serverName", "fingerprint", "shortId", "mldsa65Verify", "spiderX"});
      std::string password = MemberText(*reality, "password");
      if (password.empty()) password = MemberText(*reality, "publicKey");
      if (!password.empty()) kept["password"] = password;
      PutIfNotEmpty(out, "realitySettings", std::move(kept));
    }
  }

  const Tree* finalmask = Member(stream, "finalmask");
  if (finalmask != nullptr && finalmask->is_object()) {
    if (auto mask = projectShareFinalMask(*finalmask)) out["finalmask"] = std::move(*mask);
  }
  return out;
}

std::optional<Tree> projectShareOutbound(const Tree& outbound) {
  if (!outbound.is_object()) return std::nullopt;
  const std::string protocol = LowerForMatch(MemberText(outbound, "protocol"));
  struct Kept {
    std::string_view protocol;
    std::vector<std::string_view> members;
  };
  static const Kept kKept[] = {
      {"vless", {"address", "port", "id", "flow", "encryption"}},
      {"vmess", {"address", "port", "id", "security"}},
      {"trojan", {"address", "port", "password"}},
      {"shadowsocks", {"address", "port", "method", "password"}},
      {"socks", {"address", "port", "user", "pass"}},
      {"hysteria", {"version", "address", "port"}},
  };
  const Kept* rule = nullptr;
  for (const Kept& k : kKept) {
    if (k.protocol == protocol) rule = &k;
  }
  if (rule == nullptr) return std::nullopt;
  std::span<const std::string_view> kept(rule->members);
  Tree out = Tree::object();
  out["protocol"] = protocol;
  Tree settings = Tree::object();
  const Tree* source_settings = Member(outbound, "settings");
  if (source_settings != nullptr && source_settings->is_object()) {
    copyShareFields(*source_settings, settings, kept);
  }
  out["settings"] = std::move(settings);
  copyShareFields(outbound, out, {"sendThrough", "tag"});
  const Tree* stream = Member(outbound, "streamSettings");
  if (stream != nullptr && stream->is_object()) {
    auto projected = projectShareStream(*stream);
    if (!projected) return std::nullopt;
    if (!projected->empty()) out["streamSettings"] = std::move(*projected);
  }
  return out;
}

Error validateProjectedShareOutbound(const Tree& projected, const CoreChecks& core) {
  return core.BuildOutbound(WriteTree(projected));
}

}  // namespace korvix::share
