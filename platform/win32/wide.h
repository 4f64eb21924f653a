// UTF-8 <-> UTF-16 at Win32 calls, and system error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "support/text/text.h"

namespace korvix::platform::win32 {

inline std::string Narrow(std::wstring_view s) { return text::WideToUtf8(s); }
inline std::wstring Widen(std::string_view s) { return text::Utf8ToWide(s); }

// The system's text for a Win32 error code, without the trailing line break.
inline std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) ::LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  if (w.empty()) return "system error " + std::to_string(code);
  return Narrow(w);
}

}  // namespace korvix::platform::win32
