/*
 * Turns the script's replies into the tasks a client awaits. The sender logs the request, asks the
 * script, then hands back a held, delayed, failed or finished task; held promises queue in the
 * shared state, oldest first, until a test ends them.
 */
#include "app/business/api/fake_request_sender.h"

#include <utility>

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::business {

namespace {
async::Task<ApiHttpResponse> afterDelay(async::Executor::Duration delay,
                                        FakeRequestSender::Reply reply) {
  co_await async::sleep(delay);
  if (reply.error) std::rethrow_exception(reply.error);
  co_return reply.response;
}
}  // namespace

FakeRequestSender::Reply FakeRequestSender::answer(int status, std::string body,
                                                   std::string contentType) {
  Reply r;
  r.response.statusCode = status;
  r.response.body = std::move(body);
  // An empty type leaves the header out, which makes KorvixHttpClient read the body as Latin-1.
  if (!contentType.empty()) r.response.headers.push_back({"Content-Type", std::move(contentType)});
  return r;
}

FakeRequestSender::Reply FakeRequestSender::ok(std::string dataJson) {
  // Spliced in unescaped, so dataJson must itself be JSON: "[1]" gives "data":[1].
  return answer(200, "{\"code\":200,\"message\":\"ok\",\"data\":" + dataJson + "}");
}

RequestSender FakeRequestSender::sender() {
  // Captures this, so the object must outlive the sender; a script replaced later still takes
  // effect.
  return [this](ApiHttpRequest request) -> async::Task<ApiHttpResponse> {
    state_->requests.push_back(request);
    Reply reply = script ? script(state_->requests.back()) : ok();
    // Hold outranks delay and error, and the reply's own response is then ignored.
    if (reply.hold) {
      state_->held.emplace_back();
      return state_->held.back().task();
    }
    if (reply.delay) return afterDelay(*reply.delay, std::move(reply));
    if (reply.error) return async::Task<ApiHttpResponse>::fromError(reply.error);
    return async::Task<ApiHttpResponse>::fromValue(std::move(reply.response));
  };
}

void FakeRequestSender::completeHeld(ApiHttpResponse response) {
  // Needs heldCount() above zero. The promise leaves the queue before it is fulfilled, so code
  // that this wakes sees the next one in front.
  async::Promise<ApiHttpResponse> p = std::move(state_->held.front());
  state_->held.pop_front();
  p.setValue(std::move(response));
}

void FakeRequestSender::failHeld(std::exception_ptr error) {
  async::Promise<ApiHttpResponse> p = std::move(state_->held.front());
  state_->held.pop_front();
  p.setError(std::move(error));
}

std::string FakeRequestSender::header(std::size_t index, std::string_view name) const {
  // An index past the last request throws std::out_of_range.
  for (const auto& [k, v] : state_->requests.at(index).headers) {
    if (text::AsciiToLower(k) == text::AsciiToLower(name)) return v;
  }
  return "";
}

}  // namespace korvix::business
