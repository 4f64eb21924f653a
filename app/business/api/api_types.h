// What the API client and its request senders share: the configuration, the request and the
// response of one exchange, the transport label, the diagnostics record and the local rate
// limit of the device and signal requests.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "support/json/json.h"

namespace korvix::business {

struct KorvixApiConfig {
  std::string appId = "4";
  std::string imei;
  std::string appVersion;
  std::string deviceName;
  std::string os = "windows";
  std::string language = "en";  // "zh" or "en"
  std::string baseUrl;

  KorvixApiConfig copyWith(std::string newLanguage) const {
    KorvixApiConfig c = *this;
    c.language = std::move(newLanguage);
    return c;
  }
};

// The base URL of the build's API server ("https://.../v1/"), a build setting.
std::string korvixApiBaseUrl();

using ApiHttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct ApiHttpRequest {
  std::string method;  // "GET" or "POST"
  std::string uri;
  ApiHttpHeaders headers;            // in sending order
  std::optional<json::Record> body;  // a JSON object, encoded by the sender
  // The body carries credentials: a redirect to another origin must fail, not be followed.
  bool sameOriginOnly = false;
};

struct ApiHttpResponse {
  int statusCode = 0;
  ApiHttpHeaders headers;  // names as received
  std::string body;        // bytes

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

// The text of a request body as senders put it on the wire.
std::string encodeRequestBody(const json::Record& body);
// True when every header value may be sent: no CR, LF or NUL (a value with one could end the
// header and start another).
bool headerValuesSendable(const ApiHttpHeaders& headers);

using RequestSender = std::function<async::Task<ApiHttpResponse>(ApiHttpRequest)>;

// The transport of the request in flight: "process" when the app's own client carried it,
// "physical" when the physical network did. Shared by the client and its sender.
class ApiTransportLabel {
 public:
  const std::string& text() const { return text_; }
  void set(std::string text) { text_ = std::move(text); }

 private:
  std::string text_ = "process";
};

struct ApiRequestMeta {
  std::string method;
  std::string path;
  std::string transport;
};

// Sliding window of 6 requests in 60 seconds over "device/init" and "system/signal" together.
// Times are the loop's monotonic clock, so moving the wall clock neither locks requests out nor
// lets a burst through. One instance is shared by every client of the process.
class ApiRateLimit {
 public:
  static constexpr std::size_t kLimit = 6;
  static constexpr std::chrono::seconds kWindow{60};
  using Clock = std::chrono::steady_clock;

  explicit ApiRateLimit(std::function<Clock::time_point()> now);

  static bool governs(std::string_view path);
  // Admits (and records) or refuses a request of `path`.
  bool tryAcquire(std::string_view path);

 private:
  std::function<Clock::time_point()> now_;
  std::deque<Clock::time_point> admitted_;
};

}  // namespace korvix::business
