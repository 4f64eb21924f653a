/*
 * Lets one process at a time hold a named mutex, and lets a later process bring the running one's
 * window forward. Acquire decides by whether the mutex already exists, not by waiting for it, and
 * the owner keeps the handle until Release or destruction.
 */
#include "korvix/platform/single_instance.h"

#include <windows.h>

#include <string>

namespace korvix::platform {
namespace {

class Win32SingleInstance : public SingleInstance {
 public:
  Win32SingleInstance(const wchar_t* window_class, const wchar_t* window_title)
      : window_class_(window_class ? window_class : L""),
        window_title_(window_title ? window_title : L""),
        by_title_(window_title != nullptr) {}
  ~Win32SingleInstance() override { Release(); }

  InstanceGuard Acquire() override {
    // Clears any stale code, since a successful create is told apart from an existing mutex only
    // by the last error.
    SetLastError(0);
    HANDLE h = CreateMutexW(nullptr, TRUE, L"Global\\KorvixSingleInstanceMutex");
    DWORD code = GetLastError();
    if (!h) {
      // Another user's instance made the mutex with a DACL we may not open: it still runs.
      return code == ERROR_ACCESS_DENIED ? InstanceGuard::kAnotherInstance
                                         : InstanceGuard::kUnavailable;
    }
    if (code == ERROR_ALREADY_EXISTS) {
      // Keeping this handle would hold the name alive after the owner exits. A second Acquire on
      // an object that already owns the mutex also ends here, with mutex_ untouched.
      CloseHandle(h);
      return InstanceGuard::kAnotherInstance;
    }
    mutex_ = h;
    return InstanceGuard::kOwned;
  }

  void Release() override {
    if (mutex_) {
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
      // Makes a repeated Release harmless, including the destructor's.
      mutex_ = nullptr;
    }
  }

  bool ShowRunningInstance() override {
    if (window_class_.empty()) return false;
    // Without a title the class alone decides (an app may empty the title once it has started).
    HWND w = FindWindowW(window_class_.c_str(), by_title_ ? window_title_.c_str() : nullptr);
    if (!w) return false;
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    return true;
  }

  void ServeShowRequests(std::function<void()>) override {}

 private:
  std::wstring window_class_;
  std::wstring window_title_;
  // Keeps a null title (match any) distinct from an empty one, which window_title_ alone cannot.
  bool by_title_;
  HANDLE mutex_ = nullptr;
};

}  // namespace

std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t* window_class) {
  return std::make_unique<Win32SingleInstance>(window_class, nullptr);
}

std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t* window_class,
                                                        const wchar_t* window_title) {
  return std::make_unique<Win32SingleInstance>(window_class, window_title);
}

}  // namespace korvix::platform
