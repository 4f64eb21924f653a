/*
 * Reads the user's light or dark app preference, applies a dark title bar to a window, and
 * recognises the messages that announce a colour change. A caller can reread the preference after
 * such a message and set the title bar again.
 */
#include "korvix/platform/title_bar.h"

#include <windows.h>

#include <cwchar>

namespace korvix::platform {
namespace {

constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr UINT kDwmColorizationColorChanged = 0x0320;  // WM_DWMCOLORIZATIONCOLORCHANGED

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// dwmapi.dll from the system folder only, resolved once.
DwmSetWindowAttributeFn DwmSetAttribute() {
  // A missing library or export is remembered as null, which SetDarkTitleBar turns into false.
  static DwmSetWindowAttributeFn fn = [] {
    HMODULE dwm = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return dwm ? reinterpret_cast<DwmSetWindowAttributeFn>(
                     reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")))
               : nullptr;
  }();
  return fn;
}

}  // namespace

std::optional<uint32_t> ReadAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  LONG rc = RegGetValueW(HKEY_CURRENT_USER,
                         L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                         L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  // A missing value or one that is not a DWORD gives nullopt, so callers can tell "not set" from a
  // stored 0.
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return value;
}

bool SetDarkTitleBar(uintptr_t native_window, bool dark) {
  DwmSetWindowAttributeFn fn = DwmSetAttribute();
  if (!fn || !native_window) return false;
  BOOL value = dark ? TRUE : FALSE;
  // False also covers a system that rejects the attribute.
  return SUCCEEDED(
      fn(reinterpret_cast<HWND>(native_window), kDwmUseImmersiveDarkMode, &value, sizeof(value)));
}

bool IsColorModeChangeMessage(const void* native_message) {
  const MSG* msg = static_cast<const MSG*>(native_message);
  // The null check comes first because the message is read next.
  if (!msg) return false;
  if (msg->message == kDwmColorizationColorChanged) return true;
  // The colour mode itself arrives as a setting change named "ImmersiveColorSet".
  return msg->message == WM_SETTINGCHANGE && msg->lParam &&
         std::wcscmp(reinterpret_cast<const wchar_t*>(msg->lParam), L"ImmersiveColorSet") == 0;
}

}  // namespace korvix::platform
