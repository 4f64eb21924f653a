// The request and response records of the app's outside HTTP, and the app's own HTTP client as
// the physical-network code needs it (the bypass path, used when no tunnel can be up).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"

namespace korvix::business {

using HttpHeaders = std::map<std::string, std::string>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;     // absolute http or https URL
  HttpHeaders headers;
  std::optional<std::string> body;  // none: no body at all
  // The whole request, redirects included, must end within this.
  std::chrono::milliseconds timeout{30000};
  // A redirect to another origin fails instead of being followed (credentials in the body).
  bool sameOriginOnly = false;
};

struct HttpResponse {
  int64_t statusCode = 0;
  HttpHeaders headers;  // names lower-cased
  std::vector<uint8_t> bodyBytes;
};

// What the API client calls to send one request.
using HttpSender = std::function<async::Task<HttpResponse>(HttpRequest)>;

// The app's own HTTP client for one request, used when the plug-in says that no tunnel can be
// up. An exchange is one request and its answer: redirects are not followed (the caller follows
// them under the same rules as the physical path), header names come back lower-cased, and the
// body comes back as received, content encoding included, with the "content-encoding" header.
// The client refuses a body beyond `maxBodyBytes` (fails with StateError "response too large")
// and aborts the exchange at `timeout` (fails with TimeoutError). Destroying the client aborts
// any exchange still running.
class ProcessHttpClient {
 public:
  virtual ~ProcessHttpClient() = default;
  virtual async::Task<HttpResponse> exchange(HttpRequest request, size_t maxBodyBytes) = 0;
};

// A fresh client for each request: no connection, cookie or cache is shared between requests.
using ProcessHttpClientFactory = std::function<std::unique_ptr<ProcessHttpClient>()>;

}  // namespace korvix::business
