#include "app/business/api/korvix_http_client.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/device/device_identity.h"
#include "app/business/errors/errors.h"
#include "app/business/models/service_json.h"
#include "app/business/prefs/api_env.h"
#include "support/text/text.h"

#if !defined(KORVIX_API_BASE_URL_PROD) || !defined(KORVIX_API_BASE_URL_DEV) || \
    !defined(KORVIX_API_BASE_URL_TEST)
#error "the API server origins are build settings"
#endif

namespace korvix::business {

using async::Task;

// ------------------------------------------------------------------ shared types

std::string korvixApiBaseUrl() {
#ifndef KORVIX_RELEASE_BUILD
  // Outside builds for users the server may be chosen at run time (the stand-in service of the
  // demo and the labs); only an HTTPS origin is taken.
  if (const char* chosen = std::getenv("KORVIX_API_BASE_URL");
      chosen && std::string_view(chosen).starts_with("https://")) {
    return chosen;
  }
#endif
  switch (KorvixApiEnv::parse().value()) {
    case KorvixApiEnv::dev:
      return KORVIX_API_BASE_URL_DEV;
    case KorvixApiEnv::test:
      return KORVIX_API_BASE_URL_TEST;
    case KorvixApiEnv::prod:
      break;
  }
  return KORVIX_API_BASE_URL_PROD;
}

std::optional<std::string> ApiHttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::AsciiToLower(k) == text::AsciiToLower(name)) return v;
  }
  return std::nullopt;
}

std::string encodeRequestBody(const json::Record& body) {
  Result<std::string> text = json::Marshal(body);
  return text.ok() ? *text : std::string("{}");
}

bool headerValuesSendable(const ApiHttpHeaders& headers) {
  for (const auto& [name, value] : headers) {
    for (std::string_view part : {std::string_view(name), std::string_view(value)}) {
      for (char c : part) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
      }
    }
  }
  return true;
}

