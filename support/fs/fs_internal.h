// Error helpers shared by the fs backends; not part of the package's interface.
#pragma once

#include <string_view>

#include "support/error/error.h"

namespace korvix::fs::internal {

// "<op> <path>: <reason>".
Error PlainError(std::string_view op, std::string_view path, std::string_view reason,
                 ErrorKind kind);

// A name that is not a single path element.
Error BadName(std::string_view op, std::string_view name);

}  // namespace korvix::fs::internal
