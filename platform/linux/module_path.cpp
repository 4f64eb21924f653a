#include "korvix/platform/module_path.h"

#include <dlfcn.h>

#include "korvix/platform/executable_path.h"

namespace korvix::platform {

Result<std::string> OwnModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OwnModulePath), &info) != 0 && info.dli_fname &&
      info.dli_fname[0] == '/') {
    return std::string(info.dli_fname);
  }
  // Linked into the program itself: the loader names it by its command line, not its path.
  return OwnExecutablePath(false);
}

}  // namespace korvix::platform
