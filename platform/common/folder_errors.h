// Error texts of the folder backends, in the one form callers read: "<op> <path>: <reason>".
#pragma once

#include <string_view>

#include "support/error/error.h"

namespace korvix::platform {

Error FolderError(std::string_view op, std::string_view path, std::string_view reason,
                  ErrorKind kind);

// A name that is not one plain path component.
Error BadFileName(std::string_view op, std::string_view name);

}  // namespace korvix::platform
