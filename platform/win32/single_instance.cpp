#include "korvix/platform/single_instance.h"

#include <windows.h>

#include <string>

namespace korvix::platform {
namespace {

class Win32SingleInstance : public SingleInstance {
 public:
  explicit Win32SingleInstance(const wchar_t* window_class)
      : window_class_(window_class ? window_class : L"") {}
  ~Win32SingleInstance() override { Release(); }

  InstanceGuard Acquire() override {
    SetLastError(0);
    HANDLE h = CreateMutexW(nullptr, TRUE, L"Global\\KorvixSingleInstanceMutex");
    DWORD code = GetLastError();
    if (!h) {
      // Another user's instance made the mutex with a DACL we may not open: it still runs.
      return code == ERROR_ACCESS_DENIED ? InstanceGuard::kAnotherInstance
                                         : InstanceGuard::kUnavailable;
    }
    if (code == ERROR_ALREADY_EXISTS) {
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
      mutex_ = nullptr;
    }
  }

  bool ShowRunningInstance() override {
    if (window_class_.empty()) return false;
    // Found by class alone: the app empties the window's title once it has started.
    HWND w = FindWindowW(window_class_.c_str(), nullptr);
    if (!w) return false;
    if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    return true;
  }

  void ServeShowRequests(std::function<void()>) override {}

 private:
  std::wstring window_class_;
  HANDLE mutex_ = nullptr;
};

}  // namespace

std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t* window_class) {
  return std::make_unique<Win32SingleInstance>(window_class);
}

}  // namespace korvix::platform
