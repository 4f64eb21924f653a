// A stand-in for the engine plug-in on the channel "korvix_engine" (or a native side on another
// channel), for tests of the layers above the channel. It speaks the real standard method codec,
// records every call and answers from a script: at once, after a delay in the loop's time, or when
// the test says so (so replies can arrive in any order). Loop thread only.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/encodable_value.h"

namespace korvix::business {

class FakeEngineChannel final : public toolkit::BinaryMessenger {
 public:
  struct Reply {
    enum class Kind { kSuccess, kError, kNotImplemented, kHold };
    Kind kind = Kind::kNotImplemented;
    toolkit::EncodableValue value;
    std::string code;
    std::string message;
    std::optional<toolkit::EncodableValue> details;
    async::Executor::Duration delay{};

    static Reply success(toolkit::EncodableValue value = {});
    static Reply error(std::string code, std::string message,
                       std::optional<toolkit::EncodableValue> details = std::nullopt);
    static Reply notImplemented();
    // Left unanswered until answer() or drop().
    static Reply hold();
    // The same reply, answered `d` after the call.
    Reply after(async::Executor::Duration d) const;
  };

  struct Call {
    std::string method;
    toolkit::EncodableValue arguments;
    bool answered = false;
  };

  // Serves `channel` only; a message on any other channel gets the empty reply.
  explicit FakeEngineChannel(async::Executor& executor, std::string channel = "korvix_engine")
      : executor_(executor), channel_(std::move(channel)) {}

  // Queues `reply` for the next call of `method`; scripted replies are used in order.
  void script(const std::string& method, Reply reply);
  // The reply for calls of `method` once its script is used up. Without one, a call gets the
  // not-implemented answer, as when no plug-in is registered.
  void setDefault(const std::string& method, Reply reply);

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  // The arguments of the last call of `method`; throws when there was none.
  const toolkit::EncodableValue& lastArguments(const std::string& method) const;
  // Indexes into calls() of the calls that wait for answer().
  std::vector<size_t> heldCalls() const;
  // Answers a held call now; false when that call is not held.
  bool answer(size_t callIndex, Reply reply);
  // Lets go of a held call without answering, as a plug-in that shuts down does.
  bool drop(size_t callIndex);

  void Send(const std::string& channel, const uint8_t* message, size_t size,
            toolkit::BinaryReply reply) const override;
  void SetMessageHandler(const std::string&, toolkit::BinaryMessageHandler) override {}

 private:
  void deliver(size_t index, const Reply& reply, toolkit::BinaryReply sink) const;

  async::Executor& executor_;
  std::string channel_;
  // Send() is const in the messenger interface, yet consumes the script and records calls.
  mutable std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, Reply> defaults_;
  mutable std::vector<Call> calls_;
  mutable std::map<size_t, toolkit::BinaryReply> held_;
};

}  // namespace korvix::business
