/*
 * Connects method calls to raw messages in both directions. An incoming message is decoded and
 * given to the handler with an EnvelopeResult, whose answer is encoded into the messenger's reply.
 * An outgoing call is encoded and sent, and its reply goes through DeliverEnvelope to the caller's
 * result.
 */
#include "toolkit/method_channel.h"

namespace korvix::toolkit {
namespace {

// The result handed to a call handler: encodes the answer and sends it back as the reply.
// Destroyed without an answer, it sends nothing: that call stays unanswered.
class EnvelopeResult : public MethodResult {
 public:
  explicit EnvelopeResult(BinaryReply reply) : reply_(std::move(reply)) {}

 protected:
  void SuccessInternal(const EncodableValue* value) override {
    Send(StandardMethodCodec::EncodeSuccessEnvelope(value));
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue* details) override {
    Send(StandardMethodCodec::EncodeErrorEnvelope(code, message, details));
  }
  // This answer has no envelope: the reply is empty, the same as for a call that cannot be
  // decoded.
  void NotImplementedInternal() override { Send({}); }

 private:
  void Send(std::vector<uint8_t> bytes) {
    // The callback is moved out and the member cleared before the call, so a reply goes out at
    // most once and the running callback does not depend on this object.
    BinaryReply reply = std::move(reply_);
    reply_ = nullptr;
    if (reply) reply(std::move(bytes));
  }
  BinaryReply reply_;
};

}  // namespace

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_->SetMessageHandler(name_, nullptr);
    return;
  }
  // std::function copies its target, so the copies share one handler and any state it keeps.
  auto shared = std::make_shared<MethodCallHandler>(std::move(handler));
  messenger_->SetMessageHandler(
      name_, [shared](const uint8_t* message, size_t size, BinaryReply reply) {
        auto call = StandardMethodCodec::DecodeMethodCall(message, size);
        if (!call.ok()) {
          // Nothing here can answer a call it cannot read.
          if (reply) reply({});
          return;
        }
        (*shared)(*call.value, std::make_unique<EnvelopeResult>(std::move(reply)));
      });
}

bool DeliverEnvelope(std::vector<uint8_t> reply, MethodResult& result) {
  auto decoded = StandardMethodCodec::DecodeEnvelope(std::move(reply));
  if (!decoded.ok()) {
    result.Error("decode_failed", decoded.error);
    return false;
  }
  const MethodReply& r = *decoded.value;
  switch (r.kind) {
    case MethodReply::Kind::kSuccess:
      result.Success(r.value);
      break;
    case MethodReply::Kind::kError:
      // Null details become the overload without details, so the result sees a null pointer
      // instead of a pointer to a null value. Success above passes a pointer even for null.
      if (r.value.IsNull()) {
        result.Error(r.code, r.message);
      } else {
        result.Error(r.code, r.message, r.value);
      }
      break;
    case MethodReply::Kind::kNotImplemented:
      result.NotImplemented();
      break;
  }
  return true;
}

void MethodChannel::InvokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::unique_ptr<MethodResult> result) const {
  auto bytes = StandardMethodCodec::EncodeMethodCall(MethodCall{method, arguments});
  // The reply callback must be copyable, which a captured unique_ptr would prevent.
  std::shared_ptr<MethodResult> shared(std::move(result));
  // The encoded bytes are a local, so the pointer given to Send is valid only until this function
  // returns.
  messenger_->Send(name_, bytes.data(), bytes.size(), [shared](std::vector<uint8_t> reply) {
    // Without a result the reply is dropped undecoded.
    if (shared) DeliverEnvelope(std::move(reply), *shared);
  });
}

}  // namespace korvix::toolkit
