// Error values with Go-style wrapping: an error's text is its context, ": " and its cause's text,
// and the cause stays reachable for classification (a sentinel, a file that is absent, a system
// error code). An empty Error is "no error"; ok() is the one test for it, so that a check reads the
// same way as Result's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvix {

// What kind of failure an error is, for callers that branch on it.
enum class ErrorKind {
  kNone,
  kNotFound,    // the file or object is absent
  kExists,      // exclusive creation found an existing file
  kPermission,  // access denied
  kIsLink,      // a symbolic link or reparse point where none is allowed
  kTimeout,
  kInterrupted,
  kInvalidArgument,
  kClosed,     // the object was closed on purpose
  kExhausted,  // out of descriptors, buffers or memory: may pass
  kOther,
};

class Error {
 public:
  Error() = default;

  // A new error with this text.
  static Error New(std::string message, ErrorKind kind = ErrorKind::kNone);
  // A sentinel: compare with Is(). Same as New; named for intent.
  static Error Sentinel(std::string message) { return New(std::move(message)); }
  // "context: cause". A wrap of no error is no error.
  static Error Wrap(std::string_view context, const Error& cause);
  // Wrap with a text that replaces the cause's in the message but keeps the cause (Go's
  // fmt.Errorf("%s", ...) with %w elsewhere): message is taken as given.
  static Error WithCause(std::string message, const Error& cause);
  // All non-empty errors, one message a line (Go's errors.Join). None gives no error.
  static Error Join(const std::vector<Error>& errors);
  // A failure of a system call: message "context: <system text>", kind from the code.
  static Error System(std::string_view context, int code, std::string system_text,
                      ErrorKind kind = ErrorKind::kOther);

  bool ok() const { return node_ == nullptr; }

  // The whole text ("" for no error).
  const std::string& message() const;
  // The wrapped error (no error when there is none).
  Error cause() const;
  // True when this error or any error it wraps or joins is `target` (the same value).
  bool Is(const Error& target) const;
  // The first kind other than kNone along the chain.
  ErrorKind kind() const;
  // The first system error code along the chain (0 when none).
  int system_code() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    ErrorKind kind = ErrorKind::kNone;
    int system_code = 0;
    std::shared_ptr<const Node> cause;
    std::vector<std::shared_ptr<const Node>> joined;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// The kind of a POSIX errno value, for the backends that turn one into an Error: a missing file,
// device or process is kNotFound, an existing or non-empty target kExists, a refusal kPermission,
// a link kIsLink, a name of the wrong type kInvalidArgument, a lack of descriptors, memory or
// space kExhausted; kOther for the rest. Backends add what only their calls mean.
ErrorKind ErrnoKind(int code);

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // No error when ok().
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace korvix
