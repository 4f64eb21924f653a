// The answer to one method call: success, error or not implemented, given once.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "toolkit/encodable_value.h"

namespace korvix::toolkit {

// The public methods claim the answer and then call the matching protected hook, so a subclass
// sees at most one hook call and needs no guard of its own. The hook runs on the thread that
// answered.
class MethodResult {
 public:
  virtual ~MethodResult() = default;
  MethodResult() = default;
  // A copy would carry its own flag and could answer the same call a second time.
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  // Only the first answer counts; later ones are ignored, from any thread.
  void Success(const EncodableValue& value) {
    // The hook gets the address of the caller's object, so an implementation that needs the value
    // after returning has to copy it.
    if (Claim()) SuccessInternal(&value);
  }
  void Success() {
    // A null pointer means success without a value, which differs from a pointer to a value that
    // is null.
    if (Claim()) SuccessInternal(nullptr);
  }
  void Error(const std::string& code, const std::string& message, const EncodableValue& details) {
    if (Claim()) ErrorInternal(code, message, &details);
  }
  void Error(const std::string& code, const std::string& message = std::string()) {
    if (Claim()) ErrorInternal(code, message, nullptr);
  }
  void NotImplemented() {
    if (Claim()) NotImplementedInternal();
  }

  // Turns true when the answer is claimed, which can be before the hook has finished.
  bool answered() const { return answered_.load(std::memory_order_acquire); }

 protected:
  virtual void SuccessInternal(const EncodableValue* value) = 0;
  virtual void ErrorInternal(const std::string& code, const std::string& message,
                             const EncodableValue* details) = 0;
  virtual void NotImplementedInternal() = 0;

 private:
  // exchange returns the old flag: the first caller gets false and wins, and later or racing
  // callers get true and are turned away.
  bool Claim() { return !answered_.exchange(true, std::memory_order_acq_rel); }
  std::atomic<bool> answered_{false};
};

// A result that hands its answer to callbacks (tests and simple callers).
class MethodResultFunctions : public MethodResult {
 public:
  using OnSuccess = std::function<void(const EncodableValue* value)>;
  using OnError = std::function<void(const std::string& code, const std::string& message,
                                     const EncodableValue* details)>;
  using OnNotImplemented = std::function<void()>;

  // Any of the three callbacks may be empty. That kind of answer is then swallowed, but it still
  // uses up the single claim.
  MethodResultFunctions(OnSuccess on_success, OnError on_error, OnNotImplemented on_not_impl)
      : on_success_(std::move(on_success)),
        on_error_(std::move(on_error)),
        on_not_impl_(std::move(on_not_impl)) {}

 protected:
  void SuccessInternal(const EncodableValue* value) override {
    if (on_success_) on_success_(value);
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue* details) override {
    if (on_error_) on_error_(code, message, details);
  }
  void NotImplementedInternal() override {
    if (on_not_impl_) on_not_impl_();
  }

 private:
  OnSuccess on_success_;
  OnError on_error_;
  OnNotImplemented on_not_impl_;
};

}  // namespace korvix::toolkit
