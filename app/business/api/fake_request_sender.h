// A scripted request sender for tests of the API client and the layers above it: it records
// every request and answers each with what the script gives (a response, an error, a delay in
// virtual time, or a send that stays pending until the test completes it).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/api/api_types.h"

namespace korvix::business {

class FakeRequestSender {
 public:
  struct Reply {
    ApiHttpResponse response;
    std::exception_ptr error;
    std::optional<async::Executor::Duration> delay;
    bool hold = false;  // pending until completeHeld / failHeld
  };

  // An answer with the given status, body and content type.
  static Reply answer(int status, std::string body, std::string contentType = "application/json");
  // 200 with {"code":200,"message":"ok","data":<dataJson>}.
  static Reply ok(std::string dataJson = "{}");

  // Answers every request (default: ok()).
  std::function<Reply(const ApiHttpRequest&)> script;

  RequestSender sender();
  const std::vector<ApiHttpRequest>& requests() const { return state_->requests; }
  std::size_t heldCount() const { return state_->held.size(); }
  // Ends the oldest held send.
  void completeHeld(ApiHttpResponse response);
  void failHeld(std::exception_ptr error);

  // The value of a header of request `index` ("" when absent).
  std::string header(std::size_t index, std::string_view name) const;

 private:
  struct State {
    std::vector<ApiHttpRequest> requests;
    std::deque<async::Promise<ApiHttpResponse>> held;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace korvix::business