ApiRateLimit::ApiRateLimit(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool ApiRateLimit::governs(std::string_view path) {
  return path == "device/init" || path == "system/signal";
}

bool ApiRateLimit::tryAcquire(std::string_view path) {
  if (!governs(path)) return true;
  const Clock::time_point now = now_();
  while (!admitted_.empty() && now - admitted_.front() >= kWindow) admitted_.pop_front();
  if (admitted_.size() >= kLimit) return false;
  admitted_.push_back(now);
  return true;
}

// ------------------------------------------------------------------ client

namespace {

constexpr std::array<std::string_view, 5> kPublicPaths = {
    "user/signin", "user/signup", "user/send_email_code", "user/reset_password", "system/captcha"};
constexpr std::array<std::string_view, 4> kIdentityPaths = {"user/signin", "user/signup",
                                                            "user/signout", "user/remove"};

ApiException staleSession() { return ApiException("stale_session", "session changed"); }

struct Turn {
  SessionStamp stamp;
  std::string token;
};

// The part of a request that runs inside the session's serial queue, so that the credential
// check, the stamp and the token see every session change queued before them. Only this runs
// in the queue; the network exchange does not, so requests still run side by side.
Task<Turn> takeTurn(SessionTransactions* tx, TokenStore* store, std::int64_t expectedGeneration,
                    std::optional<SessionStamp> expectedSession) {
  if (tx->credentialGeneration() != expectedGeneration) {
    throw ApiException("stale_session", "credentials changed");
  }
  if (expectedSession && !tx->isCurrent(*expectedSession)) throw staleSession();
  Turn turn{tx->capture(), {}};
  if (!tx->tokenRevoked()) {
    std::optional<std::string> token = co_await store->read();
    if (token) turn.token = std::move(*token);
  }
  co_return turn;
}

std::string percentEncode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (text::IsAsciiAlnum(c) || u == '-' || u == '_' || u == '.' || u == '~') {
      out += c;
    } else if (u == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::string trimmedLower(std::string_view s) { return text::AsciiToLower(text::TrimSpace(s)); }

// The charset parameter of a Content-Type, lower-cased; "" when there is none. The media type
// goes to `mediaType`.
std::string charsetOf(std::string_view contentType, std::string* mediaType) {
  std::size_t semi = contentType.find(';');
  *mediaType = trimmedLower(contentType.substr(0, semi));
  while (semi != std::string_view::npos) {
    contentType = contentType.substr(semi + 1);
    semi = contentType.find(';');
    std::string_view param = contentType.substr(0, semi);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || trimmedLower(param.substr(0, eq)) != "charset") continue;
    std::string value = trimmedLower(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return "";
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) text::AppendRune(out, static_cast<unsigned char>(c));
  return out;
}

// The body as text by the response's charset: UTF-8 for "utf-8" and for JSON without a charset;
// Latin-1 for Latin-1 names, for every charset this client does not know and for other types
// without one. Malformed UTF-8 is refused (none), never patched.
std::optional<std::string> decodeBody(const ApiHttpResponse& response) {
  std::string mediaType;
  const std::string charset = charsetOf(response.header("content-type").value_or(""), &mediaType);
  bool utf8 = false;
  if (charset.empty()) {
    utf8 = mediaType == "application/json";
  } else {
    utf8 = charset == "utf-8" || charset == "utf8";
  }
  if (!utf8) return latin1ToUtf8(response.body);
  if (!text::IsValidUtf8(response.body)) return std::nullopt;
  return response.body;
}

// "message" when the envelope has one that is not null.
std::optional<std::string> envelopeMessage(const JsonValue& envelope) {
  const JsonValue* m = jsonMember(envelope, "message");
  if (m == nullptr || m->is_null()) return std::nullopt;
  return jsonTextForm(m);
}

ApiException rateLimited(const ApiHttpResponse& response) {
  std::optional<std::string> text = decodeBody(response);
  if (text) {
    Result<json::Value> parsed = json::ParseValue(*text);
    if (parsed.ok() && parsed->is_object()) {
      std::optional<std::string> m = envelopeMessage(*parsed);
      if (m && !m->empty()) return ApiException("429", *m, 429);
    }
  }
  return ApiException("429", "rate limited", 429);
}

Task<void> runHandler(std::function<Task<void>(SessionStamp)> handler, SessionStamp stamp) {
  Task<void> handling = handler(stamp);
  // The recovery reports its own failures; this request still ends as unauthorized.
  co_await async::settled(std::move(handling));
}

}  // namespace

KorvixHttpClient::KorvixHttpClient(KorvixApiConfig config, TokenStore& tokenStore,
                                   Dependencies deps)
    : config_(std::move(config)), tokenStore_(tokenStore), deps_(std::move(deps)) {
  if (!deps_.transportLabel) deps_.transportLabel = std::make_shared<ApiTransportLabel>();
  // The budget must hold for every client of the process; a client built without the shared
  // limiter still keeps its own rather than none.
  if (!deps_.rateLimit) {
    deps_.rateLimit =
        std::make_shared<ApiRateLimit>([] { return async::Executor::require().now(); });
  }
}

std::int64_t KorvixHttpClient::credentialGeneration() const {
  return SessionTransactions::of(tokenStore_).credentialGeneration();
}

void KorvixHttpClient::updateLanguage(std::string_view tag) {
  const std::string language = tag.substr(0, 2) == "zh" ? "zh" : "en";
  if (language != config_.language) config_ = config_.copyWith(language);
}

bool KorvixHttpClient::isPublicPath(std::string_view path) {
  for (std::string_view p : kPublicPaths) {
    if (p == path) return true;
  }
  return false;
}

bool KorvixHttpClient::isIdentityPath(std::string_view path) {
  for (std::string_view p : kIdentityPaths) {
    if (p == path) return true;
  }
  return false;
}

bool KorvixHttpClient::isCredentialPath(std::string_view path) {
  for (std::string_view p : {"user/signin", "user/signup", "user/change_password",
                             "user/reset_password", "user/remove"}) {
    if (p == path) return true;
  }
  return false;
}

std::string KorvixHttpClient::deviceNameHeader(std::string_view deviceName) {
  if (containsCjk(deviceName)) return kDeviceNameFallback;
  return sanitizeHttpHeaderValue(deviceName, kDeviceNameFallback);
}

ApiHttpHeaders KorvixHttpClient::headers(const std::string& token,
                                         const std::string& networkType) const {
  return ApiHttpHeaders{
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"version", sanitizeHttpHeaderValue(config_.appVersion)},
      {"device-name", deviceNameHeader(config_.deviceName)},
      {"os", sanitizeHttpHeaderValue(config_.os)},
      {"imei", sanitizeHttpHeaderValue(config_.imei)},
      {"content-language", config_.language == "zh" ? "zh-cn" : "en-us"},
      {"k-token", token},
      {"app-id", sanitizeHttpHeaderValue(config_.appId)},
      {"network-type", sanitizeHttpHeaderValue(networkType)},
  };
}

std::string KorvixHttpClient::uri(const std::string& path,
                                  const std::optional<QueryMap>& query) const {
  std::string out = config_.baseUrl;
  if (out.empty() || out.back() != '/') out += '/';
  out += path;
  if (query) {
    const std::size_t q = out.find('?');
    if (q != std::string::npos) out.resize(q);
    bool first = true;
    for (const auto& [k, v] : *query) {
      out += first ? '?' : '&';
      first = false;
      out += percentEncode(k);
      out += '=';
      out += percentEncode(v);
    }
  }
  return out;
}

void KorvixHttpClient::emitRequest(const std::string& method, const std::string& path) const {
  if (deps_.diagnostics)
    deps_.diagnostics(ApiRequestMeta{method, path, deps_.transportLabel->text()});
}

Task<std::string> KorvixHttpClient::networkTypeWithin() {
  if (!deps_.networkType) co_return "unknown";
  Task<std::string> lookup = deps_.networkType();
  Task<std::string> bounded = async::withTimeout(std::move(lookup), kRequestTimeout);
  async::Outcome<std::string> value = co_await async::outcomeOf(std::move(bounded));
  co_return std::move(value).valueOr("unknown");
}

Task<std::optional<JsonValue>> KorvixHttpClient::requestData(std::string method, std::string path,
                                                             RequestOptions options) {
  return send(std::move(method), std::move(path), std::move(options));
}

Task<std::optional<JsonValue>> KorvixHttpClient::send(std::string method, std::string path,
                                                      RequestOptions options) {
  // The request is bound to the credentials current when it was made, unless the caller names
  // the ones it saw.
  SessionTransactions* tx = &SessionTransactions::of(tokenStore_);
  const std::int64_t expectedGeneration =
      options.expectedCredentialGeneration.value_or(tx->credentialGeneration());
  // The network type goes in a header; it is looked up anew for each request because the
  // machine may have changed networks since the last one.
  const std::string networkType = co_await networkTypeWithin();
  // Credential check, stamp and token, ordered after every session change already queued.
  TokenStore* store = &tokenStore_;
  std::optional<SessionStamp> expectedSession = options.expectedSession;
  Task<Turn> turnTask = tx->serial([tx, store, expectedGeneration, expectedSession]() {
    return takeTurn(tx, store, expectedGeneration, expectedSession);
  });
  const Turn turn = co_await turnTask;
  // A session change may have committed between the queued turn and this continuation.
  if (!tx->isCurrent(turn.stamp)) throw staleSession();
  // Without a token only the request that creates the device session and the public paths may
  // go out: every other request acts for a session it does not have.
  if (turn.token.empty() && path != "device/init" && !isPublicPath(path)) {
    throw ApiException("session_required", "device session required");
  }
  // While an identity change runs, only it and the public requests go out: no new work is
  // started under the identity that is being replaced.
  if (tx->identityChangeInProgress() && !isPublicPath(path) && !isIdentityPath(path)) {
    throw ApiException("session_changing", "session is changing");
  }
  ApiHttpRequest request;
  request.method = method;
  request.uri = uri(path, options.query);
  request.headers = headers(turn.token, networkType);
  if (method != "GET") request.body = std::move(options.body);
  request.sameOriginOnly = isCredentialPath(path);
  // The local budget of device and signal requests is checked last, so that a request refused
  // above spends none of it.
  if (!deps_.rateLimit->tryAcquire(path)) {
    throw ApiException("429", "rate limited", 429);
  }
  // The exchange is abandoned (not cancelled) after 30 seconds. A send that is still running
  // keeps the caller's credential lease held until it ends, since it may yet change the token.
  deps_.transportLabel->set("physical");
  Task<ApiHttpResponse> sending;
  try {
    sending = deps_.sender(std::move(request));
  } catch (...) {
    sending = Task<ApiHttpResponse>::fromError(std::current_exception());
  }
  Task<ApiHttpResponse> bounded = async::withTimeout(sending, kRequestTimeout, "request timed out");
  async::Outcome<ApiHttpResponse> answered = co_await async::outcomeOf(std::move(bounded));
  const std::exception_ptr failure = answered.error();
  ApiHttpResponse response = std::move(answered).valueOr(ApiHttpResponse{});
  if (failure) {
    if (!sending.done()) {
      if (options.credentialLease) {
        options.credentialLease->waitForTransport(async::settled(sending));
      }
      emitRequest(method, path);
      throw ApiException("timeout", "request timed out");
    }
    emitRequest(method, path);
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException&) {
      throw;
    } catch (...) {
      throw ApiException("network", "network error");
    }
  }
  emitRequest(method, path);
  // Statuses before the envelope. On 401 and 403 the lease goes first, so that the expiry
  // recovery can send its own requests; a 401 to a request that carried the current session's
  // token starts that recovery.
  const int status = response.statusCode;
  // A sender that answers without an HTTP status got no answer from the service.
  if (status < 100 || status > 599) throw ApiException("network", "network error");
  if (status == 429) throw rateLimited(response);
  if (status == 401 || status == 403) {
    if (options.credentialLease) options.credentialLease->release();
    if (status == 401 && deps_.onSessionUnauthorized && !turn.token.empty() &&
        !isPublicPath(path) && tx->isCurrent(turn.stamp)) {
      co_await runHandler(deps_.onSessionUnauthorized, turn.stamp);
    }
    if (status == 401) throw ApiException("unauthorized", "unauthorized", 401);
    throw ApiException("forbidden", "forbidden", 403);
  }
  if (status != 200) {
    throw ApiException("http_" + std::to_string(status), "HTTP " + std::to_string(status), status);
  }
  // A 200 answer carries the service's envelope {"code", "message", "data"}; its own code
  // decides the outcome.
  std::optional<std::string> text = decodeBody(response);
  if (!text) throw ApiException("bad_json", "response JSON invalid");
  Result<json::Value> parsed = json::ParseValue(*text);
  if (!parsed.ok()) throw ApiException("bad_json", "response JSON invalid");
  const JsonValue& envelope = *parsed;
  if (!envelope.is_object()) throw ApiException("bad_json", "response not object");
  const std::optional<std::int64_t> code = readEnvelopeCode(envelope);
  if (code && *code == 429) {
    throw ApiException("429", envelopeMessage(envelope).value_or("rate limited"), 429);
  }
  if (!code || *code != 200) {
    throw ApiException("api_" + envelopeCodeText(envelope),
                       envelopeMessage(envelope).value_or("api error"));
  }
  if (tx->identitySerial() != turn.stamp.identitySerial) throw staleSession();
  const JsonValue* data = jsonMember(envelope, "data");
  const bool hasData = data != nullptr && !data->is_null();
  if (options.requireData && !hasData) throw ApiException("empty_data", "data missing");
  if (!hasData) co_return std::nullopt;
  co_return *data;
}

}  // namespace korvix::business
