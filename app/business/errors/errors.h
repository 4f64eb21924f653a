// The app's typed failures of the service API, of the node URL envelope and of service data
// that does not have the required shape.
//
// Their texts (what(), toString()) name only the kind and the code: a server message may be
// shown to the user through message(), but no share link, node URL, token or key ever reaches
// an error text.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvix::business {

// Every API and session failure: a short lower-case code ("stale_session", "http_502",
// "api_500"), a message and, for HTTP-level failures and rate limits, the HTTP status.
class ApiException : public std::exception {
 public:
  ApiException(std::string code, std::string message, std::optional<int> status = std::nullopt);

  const std::string& code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const std::optional<int>& status() const noexcept { return status_; }

  // "ApiException(" + code + ")".
  std::string toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string code_;
  std::string message_;
  std::optional<int> status_;
  std::string text_;
};

// A node URL envelope or share link that cannot be used. The code is one of the constants
// below; nothing of the envelope or the link is kept.
class NodeUrlException : public std::exception {
 public:
  explicit NodeUrlException(std::string code);

  const std::string& code() const noexcept { return code_; }
  // "NodeUrlException(" + code + ")".
  std::string toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  // Envelope.
  static constexpr const char* kEmptyEnvelope = "empty_envelope";
  static constexpr const char* kEnvelopeTooLarge = "envelope_too_large";
  static constexpr const char* kBadB64 = "bad_b64";
  static constexpr const char* kBadEnvelopeJson = "bad_envelope_json";
  static constexpr const char* kBadEnvelopeFields = "bad_envelope_fields";
  static constexpr const char* kDecryptFailed = "decrypt_failed";
  static constexpr const char* kBadPlainJson = "bad_plain_json";
  static constexpr const char* kMissingShare = "missing_share";
  // Share link.
  static constexpr const char* kEmpty = "empty";
  static constexpr const char* kTooLong = "too_long";
  static constexpr const char* kBadUri = "bad_uri";
  static constexpr const char* kBadScheme = "bad_scheme";
  static constexpr const char* kBadHost = "bad_host";
  static constexpr const char* kBadPort = "bad_port";
  static constexpr const char* kBadUuid = "bad_uuid";
  static constexpr const char* kDupQuery = "dup_query";

 private:
  std::string code_;
  std::string text_;
};

// Service or stored data whose shape a model requires is missing or of the wrong type
// ("user_info missing"). Repositories turn it into their "bad_data" ApiException.
class FormatException : public std::exception {
 public:
  explicit FormatException(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The API client's codes of a request that got no answer from the service: nothing connected,
// the connection was reset, TLS failed ("network"), or no answer came within the request's
// time-out ("timeout").
bool isServiceUnreachableCode(std::string_view code);
// An ApiException with one of those codes.
bool isServiceUnreachable(std::exception_ptr failure);
// Worth asking again later: the service could not be reached, was busy (429) or failed (5xx).
bool isTransientServiceFailure(std::exception_ptr failure);

}  // namespace korvix::business
