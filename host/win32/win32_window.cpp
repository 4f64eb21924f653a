/*
 * Connects a native window to a C++ object and keeps the two in step while either one ends. Open
 * passes the object to CreateWindowW, WindowProcedure stores it in the window's user data at
 * WM_NCCREATE, and later messages go from there to the virtual HandleMessage. Destruction may
 * start from Close or from the system; both ways meet in Close, which can therefore run more than
 * once for one window. The window class is shared through two process-wide variables and goes with
 * the last object.
 */
#include "host/win32/win32_window.h"

#include "host/title_bar.h"
#include "korvix/platform/title_bar.h"
#include "toolkit/win32_view_controller.h"

namespace korvix::host {
namespace {

// Living window objects and whether the class is registered, for the whole process; the host's
// windows live on its one thread.
int g_active_windows = 0;
bool g_class_registered = false;

// A class that already exists under this name counts as registered, so a window can still be
// created from it.
void RegisterWindowClass(WNDPROC procedure) {
  if (g_class_registered) return;
  WNDCLASSW wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kAppIconResource));
  wc.lpszClassName = kWindowClassName;
  if (RegisterClassW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
    g_class_registered = true;
}

void UnregisterWindowClass() {
  if (!g_class_registered) return;
  // Fails while the last window is still being destroyed; Close tries again once it is gone.
  if (UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) g_class_registered = false;
}

// Lets the system scale the caption and borders with the monitor's DPI, where it can.
void ScaleNonClientArea(HWND window) {
  // Looked up at run time, so the program also starts where User32 has no such function; the
  // window then simply goes without it.
  HMODULE user32 = LoadLibraryExW(L"User32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!user32) return;
  using Fn = BOOL(WINAPI*)(HWND);
  auto fn = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (fn) fn(window);
  FreeLibrary(user32);
}

void ApplyAppTheme(HWND window) { ApplySystemDarkMode(reinterpret_cast<uintptr_t>(window)); }

}  // namespace

// Width and height are scaled on their own and added to the already truncated origin. At 144 DPI
// an origin of 10 and a width of 480 give left 15 and right 15 + 720 = 735.
RECT ScaledWindowRect(const Win32Window::Point& origin, const Win32Window::Size& size, UINT dpi) {
  const double scale = static_cast<double>(dpi) / 96.0;
  auto scaled = [scale](unsigned int v) { return static_cast<LONG>(v * scale); };
  RECT r;
  r.left = scaled(origin.x);
  r.top = scaled(origin.y);
  r.right = r.left + scaled(size.width);
  r.bottom = r.top + scaled(size.height);
  return r;
}

Win32Window::Win32Window() : themer_(&ApplyAppTheme) { ++g_active_windows; }

Win32Window::~Win32Window() {
  // Counted down before Close, which unregisters the class only when it sees zero.
  --g_active_windows;
  // Virtual calls made from here reach only this class's versions, so a derived class has to
  // release its own things in its own destructor.
  Close();
}

bool Win32Window::Open(const std::wstring& title, const Point& origin, const Size& size) {
  // Opening again replaces the earlier window. The class survives this, since the object itself is
  // still counted.
  Close();
  RegisterWindowClass(&WindowProcedure);
  const POINT at{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  const RECT r = ScaledWindowRect(origin, size, toolkit::MonitorDpiAt(at));
  HWND window = CreateWindowW(kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
  if (!window) return false;
  if (themer_) themer_(window);
  return OnWindowCreated();
}

void Win32Window::Close() {
  // Runs on every Close, even when no window was ever made, so an override must bear repeated
  // calls.
  OnWindowDestroyed();
  if (window_handle_) {
    HWND window = window_handle_;
    // Cleared first because DestroyWindow sends WM_DESTROY before it returns, and the handler
    // calls Close again; the inner call then finds no window to destroy.
    window_handle_ = nullptr;
    DestroyWindow(window);
  }
  child_content_ = nullptr;
  if (g_active_windows == 0) UnregisterWindowClass();
}

RECT Win32Window::ClientRect() const {
  RECT r{};
  if (window_handle_) GetClientRect(window_handle_, &r);
  return r;
}

void Win32Window::AttachChildView(HWND content) {
  child_content_ = content;
  // A child style first, then the new parent, as the system wants for a former pop-up.
  LONG_PTR style = GetWindowLongPtrW(content, GWL_STYLE);
  // The child is marked visible at once but does not appear until the hidden parent is shown.
  style = (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_CHILD | WS_VISIBLE;
  SetWindowLongPtrW(content, GWL_STYLE, style);
  SetParent(content, window_handle_);
  const RECT frame = ClientRect();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(child_content_);
}

void Win32Window::ShowNormal() {
  if (window_handle_) ShowWindow(window_handle_, SW_SHOWNORMAL);
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    ScaleNonClientArea(window);
    // Set here rather than after CreateWindowW returns, so that messages sent during creation
    // already find the handle.
    self->window_handle_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Null for messages that come before WM_NCCREATE; those get the default handling.
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The last message still reaches the object through `self`, but nothing after it can.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (self) return self->HandleMessage(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      // The system is already destroying this window, so Close must not call DestroyWindow for it.
      window_handle_ = nullptr;
      Close();
      if (exit_on_destroy_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      auto* suggested = reinterpret_cast<RECT*>(lparam);
      // Takes the rectangle the system proposes for the new DPI. The change of size brings a
      // WM_SIZE, which fits the child view.
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (child_content_) {
        const RECT frame = ClientRect();
        MoveWindow(child_content_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      if (child_content_) SetFocus(child_content_);
      return 0;
    default:
      break;
  }
  // The colour mode (a setting change named "ImmersiveColorSet") or the desktop window manager's
  // colorisation changed: the title bar follows the app theme again.
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wparam;
  msg.lParam = lparam;
  if (platform::IsColorModeChangeMessage(&msg)) {
    if (themer_) themer_(window);
    // A setting change is a broadcast with other uses too, so it also gets the default handling;
    // the other colour messages end here.
    if (message != WM_SETTINGCHANGE) return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace korvix::host
