#include "app/business/errors/errors.h"

#include <utility>

namespace korvix::business {

ApiException::ApiException(std::string code, std::string message, std::optional<int> status)
    : code_(std::move(code)),
      message_(std::move(message)),
      status_(status),
      text_("ApiException(" + code_ + ")") {}

NodeUrlException::NodeUrlException(std::string code)
    : code_(std::move(code)), text_("NodeUrlException(" + code_ + ")") {}

}  // namespace korvix::business
