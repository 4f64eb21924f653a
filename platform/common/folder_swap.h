// The order in which a fresh folder takes the place of an existing one, shared by every
// Folders backend (in ReplaceSecure) so that its failure handling is written (and tested) once.
#pragma once

#include <functional>
#include <string>

#include "support/error/error.h"

namespace korvix::platform {

struct FolderSwapSteps {
  // Renames a folder; fails, changing nothing, when `to` exists. `context` leads the error text.
  std::function<Error(const std::string& from, const std::string& to, const std::string& context)>
      rename_no_replace;
  // Removes the fresh folder again (it is still empty); failures are ignored.
  std::function<void(const std::string& fresh)> remove_fresh;
};

// With `fresh` already made and checked: moves `path` to `aside`, then `fresh` to `path`. When
// the second rename fails, the old folder is moved back, so that `path` is never left without
// its folder; the fresh one is removed on every failure.
Error SwapInFreshFolder(const std::string& path, const std::string& aside, const std::string& fresh,
                        const FolderSwapSteps& steps);

}  // namespace korvix::platform
