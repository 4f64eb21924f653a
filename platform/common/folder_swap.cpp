#include "platform/common/folder_swap.h"

namespace korvix::platform {

Error SwapInFreshFolder(const std::string& path, const std::string& aside, const std::string& fresh,
                        const FolderSwapSteps& steps) {
  if (Error e = steps.rename_no_replace(path, aside, "move aside " + path); !e.ok()) {
    steps.remove_fresh(fresh);
    return e;
  }
  if (Error e = steps.rename_no_replace(fresh, path, "replace " + path); !e.ok()) {
    Error back = steps.rename_no_replace(aside, path, "move back " + aside);
    steps.remove_fresh(fresh);
    // When even that fails the folder stays at `aside`, and both failures are reported.
    return back.ok() ? e : Error::Join({e, back});
  }
  return {};
}

}  // namespace korvix::platform
