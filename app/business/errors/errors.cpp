/*
 * Builds the exceptions' texts and classifies captured failures by rethrowing them and catching
 * ApiException by type. A null pointer or another exception type is neither unreachable nor
 * transient.
 */
#include "app/business/errors/errors.h"

#include <utility>

namespace korvix::business {

// text_ reads the member code_, since the parameter is already moved from; this relies on code_
// being declared before text_.
ApiException::ApiException(std::string code, std::string message, std::optional<int> status)
    : code_(std::move(code)),
      message_(std::move(message)),
      status_(status),
      text_("ApiException(" + code_ + ")") {}

NodeUrlException::NodeUrlException(std::string code)
    : code_(std::move(code)), text_("NodeUrlException(" + code_ + ")") {}

bool isServiceUnreachableCode(std::string_view code) {
  return code == "network" || code == "timeout";
}

bool isServiceUnreachable(std::exception_ptr failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return isServiceUnreachableCode(e.code());
  } catch (...) {
  }
  return false;
}

bool isTransientServiceFailure(std::exception_ptr failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    if (isServiceUnreachableCode(e.code())) return true;
    // Without a status the answer is false.
    return e.status() && (*e.status() == 429 || (*e.status() >= 500 && *e.status() <= 599));
  } catch (...) {
  }
  return false;
}

}  // namespace korvix::business
