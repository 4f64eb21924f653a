/*
 * Joins operation, path and reason into one message. BadFileName puts the name in the path's
 * place, as in "create a/b: invalid file name".
 */
#include "platform/common/folder_errors.h"

#include <string>

namespace korvix::platform {

Error FolderError(std::string_view op, std::string_view path, std::string_view reason,
                  ErrorKind kind) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += reason;
  return Error::New(std::move(msg), kind);
}

Error BadFileName(std::string_view op, std::string_view name) {
  return FolderError(op, name, "invalid file name", ErrorKind::kInvalidArgument);
}

}  // namespace korvix::platform
