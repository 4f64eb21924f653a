// The desktop user an elevated helper works for.
#pragma once

#include <string>

#include "support/error/error.h"

namespace korvix::platform {

// Gives a file or folder that the elevated helper made for the desktop user to that user, so
// that the unprivileged plug-in can read and delete it. Linux: under pkexec, the owner becomes
// PKEXEC_UID (links are not followed); otherwise, and on Windows, nothing changes.
Error GiveToInvokingUser(const std::string& path);

}  // namespace korvix::platform
