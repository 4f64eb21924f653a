// A named channel that speaks the standard method codec over a BinaryMessenger.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/binary_messenger.h"
#include "toolkit/method_result.h"
#include "toolkit/standard_codec.h"

namespace korvix::toolkit {

using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, std::string name)
      : messenger_(messenger), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Sets the handler of incoming calls; an empty handler removes it. The handler stays with the
  // messenger when this channel object goes away.
  void SetMethodCallHandler(MethodCallHandler handler) const;

  // Calls a method on the other side; `result` (may be null) receives the decoded reply.
  void InvokeMethod(const std::string& method, const EncodableValue& arguments,
                    std::unique_ptr<MethodResult> result) const;

 private:
  BinaryMessenger* messenger_;
  std::string name_;
};

// Turns one encoded reply envelope into the matching call on `result`; false when the bytes
// are not a valid envelope (the result is then answered with the error "decode_failed"). Byte
// lists in the value refer to `reply`'s bytes.
bool DeliverEnvelope(std::vector<uint8_t> reply, MethodResult& result);

}  // namespace korvix::toolkit
