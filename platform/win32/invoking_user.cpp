#include "korvix/platform/invoking_user.h"

namespace korvix::platform {

// The helper and the host run as the same (elevated) user: nothing to hand over.
Error GiveToInvokingUser(const std::string&) { return Error(); }

std::optional<uint32_t> InvokingUserId() { return std::nullopt; }

}  // namespace korvix::platform
