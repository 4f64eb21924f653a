/*
 * Turns method calls into tasks completed on the loop. invoke() stores a promise under a new id
 * and sends the call with a ReplyToLoop, which posts the outcome to the loop, where settle() finds
 * the promise by id and completes it. The channel owns the Pending table and replies hold it
 * weakly, so a reply that comes after the channel is gone, or after close() emptied the table,
 * finds nothing to complete.
 */
#include "app/business/engine/loop_method_channel.h"

#include <map>
#include <optional>

#include "app/async/errors.h"
#include "toolkit/method_result.h"

namespace korvix::business {

using async::Promise;
using toolkit::EncodableValue;

struct LoopMethodChannel::Pending {
  uint64_t nextId = 1;
  bool closed = false;
  std::map<uint64_t, Promise<EncodableValue>> calls;
};

namespace {

using PendingPtr = std::weak_ptr<LoopMethodChannel::Pending>;

// Runs on the loop: completes the call `id` unless it is already gone.
void settle(const PendingPtr& weak, uint64_t id, std::exception_ptr error, EncodableValue value) {
  auto pending = weak.lock();
  if (!pending) return;
  auto it = pending->calls.find(id);
  if (it == pending->calls.end()) return;
  // Taken out of the table before completion, so code that completion may run sees the call as
  // finished and can change the table without upsetting this iterator.
  Promise<EncodableValue> p = std::move(it->second);
  pending->calls.erase(it);
  if (error) {
    p.setError(std::move(error));
  } else {
    p.setValue(std::move(value));
  }
}

// Receives the reply of one call on whatever thread the messenger answers and hands it to the
// loop. Holds nothing of the loop's own objects, so it may outlive the loop safely.
class ReplyToLoop final : public toolkit::MethodResult {
 public:
  ReplyToLoop(std::shared_ptr<async::RemotePoster> poster, PendingPtr pending, uint64_t id,
              std::string what)
      : poster_(std::move(poster)), pending_(std::move(pending)), id_(id), what_(std::move(what)) {}

  ~ReplyToLoop() override {
    // The other side let go of the call without answering (its engine shut down).
    if (!answered()) {
      deliver(std::make_exception_ptr(async::BrokenPromise("no reply to " + what_)),
              EncodableValue());
    }
  }

 protected:
  void SuccessInternal(const EncodableValue* value) override {
    deliver(nullptr, value ? *value : EncodableValue());
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue* details) override {
    // The details are copied, since the exception is read later on the loop, after the caller's
    // pointer may have expired.
    std::optional<EncodableValue> d;
    if (details) d = *details;
    deliver(std::make_exception_ptr(async::PlatformException(code, message, std::move(d))),
            EncodableValue());
  }
  void NotImplementedInternal() override {
    deliver(std::make_exception_ptr(
                async::MissingPluginException("No implementation found for method " + what_)),
            EncodableValue());
  }

 private:
  void deliver(std::exception_ptr error, EncodableValue value) {
    // Captures copies of the members rather than `this`, because this object may be destroyed
    // before the loop runs the lambda.
    poster_->post([pending = pending_, id = id_, error = std::move(error),
                   value = std::move(value)]() mutable {
      settle(pending, id, std::move(error), std::move(value));
    });
  }

  std::shared_ptr<async::RemotePoster> poster_;
  PendingPtr pending_;
  uint64_t id_;
  std::string what_;  // "<method> on channel <name>"
};

}  // namespace

LoopMethodChannel::LoopMethodChannel(toolkit::BinaryMessenger* messenger, std::string channel,
                                     async::Executor& executor)
    : name_(std::move(channel)),
      channel_(messenger, name_),
      poster_(executor.remote()),
      pending_(std::make_shared<Pending>()) {}

LoopMethodChannel::~LoopMethodChannel() = default;

size_t LoopMethodChannel::pendingCalls() const { return pending_->calls.size(); }

void LoopMethodChannel::close() {
  pending_->closed = true;
  // The table is emptied before any promise fails, and `closed` is already set, so code woken by a
  // failure sees no pending calls and its new calls are refused.
  std::map<uint64_t, Promise<EncodableValue>> calls = std::move(pending_->calls);
  pending_->calls.clear();
  for (auto& [id, p] : calls) {
    p.setError(std::make_exception_ptr(async::BrokenPromise("channel " + name_ + " closed")));
  }
}

async::Task<EncodableValue> LoopMethodChannel::invoke(std::string method,
                                                      EncodableValue arguments) {
  if (pending_->closed) {
    return async::Task<EncodableValue>::fromError(std::make_exception_ptr(
        async::BrokenPromise(method + " on channel " + name_ + ": channel closed")));
  }
  // Ids are not reused, so a late reply cannot complete a different call.
  const uint64_t id = pending_->nextId++;
  Promise<EncodableValue> p;
  async::Task<EncodableValue> t = p.task();
  // Stored before sending, so even an immediate reply finds its entry.
  pending_->calls.emplace(id, std::move(p));
  try {
    channel_.InvokeMethod(
        method, arguments,
        std::make_unique<ReplyToLoop>(poster_, pending_, id, method + " on channel " + name_));
  } catch (...) {
    // The call never left; nothing will answer it.
    pending_->calls.erase(id);
    // The caller gets the exception instead of a failed task. A ReplyToLoop destroyed unanswered
    // still posts its error, which settle() ignores because the id is gone.
    throw;
  }
  return t;
}

}  // namespace korvix::business
