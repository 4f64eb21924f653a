// For tests under a real window system: closes a system message box from a thread of its own,
// as a user would, and records what the box looked like.
#pragma once

#include <windows.h>

#include <atomic>
#include <thread>

namespace korvix::platform::win32 {

class MessageBoxCloser {
 public:
  // Looks for the visible box with `caption` for up to 10 s and closes it with `command` (IDOK,
  // IDCANCEL) or, for 0, with its close button.
  MessageBoxCloser(const wchar_t* caption, WPARAM command)
      : thread_([this, caption, command] {
          for (int i = 0; i < 400; ++i) {
            HWND box = FindWindowW(L"#32770", caption);
            if (box && IsWindowVisible(box)) {
              owner_ = GetWindow(box, GW_OWNER);
              offers_cancel_ = GetDlgItem(box, IDCANCEL) != nullptr;
              found_ = true;
              if (command) {
                PostMessageW(box, WM_COMMAND, command, 0);
              } else {
                PostMessageW(box, WM_CLOSE, 0, 0);
              }
              return;
            }
            Sleep(25);
          }
        }) {}
  ~MessageBoxCloser() { thread_.join(); }
  MessageBoxCloser(const MessageBoxCloser&) = delete;
  MessageBoxCloser& operator=(const MessageBoxCloser&) = delete;

  // Valid once the box has closed.
  bool found() const { return found_; }
  HWND owner() const { return owner_; }
  bool offers_cancel() const { return offers_cancel_; }

 private:
  std::atomic<bool> found_{false};
  std::atomic<HWND> owner_{nullptr};
  std::atomic<bool> offers_cancel_{false};
  std::thread thread_;
};

}  // namespace korvix::platform::win32
