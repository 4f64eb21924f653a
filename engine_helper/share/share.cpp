#include "engine_helper/share/share.h"

#include <optional>
#include <vector>

#include "engine_helper/age/age.h"
#include "engine_helper/share/links.h"
#include "engine_helper/share/members.h"
#include "engine_helper/share/projection.h"
#include "support/text/text.h"

namespace korvix::share {
namespace {

constexpr std::string_view kMissingAgeKey = "missing age secret key";
constexpr std::string_view kInvalidAgeKey = "invalid or unsupported age secret key";
constexpr std::string_view kNoAgeMatch = "unable to decrypt age subscription";
constexpr std::string_view kMalformedAge = "malformed age armor";
constexpr std::string_view kTooLarge = "decrypted subscription exceeds the 16 MiB size limit";
constexpr std::string_view kDecryptedUnsupported = "decrypted subscription is unsupported";
constexpr std::string_view kInvalidJson = "invalid share JSON outbounds";
constexpr std::string_view kUnsupportedFormat = "unsupported share format";
constexpr std::string_view kNoValidOutbound = "no valid outbound found";
constexpr std::string_view kChecksTimedOut = "outbound checks timed out";

Error Fail(std::string_view text) { return Error::New(std::string(text)); }

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string Normalize(std::string_view text) {
  return std::string(text::TrimSpace(FixWindowsReturn(text)));
}

struct ShareText {
  std::string text;
  bool decrypted = false;
};

Result<age::Identity> parseNativeAgeIdentity(std::string_view key) {
  key = text::TrimSpace(key);
  if (key.empty() || key.find_first_of("\r\n") != std::string_view::npos)
    return Fail(kInvalidAgeKey);
  std::optional<age::Identity::Kind> kind;
  if (StartsWith(key, age::kX25519IdentityPrefix)) {
    kind = age::Identity::Kind::kX25519;
  } else if (StartsWith(key, age::kHybridIdentityPrefix)) {
    kind = age::Identity::Kind::kHybrid;
  } else {
    return Fail(kInvalidAgeKey);
  }
  auto identity = age::Identity::Parse(key);
  if (!identity.ok() || identity.value().kind() != *kind) return Fail(kInvalidAgeKey);
  return identity;
}

// Decrypts age-armored share text; any other text passes on as received.
Result<ShareText> decryptShareText(std::string_view text, std::string_view age_key) {
  std::string normalized = Normalize(text);
  if (normalized.size() < age::kArmorBeginLine.size() ||
      !StartsWith(normalized, age::kArmorBeginLine)) {
    return ShareText{std::string(text), false};
  }
  if (text::TrimSpace(age_key).empty()) return Fail(kMissingAgeKey);
  auto identity = parseNativeAgeIdentity(age_key);
  if (!identity.ok()) return identity.error();

  // Keep at most one byte beyond the bound: enough to know it was passed.
  const Error too_large = Fail(kTooLarge);
  std::string plaintext;
  const Error err = age::Decrypt(
      normalized, {identity.value()}, [&](std::span<const std::uint8_t> chunk) -> Error {
        const std::size_t room = kMaxDecryptedBytes + 1 - plaintext.size();
        const std::size_t take = std::min(room, chunk.size());
        plaintext.append(reinterpret_cast<const char*>(chunk.data()), take);
        if (plaintext.size() > kMaxDecryptedBytes) return too_large;
        return Error();
      });
  if (err.Is(too_large)) return too_large;
  if (!err.ok()) {
    return Fail(age::ClassOf(err) == age::FailureClass::kNoMatch ? kNoAgeMatch : kMalformedAge);
  }
  return ShareText{std::move(plaintext), true};
}

bool hasShareSchemeLine(std::string_view text) {
  static constexpr std::string_view kPrefixes[] = {"vless://",  "vmess://",     "socks://", "ss://",
                                                   "trojan://", "hysteria2://", "hy2://"};
  while (true) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text::TrimSpace(text.substr(0, lf));
    for (std::string_view prefix : kPrefixes) {
      if (StartsWith(line, prefix)) return true;
    }
    if (lf == std::string_view::npos) return false;
    text = text.substr(lf + 1);
  }
}

// The member names of a stream that the core's decoding knows, with the inner names the
// projection reads: JSON outbounds are matched ignoring case, and come out with these names.
struct StreamMember {
  std::string_view name;
  std::vector<std::string_view> inner;
};

const std::vector<StreamMember>& StreamMembers() {
  static const std::vector<StreamMember> kMembers = {
      {"tlsSettings",
       {"serverName", "alpn", "fingerprint", "echConfigList", "pinnedPeerCertSha256",
        "verifyPeerCertByName"}},
      {"realitySettings",
       {"serverName", "fingerprint", "shortId", "mldsa65Verify", "spiderX", "password",
        "publicKey"}},
      {"rawSettings", {"header"}},
      {"tcpSettings", {"header"}},
      {"xhttpSettings", {"host", "path", "mode", "extra"}},
      {"splithttpSettings", {"host", "path", "mode", "extra"}},
      {"kcpSettings", {"mtu", "tti"}},
      {"grpcSettings", {"authority", "serviceName", "multiMode"}},
      {"wsSettings", {"host", "path"}},
      {"httpupgradeSettings", {"host", "path"}},
      {"hysteriaSettings", {"version", "auth"}},
      {"finalmask", {"tcp", "udp", "quicParams"}},
      {"sockopt", {}},
  };
  return kMembers;
}

// An object with the names in `known` spelled as given (last matching member wins).
Value CanonicalNames(const Value& object, const std::vector<std::string_view>& known) {
  // Other names are unique already and cannot equal a known one, so only the few known
  // names need the search for an earlier spelling.
  Value out = Value::Object();
  for (const auto& [key, value] : object.members()) {
    const std::string_view* canonical = nullptr;
    for (const std::string_view& k : known) {
      if (text::EqualFold(key, k)) {
        canonical = &k;
        break;
      }
    }
    if (canonical != nullptr) {
      out.Set(*canonical, value);
    } else {
      out.members().emplace_back(key, value);
    }
  }
  return out;
}

// Kinds a decoded member may have; null always means "not given".
enum class Kind { kText, kObject, kAny };

bool KindMatches(const Value& v, Kind kind) {
  switch (kind) {
    case Kind::kText:
      return v.is_string();
    case Kind::kObject:
      return v.is_object();
    case Kind::kAny:
      return true;
  }
  return false;
}

std::optional<Value> DecodeStream(const Value& value) {
  Value out = Value::Object();
  for (const auto& [key, member] : value.members()) {
    if (text::EqualFold(key, "network") || text::EqualFold(key, "method") ||
        text::EqualFold(key, "security")) {
      const std::string_view name = text::EqualFold(key, "network")  ? "network"
                                    : text::EqualFold(key, "method") ? "method"
                                                                     : "security";
      if (member.is_null()) continue;
      if (!member.is_string()) return std::nullopt;
      out.Set(name, member);
      continue;
    }
    for (const StreamMember& m : StreamMembers()) {
      if (!text::EqualFold(key, m.name)) continue;
      if (member.is_null()) {
        out.Erase(m.name);
      } else if (!member.is_object()) {
        return std::nullopt;
      } else {
        out.Set(m.name, CanonicalNames(member, m.inner));
      }
      break;
    }
  }
  return out;
}

// One element of a JSON "outbounds" array, decoded as the core's outbound description:
// members matched ignoring case, wrong kinds refused, unknown members dropped.
std::optional<Value> decodeOutboundDescription(const Value& element) {
  if (element.is_null()) return Value::Object();
  if (!element.is_object()) return std::nullopt;
  struct Field {
    std::string_view name;
    Kind kind;
    bool optional;  // null resets it; otherwise null leaves what an earlier member set
  };
  static constexpr Field kFields[] = {
      {"protocol", Kind::kText, false},
      {"sendThrough", Kind::kText, true},
      {"tag", Kind::kText, false},
      {"settings", Kind::kAny, true},
      {"streamSettings", Kind::kObject, true},
      {"proxySettings", Kind::kObject, true},
      {"mux", Kind::kObject, true},
      {"targetStrategy", Kind::kText, false},
  };
  Value out = Value::Object();
  for (const auto& [key, member] : element.members()) {
    for (const Field& f : kFields) {
      if (!text::EqualFold(key, f.name)) continue;
      if (member.is_null()) {
        if (f.optional) out.Erase(f.name);
        break;
      }
      if (!KindMatches(member, f.kind)) return std::nullopt;
      if (f.name == "streamSettings") {
        auto stream = DecodeStream(member);
        if (!stream) return std::nullopt;
        out.Set(f.name, std::move(*stream));
      } else {
        out.Set(f.name, member);
      }
      break;
    }
  }
  return out;
}

Result<std::vector<Value>> parseShareCandidates(std::string_view input, bool allow_base64,
                                                const CoreChecks& core) {
  const std::string text = Normalize(input);
  if (!text.empty() && text[0] == '{') {
    auto tree = ParseShareJson(text);
    if (!tree.ok() || !tree.value().is_object()) return Fail(kInvalidJson);
    const Value* outbounds = nullptr;
    for (const auto& [key, value] : tree.value().members()) {
      if (text::EqualFold(key, "outbounds")) outbounds = &value;
    }
    if (outbounds == nullptr || outbounds->is_null() || !outbounds->is_array()) {
      return Fail(kInvalidJson);
    }
    std::vector<Value> candidates;
    for (const Value& element : outbounds->items()) {
      if (auto outbound = decodeOutboundDescription(element))
        candidates.push_back(std::move(*outbound));
    }
    return candidates;
  }
  if (hasShareSchemeLine(text)) {
    std::vector<Value> candidates;
    std::string_view rest = text;
    while (true) {
      const std::size_t lf = rest.find('\n');
      const std::string_view line = text::TrimSpace(rest.substr(0, lf));
      const std::size_t sep = line.find("://");
      if (sep != std::string_view::npos &&
          line.substr(0, sep).find_first_of(" \t#") == std::string_view::npos) {
        if (auto outbound = parseOutboundShareLink(line, core); outbound.ok()) {
          candidates.push_back(std::move(outbound.value()));
        }
      }
      if (lf == std::string_view::npos) break;
      rest = rest.substr(lf + 1);
    }
    return candidates;
  }
  if (allow_base64) {
    if (auto decoded = decodeBase64Text(text); decoded.ok()) {
      return parseShareCandidates(decoded.value(), false, core);
    }
  }
  return Fail(kUnsupportedFormat);
}

// The core's checks of one conversion, bounded together by the options' budget.
class BoundedChecks {
 public:
  BoundedChecks(const CoreChecks& core, const ConvertOptions& options)
      : core_(core), now_(options.now) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
    if (options.checks_budget) {
      const auto start = now_();
      // A budget beyond what the clock can hold is no bound.
      const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::time_point::max() - start);
      if (*options.checks_budget < room) {
        deadline_ = start + *options.checks_budget;
      }
    }
  }

  // What is left of the budget for the next check; an error once it has run out.
  Result<std::chrono::milliseconds> Budget() const {
    if (!deadline_) return std::chrono::milliseconds::max();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - now_());
    if (left <= std::chrono::milliseconds::zero()) return TimedOut();
    return left;
  }

  // Whether the core builds the outbound; an error when the budget ran out before it could
  // tell (that is no verdict on the outbound).
  Result<bool> Builds(std::string_view outbound_json) const {
    auto budget = Budget();
    if (!budget.ok()) return budget.error();
    const Error e = core_.BuildOutbound(outbound_json, *budget);
    if (e.ok()) return true;
    if (e.kind() == ErrorKind::kTimeout) return TimedOut();
    return false;
  }

  static Error TimedOut() { return Error::New(std::string(kChecksTimedOut), ErrorKind::kTimeout); }

 private:
  const CoreChecks& core_;
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// Keeps, in order, the candidates whose copy the core builds and whose projection is accepted
// and builds too, and writes the projected ones as the output document. The copy goes through
// JSON text so that the core's build never touches the candidates themselves; the same copy
// is what the projection reads. A candidate the projection refuses would be dropped whatever
// the core says, so it costs no core run, and a projection that reads exactly like its
// candidate has been checked already.
Result<std::string> filterAndProjectOutbounds(const std::vector<Value>& candidates,
                                              const CoreChecks& core,
                                              const ConvertOptions& options) {
  const BoundedChecks checks(core, options);
  Value projected_list = Value::Array();
  for (const Value& candidate : candidates) {
    if (projected_list.items().size() >= options.max_outbounds) break;
    auto copy = ParseShareJson(candidate.CompactSorted());
    if (!copy.ok()) return Error::Wrap("failed to copy outbounds for validation", copy.error());
    auto projected = projectShareOutbound(copy.value());
    if (!projected) continue;
    const std::string copy_text = copy.value().CompactSorted();
    auto builds = checks.Builds(copy_text);
    if (!builds.ok()) return builds.error();
    if (!*builds) continue;
    if (projected->CompactSorted() != copy_text) {
      auto budget = checks.Budget();
      if (!budget.ok()) return budget.error();
      const Error e = validateProjectedShareOutbound(*projected, core, *budget);
      if (e.kind() == ErrorKind::kTimeout) return BoundedChecks::TimedOut();
      if (!e.ok()) continue;
    }
    projected_list.items().push_back(std::move(*projected));
  }
  if (projected_list.items().empty()) return Fail(kNoValidOutbound);
  Value document = Value::Object();
  document.Set("outbounds", std::move(projected_list));
  return document.CompactSorted();
}

}  // namespace

std::string FixWindowsReturn(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

Result<std::string> ConvertShareLinksToXrayJson(std::string_view text, std::string_view age_key,
                                                const CoreChecks& core,
                                                const ConvertOptions& options) {
  auto share_text = decryptShareText(text, age_key);
  if (!share_text.ok()) return share_text.error();
  const bool decrypted = share_text.value().decrypted;

  auto candidates = parseShareCandidates(share_text.value().text, true, core);
  if (!candidates.ok()) return decrypted ? Fail(kDecryptedUnsupported) : candidates.error();
  auto document = filterAndProjectOutbounds(candidates.value(), core, options);
  if (!document.ok()) {
    // A slow core says nothing about the text: that failure keeps its own words.
    if (document.error().kind() == ErrorKind::kTimeout) return document.error();
    return Fail(decrypted ? kDecryptedUnsupported : kNoValidOutbound);
  }
  return document;
}

}  // namespace korvix::share
