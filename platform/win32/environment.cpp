#include "korvix/platform/environment.h"

#include <windows.h>

#include "wide.h"

namespace korvix::platform {

std::string EnvironmentValue(const std::string& name) {
  const std::wstring wide_name = win32::Widen(name);
  std::wstring value(64, L'\0');
  while (true) {
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                              static_cast<DWORD>(value.size()));
    if (n == 0) return std::string();  // unset, or set to nothing
    if (n < value.size()) {
      value.resize(n);
      return win32::Narrow(value);
    }
    value.resize(n);  // n counts the terminating null when the buffer was too small
  }
}

}  // namespace korvix::platform
