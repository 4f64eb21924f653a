// The desktop user an elevated helper works for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/error/error.h"

namespace korvix::platform {

// Gives a file or folder that the elevated helper made for the desktop user to that user, so
// that the unprivileged plug-in can read and delete it. Linux: under pkexec, the owner becomes
// PKEXEC_UID (links are not followed); otherwise, and on Windows, nothing changes.
Error GiveToInvokingUser(const std::string& path);

// The number of that user. Linux: PKEXEC_UID when running as root through pkexec, otherwise the
// real user id; none when PKEXEC_UID is set but not a user id. Windows: none (the helper and the
// host run as the same elevated user, and sockets carry no user there).
std::optional<uint32_t> InvokingUserId();

// Makes `path` a folder of the user this process works for, so that no other user can plant
// files in it: created with mode 0700 when absent (missing parents with 0755), opened without
// following a link, kept only when this process's user owns it or, for an elevated helper under
// pkexec, the invoking user does, and then given to that user with mode 0700. A link, or a
// folder another user owns, is refused with kPermission and a text naming the owner.
// Windows: the folder is created; the per-user profile is no one else's to plant.
Error ClaimUserFolder(const std::string& path);

// This process's effective user. Linux: geteuid(). Windows: none.
std::optional<uint32_t> EffectiveUserId();

}  // namespace korvix::platform
