#include "korvix/platform/message_box.h"

#include <windows.h>

#include <string>

namespace korvix::platform {
namespace {

// The system's own conversion, which does not reject invalid sequences; an empty or
// unconvertible text gives the empty text.
std::wstring ToUtf16(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

MessageBoxResult ShowSystemMessageBox(uintptr_t owner, const std::string& title,
                                      const std::string& body, MessageBoxKind kind,
                                      MessageBoxButtons buttons) {
  UINT type = MB_TOPMOST;
  type |= kind == MessageBoxKind::kWarning ? MB_ICONWARNING : MB_ICONINFORMATION;
  type |= buttons == MessageBoxButtons::kOkCancel ? MB_OKCANCEL : MB_OK;
  std::wstring caption = ToUtf16(title);
  std::wstring text = ToUtf16(body);
  int r = MessageBoxW(reinterpret_cast<HWND>(owner), text.c_str(), caption.c_str(), type);
  if (r == 0) return MessageBoxResult::kOther;
  // A box with only OK reports OK however it was closed (Windows does; Wine may say Cancel).
  if (r == IDOK || buttons == MessageBoxButtons::kOk) return MessageBoxResult::kOk;
  if (r == IDCANCEL) return MessageBoxResult::kCancel;
  return MessageBoxResult::kOther;
}

}  // namespace korvix::platform
