// The app's typed errors. Everything the app throws through its coroutines derives from
// AppError, so a caller that only needs "did it fail" catches that one type; callers that branch
// on the kind catch the specific class.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "toolkit/encodable_value.h"

namespace korvix::async {

class AppError : public std::exception {
 public:
  explicit AppError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // The text form shown in diagnostics: the class name and the message.
  virtual std::string toString() const = 0;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// An operation was asked of an object in a state that does not allow it, or an expected value
// was missing ("Proxy backup path missing", "windows_post_stop_settle_cancelled").
class StateError : public AppError {
 public:
  using AppError::AppError;
  std::string toString() const override { return "StateError: " + message(); }
};

// A value of the wrong kind arrived (a reply field that is not a text, a reply that is not a map).
class TypeError : public AppError {
 public:
  using AppError::AppError;
  std::string toString() const override { return "TypeError: " + message(); }
};

// An argument outside what the callee accepts (an unknown enumeration name).
class ArgumentError : public AppError {
 public:
  using AppError::AppError;
  std::string toString() const override { return "ArgumentError: " + message(); }
};

// Data that does not follow its format (a corrupt compressed body, bad Base64).
class FormatException : public AppError {
 public:
  using AppError::AppError;
  std::string toString() const override { return "FormatException: " + message(); }
};

// A wait ran out of time; the awaited work itself may still be running.
class TimeoutError : public AppError {
 public:
  explicit TimeoutError(std::string message = "timed out") : AppError(std::move(message)) {}
  std::string toString() const override { return "TimeoutError: " + message(); }
};

// The work was abandoned before it produced a result (its loop shut down).
class CancelledError : public AppError {
 public:
  explicit CancelledError(std::string message = "cancelled") : AppError(std::move(message)) {}
  std::string toString() const override { return "CancelledError: " + message(); }
};

// The completer of a task went away without completing it.
class BrokenPromise : public AppError {
 public:
  explicit BrokenPromise(std::string message = "promise dropped without a result")
      : AppError(std::move(message)) {}
  std::string toString() const override { return "BrokenPromise: " + message(); }
};

// An error answer of native code on a method channel: its code, message and optional details,
// unchanged.
class PlatformException : public AppError {
 public:
  PlatformException(std::string code, std::string message,
                    std::optional<toolkit::EncodableValue> details = std::nullopt)
      : AppError(std::move(message)), code_(std::move(code)), details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const std::optional<toolkit::EncodableValue>& details() const { return details_; }
  std::string toString() const override {
    return "PlatformException(" + code_ + ", " + message() + ")";
  }

 private:
  std::string code_;
  std::optional<toolkit::EncodableValue> details_;
};

// Nothing on the native side handles the method (no plug-in registered for the channel, or the
// plug-in does not know the method). Distinct from PlatformException: callers treat "no engine"
// differently from "the engine said no".
class MissingPluginException : public AppError {
 public:
  using AppError::AppError;
  std::string toString() const override { return "MissingPluginException(" + message() + ")"; }
};

}  // namespace korvix::async
