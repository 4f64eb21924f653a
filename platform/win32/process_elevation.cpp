/*
 * Tells how much privilege the current process holds by asking its own access token two things:
 * whether it is elevated, and which kind of token UAC gave it. Current opens the token, reads both
 * values, closes it and maps them to a level, and a failed call becomes a system error.
 * SystemProcessElevation hands out one shared object.
 */
#include "korvix/platform/process_elevation.h"

#include <windows.h>

#include "wide.h"

namespace korvix::platform {
namespace {

class Win32ProcessElevation final : public ProcessElevation {
 public:
  Result<ElevationLevel> Current() override {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD e = ::GetLastError();
      return Error::System("process token", static_cast<int>(e), win32::SystemMessage(e));
    }
    TOKEN_ELEVATION elevation{};
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    const bool ok =
        ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        ::GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
    // Read before CloseHandle, which may overwrite the thread's last error.
    DWORD e = ok ? 0 : ::GetLastError();
    ::CloseHandle(token);
    if (!ok) return Error::System("token elevation", static_cast<int>(e), win32::SystemMessage(e));
    // Elevation is looked at first, since an elevated token may also report the default type.
    if (elevation.TokenIsElevated) return ElevationLevel::kFull;
    if (type == TokenElevationTypeLimited) return ElevationLevel::kLimited;
    return ElevationLevel::kStandard;
  }
};

}  // namespace

ProcessElevation& SystemProcessElevation() {
  static Win32ProcessElevation* elevation = new Win32ProcessElevation();  // never destroyed
  return *elevation;
}

}  // namespace korvix::platform
