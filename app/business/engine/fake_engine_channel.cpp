/*
 * Plays the far side of a message channel for tests. Send() decodes a call, records it and picks
 * the reply: the next scripted one, else the method's default, else not-implemented. A held reply
 * parks the callback in held_ until answer() or drop() takes it; other replies go to deliver(),
 * which encodes them and calls back at once or through the executor. The call's index in calls_
 * ties its record, its parked callback and its delayed reply together.
 */
#include "app/business/engine/fake_engine_channel.h"

#include <stdexcept>

#include "toolkit/standard_codec.h"

namespace korvix::business {

using toolkit::EncodableValue;
using toolkit::StandardMethodCodec;

FakeEngineChannel::Reply FakeEngineChannel::Reply::success(EncodableValue value) {
  Reply r;
  r.kind = Kind::kSuccess;
  r.value = std::move(value);
  return r;
}

FakeEngineChannel::Reply FakeEngineChannel::Reply::error(std::string code, std::string message,
                                                         std::optional<EncodableValue> details) {
  Reply r;
  r.kind = Kind::kError;
  r.code = std::move(code);
  r.message = std::move(message);
  r.details = std::move(details);
  return r;
}

FakeEngineChannel::Reply FakeEngineChannel::Reply::notImplemented() { return Reply{}; }

FakeEngineChannel::Reply FakeEngineChannel::Reply::hold() {
  Reply r;
  r.kind = Kind::kHold;
  return r;
}

FakeEngineChannel::Reply FakeEngineChannel::Reply::after(async::Executor::Duration d) const {
  Reply r = *this;
  r.delay = d;
  return r;
}

void FakeEngineChannel::script(const std::string& method, Reply reply) {
  scripts_[method].push_back(std::move(reply));
}

void FakeEngineChannel::setDefault(const std::string& method, Reply reply) {
  defaults_[method] = std::move(reply);
}

std::vector<std::string> FakeEngineChannel::methods() const {
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.method);
  return out;
}

const EncodableValue& FakeEngineChannel::lastArguments(const std::string& method) const {
  // Searches from the newest call back. The returned reference points into calls_, so it is good
  // only until Send() records another call.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if (it->method == method) return it->arguments;
  }
  throw std::logic_error("no call of " + method);
}

std::vector<size_t> FakeEngineChannel::heldCalls() const {
  std::vector<size_t> out;
  for (const auto& [index, sink] : held_) out.push_back(index);
  return out;
}

bool FakeEngineChannel::answer(size_t callIndex, Reply reply) {
  auto it = held_.find(callIndex);
  // A hold is refused as an answer, since deliver() would turn it into the empty reply; the call
  // stays held.
  if (it == held_.end() || reply.kind == Reply::Kind::kHold) return false;
  toolkit::BinaryReply sink = std::move(it->second);
  // Erased before delivery, so code run by the callback already sees this call as no longer held.
  held_.erase(it);
  deliver(callIndex, reply, std::move(sink));
  return true;
}

bool FakeEngineChannel::drop(size_t callIndex) {
  auto it = held_.find(callIndex);
  if (it == held_.end()) return false;
  toolkit::BinaryReply sink = std::move(it->second);
  held_.erase(it);
  return true;  // `sink` goes unanswered here
}

void FakeEngineChannel::deliver(size_t index, const Reply& reply, toolkit::BinaryReply sink) const {
  std::vector<uint8_t> bytes;
  switch (reply.kind) {
    case Reply::Kind::kSuccess:
      bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply.value);
      break;
    case Reply::Kind::kError:
      bytes = StandardMethodCodec::EncodeErrorEnvelope(reply.code, reply.message,
                                                       reply.details ? &*reply.details : nullptr);
      break;
    case Reply::Kind::kNotImplemented:
    case Reply::Kind::kHold:
      break;  // the empty reply
  }
  // The callback captures `this`, so the channel must still exist when a delayed reply fires.
  auto send = [this, index, bytes = std::move(bytes), sink = std::move(sink)]() {
    // Looked up by index because calls_ may have reallocated while the reply was delayed.
    calls_[index].answered = true;
    if (sink) sink(bytes);
  };
  // With no delay the callback runs inside Send() or answer(), before they return.
  if (reply.delay > async::Executor::Duration::zero()) {
    executor_.postAfter(reply.delay, std::move(send));
  } else {
    send();
  }
}

void FakeEngineChannel::Send(const std::string& channel, const uint8_t* message, size_t size,
                             toolkit::BinaryReply reply) const {
  if (channel != channel_) {
    if (reply) reply({});
    return;
  }
  auto call = StandardMethodCodec::DecodeMethodCall(message, size);
  if (!call.ok()) throw std::logic_error("undecodable method call: " + call.error);
  // Taken before the push, so it is the new record's own position: 0 for the first call.
  const size_t index = calls_.size();
  calls_.push_back(Call{call.value->method, call.value->arguments, false});

  Reply next;
  auto& queue = scripts_[call.value->method];
  if (!queue.empty()) {
    next = std::move(queue.front());
    queue.pop_front();
  } else if (auto d = defaults_.find(call.value->method); d != defaults_.end()) {
    // Copied, not moved, so the default serves later calls too. With two scripted replies, the
    // third call is the first to get it.
    next = d->second;
  }
  if (next.kind == Reply::Kind::kHold) {
    // A delay set on a held reply has no effect; one on the reply given to answer() counts from
    // answer().
    held_.emplace(index, std::move(reply));
    return;
  }
  deliver(index, next, std::move(reply));
}

}  // namespace korvix::business
