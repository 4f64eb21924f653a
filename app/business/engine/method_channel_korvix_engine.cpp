/*
 * Translates each engine operation into one call on the engine channel and its reply into a typed
 * result. The operations build an argument map, await invokeMethod() and check the reply's type;
 * commands without a result share engineCommand(), and start and reload share startArguments().
 * Errors from the channel pass through the awaiting coroutine unchanged, while replies of the
 * wrong shape raise errors here. What a null reply means differs by operation: a fallback value,
 * no result or a failure. HTTP replies take a longer path through decodePhysicalHttpReply(), which
 * also undoes the content encoding.
 */
#include "app/business/engine/method_channel_korvix_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/async/errors.h"
#include "app/business/engine/body_decoding.h"
#include "support/engine_wire/engine_wire.h"
#include "support/text/text.h"
#include "toolkit/method_result.h"

namespace korvix::business {

using async::PlatformException;
using async::StateError;
using async::TypeError;
using engine_wire::EngineErrorCode;
using engine_wire::wireText;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
namespace arg = engine_wire::arg;
namespace method = engine_wire::method;
namespace reply_key = engine_wire::reply;

namespace {

// Map keys are EncodableValue objects, so a lookup needs the name wrapped as a text value first.
EncodableValue key(std::string_view k) { return EncodableValue(std::string(k)); }

std::string code(EngineErrorCode c) { return std::string(wireText(c)); }

// Gives a pointer into `map`, valid only while the map lives. An absent key gives nullptr, but a
// key stored with a null value gives a pointer to that null, so callers that care test both.
const EncodableValue* find(const EncodableMap& map, std::string_view k) {
  auto it = map.find(key(k));
  return it == map.end() ? nullptr : &it->second;
}

// Accepts both integer widths that a reply may carry. Reals, booleans, texts and null give none;
// nothing is converted.
std::optional<int64_t> asInteger(const EncodableValue* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->GetIf<int32_t>()) return *i;
  if (const auto* l = v->GetIf<int64_t>()) return *l;
  return std::nullopt;
}

// A reply that must be a map with text keys; a null reply gives none.
std::optional<EncodableMap> replyMap(const EncodableValue& reply, const std::string& method) {
  if (reply.IsNull()) return std::nullopt;
  const auto* map = reply.GetIf<EncodableMap>();
  if (!map) throw TypeError(method + " reply is not a map");
  for (const auto& [k, v] : *map) {
    if (!k.Is<std::string>()) throw TypeError(method + " reply has a key that is not a text");
  }
  // Returns a copy, so the result does not depend on the reply's lifetime.
  return *map;
}

// A text field of a map: the empty text when absent or null, a type error for anything else.
std::string textField(const EncodableMap& map, std::string_view k, const std::string& method) {
  const EncodableValue* v = find(map, k);
  if (!v || v->IsNull()) return {};
  const auto* text = v->GetIf<std::string>();
  if (!text) throw TypeError(method + " field " + std::string(k) + " is not a text");
  return *text;
}

// Lenient on purpose of the callers' flags: absent, null and non-boolean values all count as
// false, so the integer 1 is not true.
bool isTrue(const EncodableValue* v) {
  const bool* b = v ? v->GetIf<bool>() : nullptr;
  return b && *b;
}

// The empty text is blank too. Only ASCII white space is recognised, so a name made of other
// Unicode spaces counts as not blank.
bool isBlank(const std::string& s) {
  for (unsigned char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

PlatformException badResult() {
  return PlatformException(code(EngineErrorCode::physicalHttp), "bad result");
}

// The body as bytes: a byte list, or a list of integers each taken as one byte.
std::optional<std::vector<uint8_t>> bodyBytes(const EncodableValue* v) {
  if (!v) return std::nullopt;
  if (const auto* bytes = v->GetIf<toolkit::ByteList>()) return bytes->ToVector();
  std::vector<uint8_t> out;
  // Keeps the low eight bits, so signed bytes come out right: -1 becomes 255 and 200 stays 200. A
  // value of 256 wraps to 0 rather than failing.
  auto take = [&out](int64_t n) { out.push_back(static_cast<uint8_t>(n & 0xFF)); };
  if (const auto* list = v->GetIf<EncodableList>()) {
    for (const auto& e : *list) {
      auto n = asInteger(&e);
      // One element that is not an integer rejects the whole body, since skipping it would shift
      // the bytes after it.
      if (!n) return std::nullopt;
      take(*n);
    }
    return out;
  }
  // Typed integer arrays are separate variants from a general list, so each needs its own branch.
  if (const auto* ints = v->GetIf<std::vector<int32_t>>()) {
    for (int32_t n : *ints) take(n);
    return out;
  }
  if (const auto* longs = v->GetIf<std::vector<int64_t>>()) {
    for (int64_t n : *longs) take(n);
    return out;
  }
  return std::nullopt;
}

PhysicalHttpResult decodePhysicalHttpReply(const EncodableValue& reply) {
  const auto* map = reply.GetIf<EncodableMap>();
  if (!map) throw badResult();
  PhysicalHttpResult result;
  // Tested before anything else because a bypass answer needs no status or body; the other fields
  // keep their defaults.
  if (isTrue(find(*map, reply_key::kBypass))) {
    result.bypass = true;
    return result;
  }
  if (const auto* h = find(*map, reply_key::kHeaders)) {
    if (const auto* headers = h->GetIf<EncodableMap>()) {
      for (const auto& [k, v] : *headers) {
        const auto* key = k.GetIf<std::string>();
        const auto* value = v.GetIf<std::string>();
        // Entries whose name or value is not a text are skipped without an error. Names that
        // differ only in case fall together, and the last one in map order wins.
        if (key && value) result.headers[text::AsciiToLower(*key)] = *value;
      }
    }
  }
  auto status = asInteger(find(*map, reply_key::kStatus));
  auto body = bodyBytes(find(*map, reply_key::kBodyBytes));
  // Both are required, but an empty byte list is a valid body; only a missing or unreadable one
  // fails.
  if (!status || !body) throw badResult();
  // Absent and null both leave contentType unset, while any other non-text value fails the whole
  // reply.
  if (const auto* ct = find(*map, reply_key::kContentType); ct && !ct->IsNull()) {
    const auto* text = ct->GetIf<std::string>();
    if (!text) throw badResult();
    result.contentType = *text;
  }

  std::string encoding;
  if (auto it = result.headers.find("content-encoding"); it != result.headers.end()) {
    encoding = text::AsciiToLower(it->second);
    // Removed because the body is handed on decoded; a caller that saw the header could try to
    // decode it again. `encoding` keeps its own lower-case copy for the branches below.
    result.headers.erase(it);
  }
  // The value must match one name exactly once lowered: "GZIP" is decoded, while a list such as
  // "gzip, deflate" matches no branch and ends as unsupported.
  if (encoding.empty() || encoding == "identity") {
    // The plug-in bounds what it reads off the wire; only decoding can grow a body here.
    result.bodyBytes = std::move(*body);
  } else if (encoding == "gzip" || encoding == "deflate") {
    // The second argument chooses between the gzip and deflate formats, and the third caps the
    // decoded size, so a small compressed body cannot grow without limit.
    BodyDecodeResult decoded = inflateBody(*body, encoding == "gzip", kMaxDecodedBodyBytes);
    if (decoded.status == BodyDecodeStatus::kTooLarge) {
      throw PlatformException(code(EngineErrorCode::physicalHttp), "response too large");
    }
    if (decoded.status == BodyDecodeStatus::kCorrupt) {
      // Corrupt data raises a FormatException, unlike the size and encoding failures, which are
      // PlatformExceptions with the physicalHttp code.
      throw async::FormatException("invalid " + encoding + " body: " + decoded.error);
    }
    result.bodyBytes = std::move(decoded.bytes);
  } else {
    throw PlatformException(code(EngineErrorCode::physicalHttp), "unsupported encoding");
  }
  result.headers.erase("transfer-encoding");
  // Set even when the reply had no such header, and overwrites the length sent over the wire: a
  // 300-byte gzip body that inflates to 1200 bytes reports "1200".
  result.headers["content-length"] = std::to_string(result.bodyBytes.size());
  result.statusCode = *status;
  return result;
}

}  // namespace

MethodChannelKorvixEngine::MethodChannelKorvixEngine(toolkit::BinaryMessenger* messenger,
                                                     async::Executor& executor)
    : channel_(messenger, kEngineChannel, executor) {}

MethodChannelKorvixEngine::~MethodChannelKorvixEngine() = default;

size_t MethodChannelKorvixEngine::pendingCalls() const { return channel_.pendingCalls(); }

Task<EncodableValue> MethodChannelKorvixEngine::invokeMethod(std::string method,
                                                             EncodableValue arguments) {
  return channel_.invoke(std::move(method), std::move(arguments));
}

EncodableValue MethodChannelKorvixEngine::startArguments(const std::string& opId,
                                                         engine_wire::RoutingMode routingMode,
                                                         const std::vector<std::string>& rules,
                                                         const std::string& shareUrl) {
  // The tunnel descriptor is sent as an explicit null, so its key is present in each start and
  // reload.
  EncodableMap m{
      {key(arg::kShareUrl), EncodableValue(shareUrl)},
      {key(arg::kOpId), EncodableValue(opId)},
      {key(arg::kTunFd), EncodableValue()},
      {key(arg::kDiagnosticLogs), EncodableValue(true)},
  };
  // With no rules the key is left out instead of sending an empty list. The list keeps the order
  // of `rules`.
  if (!rules.empty()) {
    EncodableList list;
    for (const auto& r : rules) list.emplace_back(r);
    m.emplace(key(arg::kRoutingRules), EncodableValue(std::move(list)));
  }
  // Rule-based routing is the plug-in's default and is expressed by leaving the key out.
  if (routingMode == engine_wire::RoutingMode::global) {
    m.emplace(key(arg::kRoutingMode), EncodableValue(std::string(wireText(routingMode))));
  }
  return EncodableValue(std::move(m));
}

EncodableValue MethodChannelKorvixEngine::stopArguments(const std::string& opId,
                                                        bool retireProcess) {
  // A stop never carries a tunnel descriptor: the plug-in owns no tunnel of the app's.
  EncodableMap m{{key(arg::kOpId), EncodableValue(opId)}};
  // Sent only when true; a plain stop carries the operation id alone.
  if (retireProcess) m.emplace(key(arg::kRetireProcess), EncodableValue(true));
  return EncodableValue(std::move(m));
}

// Takes its arguments by value because a coroutine may outlive the caller's variables; the values
// live in its frame. The reply's content is ignored, so any successful answer completes the task,
// and an error reply is rethrown by co_await.
Task<void> MethodChannelKorvixEngine::engineCommand(std::string method, EncodableValue arguments) {
  Task<EncodableValue> call = invokeMethod(std::move(method), std::move(arguments));
  EncodableValue reply = co_await call;
  (void)reply;
}

Task<void> MethodChannelKorvixEngine::prepare() {
  return engineCommand(std::string(method::kPrepare), EncodableValue());
}

Task<void> MethodChannelKorvixEngine::start(std::string opId, engine_wire::RoutingMode routingMode,
                                            std::vector<std::string> routingRules,
                                            std::string shareUrl) {
  // This is no coroutine, so startArguments() has copied the referenced parameters into the map
  // before they go out of scope. reload() relies on the same thing.
  return engineCommand(std::string(method::kStart),
                       startArguments(opId, routingMode, routingRules, shareUrl));
}

Task<void> MethodChannelKorvixEngine::reload(std::string opId, engine_wire::RoutingMode routingMode,
                                             std::vector<std::string> routingRules,
                                             std::string shareUrl) {
  return engineCommand(std::string(method::kReload),
                       startArguments(opId, routingMode, routingRules, shareUrl));
}

Task<void> MethodChannelKorvixEngine::stop(std::string opId, bool retireProcess) {
  return engineCommand(std::string(method::kStop), stopArguments(opId, retireProcess));
}

Task<std::string> MethodChannelKorvixEngine::status() {
  Task<EncodableValue> call = invokeMethod(std::string(method::kStatus), EncodableValue());
  EncodableValue reply = co_await call;
  // The plug-in answers every status with a state text or an error; only a native side that has
  // no engine to report answers null, and then nothing runs.
  if (reply.IsNull()) co_return std::string(engine_wire::wireText(engine_wire::EngineState::idle));
  // An empty text is passed on as it is; only null is replaced by the idle state.
  const auto* text = reply.GetIf<std::string>();
  if (!text) throw TypeError("status reply is not a text");
  co_return *text;
}

Task<std::string> MethodChannelKorvixEngine::recoverNetwork() {
  Task<EncodableValue> call = invokeMethod(std::string(method::kRecoverNetwork), EncodableValue());
  EncodableValue reply = co_await call;
  // Null is mapped to a fixed text, so callers get a summary in either case and need no separate
  // check for a missing one.
  if (reply.IsNull()) co_return std::string(reply_key::kUnsupported);
  const auto* text = reply.GetIf<std::string>();
  if (!text) throw TypeError("recoverNetwork reply is not a text");
  co_return *text;
}

Task<int64_t> MethodChannelKorvixEngine::protectedTcpProbe(std::string host, int64_t port) {
  // The port goes as a 32-bit integer when it fits, as 443 does, and as 64-bit otherwise, so a
  // large value is not cut short. Its validity as a port is not checked here. The timeout is fixed
  // at 5000 ms.
  EncodableMap args{
      {key(arg::kHost), EncodableValue(host)},
      {key(arg::kPort),
       port >= std::numeric_limits<int32_t>::min() && port <= std::numeric_limits<int32_t>::max()
           ? EncodableValue(static_cast<int32_t>(port))
           : EncodableValue(port)},
      {key(arg::kTimeoutMs), EncodableValue(int32_t{5000})},
  };
  Task<EncodableValue> call =
      invokeMethod(std::string(method::kProtectedTcpProbe), EncodableValue(std::move(args)));
  EncodableValue reply = co_await call;
  // No number could stand for a missing measurement, so null fails here, whereas status() has a
  // fallback.
  if (reply.IsNull()) throw PlatformException(code(EngineErrorCode::probe), "null result");
  auto ms = asInteger(&reply);
  if (!ms) throw TypeError("protectedTcpProbe reply is not an integer");
  co_return *ms;
}

Task<NetworkConflictSnapshot> MethodChannelKorvixEngine::inspectNetworkConflict() {
  Task<EncodableValue> call =
      invokeMethod(std::string(method::kInspectNetworkConflict), EncodableValue());
  EncodableValue reply = co_await call;
  std::optional<EncodableMap> map = replyMap(reply, "inspectNetworkConflict");
  NetworkConflictSnapshot snapshot;
  // A null reply reads as no conflict: zero tunnels and the proxy flag off.
  if (!map) co_return snapshot;
  const EncodableValue* count = find(*map, reply_key::kForeignTunnelCount);
  const double* real = count ? count->GetIf<double>() : nullptr;
  // The sources are tried in order: an integer count, a usable real count, then the list of names.
  // An integer 0 is therefore final, even when names are present. Negative counts are passed on
  // unchanged.
  if (auto n = asInteger(count)) {
    // The bound 9.0e18 in the next branch lies below 2^63, about 9.22e18, so the cast there cannot
    // overflow: 3.9 gives 3 and -2.5 gives -2.
    snapshot.foreignTunnelCount = *n;
  } else if (real && std::isfinite(*real) && std::fabs(*real) < 9.0e18) {
    // A count sent as a real number is truncated; one that no integer can hold (NaN, infinite,
    // huge) counts as absent.
    snapshot.foreignTunnelCount = static_cast<int64_t>(std::trunc(*real));
  } else if (const auto* names = find(*map, reply_key::kForeignTunnelNames)) {
    if (const auto* list = names->GetIf<EncodableList>()) {
      for (const auto& e : *list) {
        const auto* name = e.GetIf<std::string>();
        // Blank names and entries that are not texts do not count, so a list of "tun0", " " and 7
        // adds 1.
        if (name && !isBlank(*name)) ++snapshot.foreignTunnelCount;
      }
    }
  }
  snapshot.userProxyEnabled = isTrue(find(*map, reply_key::kUserProxyEnabled));
  co_return snapshot;
}

Task<std::optional<UserProxySettings>> MethodChannelKorvixEngine::inspectUserProxy() {
  Task<EncodableValue> call =
      invokeMethod(std::string(method::kInspectUserProxy), EncodableValue());
  EncodableValue reply = co_await call;
  std::optional<EncodableMap> map = replyMap(reply, "inspectUserProxy");
  if (!map) co_return std::nullopt;
  UserProxySettings s;
  // The flag is read leniently, but the three texts are strict: a missing or null one becomes
  // empty, and another type fails the whole call.
  s.enabled = isTrue(find(*map, reply_key::kEnabled));
  s.server = textField(*map, reply_key::kServer, "inspectUserProxy");
  s.pacUrl = textField(*map, reply_key::kPacUrl, "inspectUserProxy");
  s.token = textField(*map, reply_key::kToken, "inspectUserProxy");
  co_return s;
}

Task<std::string> MethodChannelKorvixEngine::clearUserProxy(std::string token) {
  EncodableMap args{{key(arg::kToken), EncodableValue(token)}};
  Task<EncodableValue> call =
      invokeMethod(std::string(method::kClearUserProxy), EncodableValue(std::move(args)));
  EncodableValue reply = co_await call;
  // The type is checked first, so a wrong type gives a TypeError, while a null or empty text gives
  // the StateError below. It also makes the Get calls that follow valid.
  if (!reply.IsNull() && !reply.Is<std::string>()) {
    throw TypeError("clearUserProxy reply is not a text");
  }
  if (reply.IsNull() || reply.Get<std::string>().empty()) {
    throw StateError("Proxy backup path missing");
  }
  co_return reply.Get<std::string>();
}

Task<PhysicalHttpResult> MethodChannelKorvixEngine::directNetworkHttp(
    std::map<std::string, std::string> headers, std::string method, int64_t timeoutMs,
    std::string url, std::optional<std::string> body) {
  EncodableMap headerMap;
  for (const auto& [k, v] : headers) headerMap.emplace(EncodableValue(k), EncodableValue(v));
  // Clamped before the narrowing cast, which could otherwise change the value: -1 becomes 0 and
  // 3000000000 becomes 2147483647.
  const int32_t timeout =
      static_cast<int32_t>(std::clamp<int64_t>(timeoutMs, 0, std::numeric_limits<int32_t>::max()));
  // The HTTP method is sent in upper case, "get" as "GET". A missing body is sent as null under
  // its key, which keeps it distinct from an empty text.
  EncodableMap args{
      {key(arg::kMethod), EncodableValue(text::AsciiToUpper(method))},
      {key(arg::kUrl), EncodableValue(url)},
      {key(arg::kHeaders), EncodableValue(std::move(headerMap))},
      {key(arg::kBody), body ? EncodableValue(*body) : EncodableValue()},
      {key(arg::kTimeoutMs), EncodableValue(timeout)},
  };
  Task<EncodableValue> call =
      invokeMethod(std::string(method::kDirectNetworkHttp), EncodableValue(std::move(args)));
  EncodableValue reply = co_await call;
  // Decoding runs inside the coroutine, so its exceptions fail the returned task just as channel
  // errors do.
  co_return decodePhysicalHttpReply(reply);
}

}  // namespace korvix::business
