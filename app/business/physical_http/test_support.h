// Stand-ins shared by the tests of the physical-network requests: replies of the plug-in's
// "directNetworkHttp" and a scripted app-side HTTP client.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/async/errors.h"
#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/http_types.h"
#include "tests/support/compressed.h"

namespace korvix::business::testing {

using toolkit::EncodableMap;
using toolkit::EncodableValue;
using Reply = FakeEngineChannel::Reply;

inline std::vector<uint8_t> bytesOf(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline std::vector<uint8_t> gzipOf(const std::vector<uint8_t>& data) {
  return test_support::compressed(data);
}

// One physical answer of the plug-in.
inline Reply physicalReply(int status,
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           std::vector<uint8_t> body = {},
                           std::optional<std::string> contentType = std::nullopt) {
  // A name given twice keeps its last value, as the map holds one entry for each key.
  EncodableMap h;
  for (auto& [k, v] : headers) h[EncodableValue(k)] = EncodableValue(v);
  EncodableMap m{{EncodableValue("bypass"), EncodableValue(false)},
                 {EncodableValue("status"), EncodableValue(int32_t(status))},
                 {EncodableValue("bodyBytes"), EncodableValue(std::move(body))},
                 {EncodableValue("headers"), EncodableValue(std::move(h))}};
  // The key is left out altogether when no type is given, which differs from sending an empty one.
  if (contentType) m[EncodableValue("contentType")] = EncodableValue(*contentType);
  return Reply::success(EncodableValue(std::move(m)));
}

// The plug-in's verdict that the caller should use its ordinary path; it carries no status,
// headers or body.
inline Reply bypassReply() {
  return Reply::success(
      EncodableValue(EncodableMap{{EncodableValue("bypass"), EncodableValue(true)}}));
}

// The result points into `args` and is valid only as long as they are; null means the key is
// absent. `args` must hold a map.
inline const EncodableValue* argOf(const EncodableValue& args, const char* key) {
  const auto& m = args.Get<EncodableMap>();
  auto it = m.find(EncodableValue(key));
  return it == m.end() ? nullptr : &it->second;
}

// For calls that carry a "headers" map with string names and values; the entry is read without a
// test for its absence.
inline std::map<std::string, std::string> headersOf(const EncodableValue& args) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : argOf(args, "headers")->Get<EncodableMap>()) {
    out[k.Get<std::string>()] = v.Get<std::string>();
  }
  return out;
}

// The app's own HTTP client, scripted. Every client made by one factory shares the script.
struct ProcessScript {
  struct Step {
    enum class Kind { kAnswer, kHang, kFail } kind = Kind::kAnswer;
    HttpResponse response;
  };
  // Taken from the front, one for each exchange, whichever client makes it.
  std::deque<Step> steps;
  std::vector<HttpRequest> requests;
  // These counts live in the script because the clients are gone by the time a test checks them.
  int created = 0;
  int destroyed = 0;
  // Clients destroyed after at least one hanging exchange; a client with several still counts
  // once.
  int aborted = 0;

  static Step answer(int status, HttpHeaders headers = {}, std::string body = {}) {
    Step s;
    s.response.statusCode = status;
    s.response.headers = std::move(headers);
    s.response.bodyBytes = bytesOf(body);
    return s;
  }
  static Step hang() {
    Step s;
    s.kind = Step::Kind::kHang;
    return s;
  }
};

class FakeProcessClient final : public ProcessHttpClient {
 public:
  // The script is not owned and must outlive each client made from it, since the destructor writes
  // to it too.
  explicit FakeProcessClient(ProcessScript* script) : script_(script) { ++script_->created; }
  ~FakeProcessClient() override {
    ++script_->destroyed;
    if (!pending_.empty()) ++script_->aborted;
  }
  async::Task<HttpResponse> exchange(HttpRequest request, size_t maxBodyBytes) override {
    // Recorded before the script is consulted, so a request without a scripted step still shows
    // up.
    script_->requests.push_back(request);
    if (script_->steps.empty()) {
      // An unexpected request fails its task instead of throwing from the call, as a real exchange
      // would report it.
      return async::Task<HttpResponse>::fromError(
          std::make_exception_ptr(async::StateError("no scripted answer")));
    }
    ProcessScript::Step step = std::move(script_->steps.front());
    script_->steps.pop_front();
    if (step.kind == ProcessScript::Step::Kind::kHang) {
      // Keeping the promise leaves the task unfinished for as long as the client lives, which lets
      // a test check time-outs and cancellation.
      pending_.emplace_back();
      return pending_.back().task();
    }
    // A body exactly as long as the cap passes: with a cap of 16, 16 bytes are answered and 17
    // fail. The message matches the Qt client's.
    if (step.response.bodyBytes.size() > maxBodyBytes) {
      return async::Task<HttpResponse>::fromError(
          std::make_exception_ptr(async::StateError("response too large")));
    }
    return async::Task<HttpResponse>::fromValue(std::move(step.response));
  }

 private:
  ProcessScript* script_;
  // Entries are never removed or completed, so a non-empty list means that this client has hung.
  std::vector<async::Promise<HttpResponse>> pending_;
};

inline ProcessHttpClientFactory factoryOf(ProcessScript* script) {
  return [script]() { return std::make_unique<FakeProcessClient>(script); };
}

// The error a task fails with, as E; fails the test when it fails otherwise or succeeds.
template <class E, class T>
E failureOf(async::VirtualExecutor& ex, const async::Task<T>& t) {
  try {
    async::runToCompletion(ex, t);
  } catch (const E& e) {
    // Returned by value, so a type derived from E is cut down to its E part.
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "other failure: " << e.what();
    throw;
  }
  ADD_FAILURE() << "no failure";
  // ADD_FAILURE only records the failure, and there is no E to return, so the function has to
  // leave by throwing.
  throw std::logic_error("no failure");
}

}  // namespace korvix::business::testing
