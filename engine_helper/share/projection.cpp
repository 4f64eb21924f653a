/*
 * Rebuilds an outbound by copying chosen members into fresh objects, so whatever is not picked
 * simply has no way into the result. projectShareOutbound chooses the member list by protocol and
 * passes streamSettings to projectShareStream, which settles network and security before it calls
 * the transport and final mask helpers. An unaccepted protocol, network or security gives nullopt,
 * which travels up and drops the whole outbound, while a settings block of the wrong JSON kind is
 * merely left out. The input stays unchanged, and validateProjectedShareOutbound is a separate
 * last step that the caller runs on the result.
 */
#include "engine_helper/share/projection.h"

#include <span>
#include <vector>

#include "support/text/text.h"

namespace korvix::share {
namespace {

// Whether a JSON number text reads as zero: every digit of its mantissa is "0".
bool NumberTextIsZero(std::string_view text) {
  // Works on the text, not on a converted double: 1e-400 would underflow to zero as a double, but
  // its digit 1 makes it non-zero here. Sign and decimal point are skipped, so -0.0 is zero.
  for (char c : text) {
    // Exponent digits do not count: 0e10 stops at the "e" and is zero, where reading on would meet
    // the 1.
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// The first member among `names` that is an object, or nullptr.
const Value* FirstObject(const Value& source, std::initializer_list<std::string_view> names) {
  // List order is priority. A member of the wrong kind is passed over, but an empty object still
  // wins and hides the later names.
  for (std::string_view name : names) {
    const Value* v = Member(source, name);
    if (v != nullptr && v->is_object()) return v;
  }
  return nullptr;
}

void PutIfNotEmpty(Value& target, std::string_view name, Value value) {
  if (!emptyShareValue(&value)) target.Set(name, std::move(value));
}

// Shallow test: {"a":null} has a member and is not empty. Scalars, null included, give false.
bool IsEmptyContainer(const Value& v) {
  return (v.is_object() && v.members().empty()) || (v.is_array() && v.items().empty());
}

}  // namespace

// After projection an explicit false or 0 cannot be told from an absent member, so a member whose
// zero has its own meaning cannot pass through copyShareFields.
bool emptyShareValue(const Value* value) {
  if (value == nullptr) return true;
  switch (value->kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kString:
      return value->text().empty();
    case Value::Kind::kBool:
      return !value->boolean();
    case Value::Kind::kNumber:
      return NumberTextIsZero(value->text());
    case Value::Kind::kObject:
    case Value::Kind::kArray:
      return IsEmptyContainer(*value);
  }
  return false;
}

// Takes braced lists at the call site. The span points into the list's array, which lives until
// the call returns.
void copyShareFields(const Value& source, Value& target,
                     std::initializer_list<std::string_view> names) {
  copyShareFields(source, target, std::span<const std::string_view>(names.begin(), names.size()));
}

void copyShareFields(const Value& source, Value& target, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const Value* v = Member(source, name);
    // The emptiness test also covers a null pointer, so it must come before the dereference.
    if (!emptyShareValue(v)) target.Set(name, *v);
  }
}

// The later steps compare with the returned spelling, so "WebSocket" has to become "ws" to find
// its settings. A new transport needs a name here and a rule in projectShareTransportSettings;
// without the rule its settings are silently dropped.
std::optional<std::string> canonicalShareNetwork(std::string_view name) {
  const std::string n = text::ToLower(name);
  if (n.empty() || n == "raw" || n == "tcp") return "raw";
  if (n == "ws" || n == "websocket") return "ws";
  if (n == "kcp" || n == "mkcp") return "kcp";
  if (n == "grpc") return "grpc";
  if (n == "xhttp" || n == "splithttp") return "xhttp";
  if (n == "httpupgrade") return "httpupgrade";
  if (n == "hysteria") return "hysteria";
  return std::nullopt;
}

void projectShareTransportSettings(const Value& stream, std::string_view network, Value& out) {
  struct Rule {
    std::string_view network;
    std::vector<std::string_view> sources;
    std::string_view output;
    std::vector<std::string_view> kept;
  };
  // Keys are canonical names. Sources are tried in order and the result goes under one output
  // name, so splithttpSettings comes out as xhttpSettings.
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
  // Raw stays out of the table because its kept members are nested inside a header, which a flat
  // name list cannot filter.
  if (network == "raw") {
    if (auto raw = projectShareRAWSettings(stream)) out.Set("rawSettings", std::move(*raw));
    return;
  }
  for (const Rule& rule : kRules) {
    if (rule.network != network) continue;
    const Value* source = nullptr;
    for (std::string_view name : rule.sources) {
      const Value* v = Member(stream, name);
      if (v != nullptr && v->is_object()) {
        source = v;
        break;
      }
    }
    if (source == nullptr) return;
    Value kept = Value::Object();
    copyShareFields(*source, kept, rule.kept);
    // A block whose members were all empty is not written: grpcSettings holding just "multiMode":
    // false leaves no trace.
    if (!IsEmptyContainer(kept)) out.Set(rule.output, std::move(kept));
    return;
  }
}

std::optional<Value> projectShareRAWSettings(const Value& stream) {
  const Value* source = FirstObject(stream, {"rawSettings", "tcpSettings"});
  if (source == nullptr) return std::nullopt;
  const Value* header = Member(*source, "header");
  if (header == nullptr || !header->is_object()) return std::nullopt;
  if (text::ToLower(MemberText(*header, "type")) != "http") return std::nullopt;
  // Built from the inside out, since each level is dropped or kept by whether its children left
  // something. With no Host and no path, both headers and request vanish and the header is just
  // its type.
  Value out_header = Value::Object();
  out_header.Set("type", Text("http"));
  const Value* request = Member(*header, "request");
  if (request != nullptr && request->is_object()) {
    Value r = Value::Object();
    copyShareFields(*request, r, {"path"});
    const Value* headers = Member(*request, "headers");
    if (headers != nullptr && headers->is_object()) {
      Value h = Value::Object();
      copyShareFields(*headers, h, {"Host"});
      PutIfNotEmpty(r, "headers", std::move(h));
    }
    PutIfNotEmpty(out_header, "request", std::move(r));
  }
  Value raw = Value::Object();
  raw.Set("header", std::move(out_header));
  return raw;
}

std::optional<Value> projectShareFinalMask(const Value& finalmask) {
  Value out = Value::Object();
  for (std::string_view side : {"tcp", "udp"}) {
    const Value* list = Member(finalmask, side);
    if (list == nullptr || !list->is_array()) continue;
    Value kept = Value::Array();
    for (const Value& element : list->items()) {
      if (!element.is_object()) continue;
      const Value* type = Member(element, "type");
      // A mask without a non-empty string type is skipped alone; the others keep their order.
      if (type == nullptr || !type->is_string() || type->text().empty()) {
        continue;
      }
      Value mask = Value::Object();
      mask.Set("type", *type);
      const Value* settings = Member(element, "settings");
      if (!emptyShareValue(settings)) mask.Set("settings", *settings);
      kept.items().push_back(std::move(mask));
    }
    PutIfNotEmpty(out, side, std::move(kept));
  }
  const Value* quic = Member(finalmask, "quicParams");
  if (quic != nullptr && quic->is_object()) {
    Value kept = Value::Object();
    // Unlike the other blocks, parameter names are not restricted here; just empty values go.
    // Appending directly relies on the input having passed through UniqueKeys.
    for (const auto& [name, value] : quic->members()) {
      if (!emptyShareValue(&value)) kept.members().emplace_back(name, value);  // names are unique
    }
    PutIfNotEmpty(out, "quicParams", std::move(kept));
  }
  if (IsEmptyContainer(out)) return std::nullopt;
  return out;
}

std::optional<Value> projectShareStream(const Value& stream) {
  // MemberText gives "" for a non-string, so "method": 5 falls back to network, and "network": 7
  // then counts as no network.
  std::string source_network = MemberText(stream, "method");
  if (source_network.empty()) source_network = MemberText(stream, "network");
  const auto network = canonicalShareNetwork(source_network);
  if (!network) return std::nullopt;
  const std::string security = text::ToLower(MemberText(stream, "security"));
  // An unknown security rejects the stream; dropping the member instead would turn the outbound
  // into one with no stated security.
  if (!security.empty() && security != "none" && security != "tls" && security != "reality") {
    return std::nullopt;
  }
  Value out = Value::Object();
  // Tests the source name, because *network is already "raw" when none was given. Such a stream
  // can still get rawSettings, but no network member.
  if (!source_network.empty()) out.Set("network", Text(*network));
  if (!security.empty()) out.Set("security", Text(security));
  projectShareTransportSettings(stream, *network, out);

  if (security == "tls") {
    const Value* tls = Member(stream, "tlsSettings");
    if (tls != nullptr && tls->is_object()) {
      Value kept = Value::Object();
      copyShareFields(*tls, kept,
                      {"serverName", "alpn", "fingerprint", "echConfigList", "pinnedPeerCertSha256",
                       "verifyPeerCertByName"});
      PutIfNotEmpty(out, "tlsSettings", std::move(kept));
    }
  } else if (security == "reality") {
    const Value* reality = Member(stream, "realitySettings");
    if (reality != nullptr && reality->is_object()) {
      Value kept = Value::Object();
      copyShareFields(*reality, kept,
                      {"serverName", "fingerprint", "shortId", "mldsa65Verify", "spiderX"});
      // Both spellings end up as "password", and publicKey is read just when password is missing,
      // empty or not a string.
      std::string password = MemberText(*reality, "password");
      if (password.empty()) password = MemberText(*reality, "publicKey");
      if (!password.empty()) kept.Set("password", Text(password));
      PutIfNotEmpty(out, "realitySettings", std::move(kept));
    }
  }

  // Read whatever the network and security are.
  const Value* finalmask = Member(stream, "finalmask");
  if (finalmask != nullptr && finalmask->is_object()) {
    if (auto mask = projectShareFinalMask(*finalmask)) out.Set("finalmask", std::move(*mask));
  }
  return out;
}

std::optional<Value> projectShareOutbound(const Value& outbound) {
  if (!outbound.is_object()) return std::nullopt;
  const std::string protocol = text::ToLower(MemberText(outbound, "protocol"));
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
  Value out = Value::Object();
  out.Set("protocol", Text(protocol));
  Value settings = Value::Object();
  const Value* source_settings = Member(outbound, "settings");
  if (source_settings != nullptr && source_settings->is_object()) {
    copyShareFields(*source_settings, settings, kept);
  }
  // Written even when empty, so an accepted outbound always has a settings object, unlike
  // streamSettings.
  out.Set("settings", std::move(settings));
  copyShareFields(outbound, out, {"sendThrough", "tag"});
  const Value* stream = Member(outbound, "streamSettings");
  if (stream != nullptr && stream->is_object()) {
    auto projected = projectShareStream(*stream);
    // A stream that is an object but not accepted takes the outbound with it; one of another kind
    // was skipped above.
    if (!projected) return std::nullopt;
    if (!IsEmptyContainer(*projected)) out.Set("streamSettings", std::move(*projected));
  }
  return out;
}

// Does no projection itself, so the argument must already come from projectShareOutbound. The
// core's error is returned unchanged.
Error validateProjectedShareOutbound(const Value& projected, const CoreChecks& core,
                                     std::chrono::milliseconds budget) {
  return core.BuildOutbound(projected.CompactSorted(), budget);
}

}  // namespace korvix::share
