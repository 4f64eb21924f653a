// The app's only client of the service API.
//
// Every request goes through requestData: it is tied to the session ordering (credential
// generation, session stamp, credential lease, token), carries the fixed headers, passes the
// local rate limit, goes out through the request sender with a 30-second limit, and its answer's
// envelope {"code", "message", "data"} is unwrapped. Every failure is an ApiException, except
// errors of a caller's parse function, which pass unchanged.
//
// Request bodies and tokens never reach the diagnostics sink or an error text: the sink sees the
// method, the path and the transport only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/business/api/api_types.h"
#include "app/business/models/account_models.h"
#include "app/business/session/session_transactions.h"
#include "app/business/session/token_store.h"
#include "support/json/json.h"

namespace korvix::business {

// Query parameters in sending order.
using QueryMap = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  std::optional<QueryMap> query = std::nullopt;
  std::optional<json::Record> body = std::nullopt;  // POST only
  std::optional<std::int64_t> expectedCredentialGeneration = std::nullopt;
  std::optional<SessionStamp> expectedSession = std::nullopt;
  LeaseHandle credentialLease = nullptr;
  bool requireData = true;
};

template <class T>
using ParseFn = std::function<T(const JsonValue& data)>;

class KorvixHttpClient {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{30};
  static constexpr const char* kDeviceNameFallback = "korvix-next";

  struct Dependencies {
    RequestSender sender;
    std::function<void(const ApiRequestMeta&)> diagnostics;
    std::shared_ptr<ApiTransportLabel> transportLabel;
    // The process's one limiter (a private one over the loop's clock when none is given).
    std::shared_ptr<ApiRateLimit> rateLimit;
    // The network type of each request ("wifi", "ethernet", ...), looked up anew every time.
    std::function<async::Task<std::string>()> networkType;
    std::function<async::Task<void>(SessionStamp)> onSessionUnauthorized;
  };

  // `tokenStore` must outlive the client.
  KorvixHttpClient(KorvixApiConfig config, TokenStore& tokenStore, Dependencies deps);

  const KorvixApiConfig& config() const { return config_; }
  TokenStore& tokenStore() const { return tokenStore_; }
  std::int64_t credentialGeneration() const;
  // "zh" for any tag starting with "zh", else "en"; affects requests that start afterwards.
  void updateLanguage(std::string_view tag);

  // The envelope's "data" (none when it is absent or null, which only happens with requireData
  // false).
  async::Task<std::optional<JsonValue>> requestData(std::string method, std::string path,
                                                    RequestOptions options);

  async::Task<std::optional<JsonValue>> getData(std::string path, RequestOptions options = {}) {
    return requestData("GET", std::move(path), std::move(options));
  }
  async::Task<std::optional<JsonValue>> postData(std::string path, RequestOptions options = {}) {
    return requestData("POST", std::move(path), std::move(options));
  }
  // With a parse function: its result (applied to null when "data" is absent and data is not
  // required). A parsed std::shared_ptr<const UserSession> is stamped for the present session,
  // not token-sensitive.
  template <class T>
  async::Task<T> getData(std::string path, ParseFn<T> parse, RequestOptions options = {}) {
    return parsed<T>(requestData("GET", std::move(path), std::move(options)), std::move(parse));
  }
  template <class T>
  async::Task<T> postData(std::string path, ParseFn<T> parse, RequestOptions options = {}) {
    return parsed<T>(requestData("POST", std::move(path), std::move(options)), std::move(parse));
  }

  // The fixed request headers, in order (exposed for tests and the bench).
  ApiHttpHeaders headers(const std::string& token, const std::string& networkType) const;
  std::string uri(const std::string& path, const std::optional<QueryMap>& query) const;
  static std::string deviceNameHeader(std::string_view deviceName);
  static bool isPublicPath(std::string_view path);
  static bool isIdentityPath(std::string_view path);
  // Requests whose body carries a password or its digest, or that remove the account: they never
  // follow a redirect to another origin.
  static bool isCredentialPath(std::string_view path);

 private:
  template <class T>
  async::Task<T> parsed(async::Task<std::optional<JsonValue>> request, ParseFn<T> parse);

  async::Task<std::string> networkTypeWithin();
  async::Task<std::optional<JsonValue>> send(std::string method, std::string path,
                                             RequestOptions options);
  void emitRequest(const std::string& method, const std::string& path) const;

  KorvixApiConfig config_;
  TokenStore& tokenStore_;
  Dependencies deps_;
};

template <class T>
async::Task<T> KorvixHttpClient::parsed(async::Task<std::optional<JsonValue>> request,
                                        ParseFn<T> parse) {
  std::optional<JsonValue> data = co_await request;
  T value = parse(data ? *data : JsonValue::Null());
  if constexpr (std::is_same_v<T, std::shared_ptr<const UserSession>>) {
    if (value) SessionTransactions::of(tokenStore_).mark(value, false);
  }
  co_return value;
}

}  // namespace korvix::business
