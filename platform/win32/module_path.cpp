/*
 * Finds the file of the module that contains this function, which is the DLL's path when the code
 * is linked into a DLL and the program's otherwise.
 */
#include "korvix/platform/module_path.h"

#include <windows.h>

#include <string>

#include "wide.h"

namespace korvix::platform {

Result<std::string> OwnModulePath() {
  HMODULE module = nullptr;
  // The reference count stays unchanged, so the handle must not be freed.
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&OwnModulePath)), &module)) {
    DWORD e = ::GetLastError();
    return Error::System("own module path", static_cast<int>(e), win32::SystemMessage(e));
  }
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
  // A truncated path returns the full buffer size, so n == 32768 is a failure too and gets an
  // explicit error code.
  if (n == 0 || n >= buf.size()) {
    DWORD e = n == 0 ? ::GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    return Error::System("own module path", static_cast<int>(e), win32::SystemMessage(e));
  }
  buf.resize(n);
  return win32::Narrow(buf);
}

}  // namespace korvix::platform
