#include "korvix/platform/invoking_user.h"

#include "korvix/platform/folder.h"

namespace korvix::platform {

// The helper and the host run as the same (elevated) user: nothing to hand over.
Error GiveToInvokingUser(const std::string&) { return Error(); }

std::optional<uint32_t> InvokingUserId() { return std::nullopt; }

std::optional<uint32_t> EffectiveUserId() { return std::nullopt; }

Error ClaimUserFolder(const std::string& path) { return SystemFolders().MakeFolders(path, 0700); }

}  // namespace korvix::platform
