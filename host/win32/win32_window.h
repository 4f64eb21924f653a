// A DPI-aware Win32 top-level window with one child view: the frame of the host program.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace korvix::host {

inline constexpr wchar_t kWindowClassName[] = L"DESKTOP_HOST_WINDOW";
inline constexpr int kAppIconResource = 101;

class Win32Window {
 public:
  struct Point {
    unsigned int x;
    unsigned int y;
  };
  struct Size {
    unsigned int width;
    unsigned int height;
  };

  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window, hidden, at `origin` with `size` (logical units, scaled by the DPI of the
  // monitor nearest to the origin). False when it could not be created or set up.
  bool Open(const std::wstring& title, const Point& origin, const Size& size);
  // Runs OnWindowDestroyed, destroys the window, and unregisters the window class once no window
  // object is left.
  void Close();

  // When set, destroying the window ends the thread's message loop (exit code 0).
  void SetExitOnDestroy(bool exit_on_destroy) { exit_on_destroy_ = exit_on_destroy; }

  HWND Handle() const { return window_handle_; }
  RECT ClientRect() const;
  // Makes `content` the window's child, filling the client area, with the keyboard focus.
  void AttachChildView(HWND content);
  void ShowNormal();

  // What follows the user's light or dark app theme on the title bar; ApplySystemDarkMode unless
  // a test replaces it before Open.
  void SetTitleBarThemer(std::function<void(HWND)> themer) { themer_ = std::move(themer); }

 protected:
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  virtual bool OnWindowCreated() { return true; }
  virtual void OnWindowDestroyed() {}

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept;

  bool exit_on_destroy_ = false;
  HWND window_handle_ = nullptr;
  HWND child_content_ = nullptr;
  std::function<void(HWND)> themer_;
};

// The window's rectangle in physical pixels for `origin` and `size` in logical units on a
// monitor of `dpi`; each value is truncated.
RECT ScaledWindowRect(const Win32Window::Point& origin, const Win32Window::Size& size, UINT dpi);

}  // namespace korvix::host
