/*
 * Finds the path of the running program, either as Windows reports it or, with `resolve_links`, as
 * the final path after links are followed. For the latter the file is opened and the system is
 * asked for the name behind the handle.
 */
#include <windows.h>

#include <string>

#include "korvix/platform/executable_path.h"
#include "wide.h"

namespace korvix::platform {

Result<std::string> OwnExecutablePath(bool resolve_links) {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // A path that does not fit is cut and the buffer size returned, so that result is reported as an
  // error of its own.
  if (n == 0 || n >= buf.size()) {
    DWORD e = n == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return Error::System("own executable path", static_cast<int>(e), win32::SystemMessage(e));
  }
  buf.resize(n);
  if (!resolve_links) return win32::Narrow(buf);
  // Access 0 is enough to ask for the name and, with full sharing, does not get in the way of
  // other users of the file.
  HANDLE h = ::CreateFileW(buf.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = ::GetLastError();
    return Error::System("own executable path", static_cast<int>(e), win32::SystemMessage(e));
  }
  std::wstring final_path(32768, L'\0');
  DWORD m = ::GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // Taken before CloseHandle, which may overwrite it.
  DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (m == 0 || m >= final_path.size()) {
    return Error::System("own executable path", static_cast<int>(err), win32::SystemMessage(err));
  }
  final_path.resize(m);
  // Drop the verbatim prefix that the call adds: "\\?\C:\..." and "\\?\UNC\server\...".
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    // The longer prefix is tested first because it also begins with the shorter one.
    // `\\?\UNC\srv\x` loses 8 characters and becomes `\\srv\x`.
    final_path = L"\\\\" + final_path.substr(8);
  } else if (final_path.rfind(L"\\\\?\\", 0) == 0) {
    final_path = final_path.substr(4);
  }
  return win32::Narrow(final_path);
}

}  // namespace korvix::platform
