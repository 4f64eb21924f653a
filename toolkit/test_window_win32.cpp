/*
 * Implements TestWindow with a real top-level window and a child view, neither of them ever shown.
 * Create builds the object and Init makes the windows, passing `this` along so that Proc can find
 * the object again from the window's user data. PumpUntil dispatches the thread's messages into
 * Proc, which offers them to the handler before recording or default handling. Windows belong to
 * the thread that creates them, so creating, pumping and destroying must share one thread.
 */
#include <windows.h>

#include "toolkit/test_window.h"

namespace korvix::toolkit {
namespace {

constexpr wchar_t kClassName[] = L"KorvixToolkitTestWindow";
constexpr wchar_t kViewClassName[] = L"KorvixToolkitTestView";

class Win32TestWindow : public TestWindow {
 public:
  bool Init() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32TestWindow::Proc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    WNDCLASSEXW vc{};
    vc.cbSize = sizeof vc;
    vc.lpfnWndProc = DefWindowProcW;
    vc.hInstance = instance;
    vc.lpszClassName = kViewClassName;
    RegisterClassExW(&vc);
    root_ = CreateWindowExW(0, kClassName, L"Korvix test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 320, 240, nullptr, nullptr, instance, this);
    if (!root_) return false;
    view_ = CreateWindowExW(0, kViewClassName, L"view", WS_CHILD, 0, 0, 100, 100, root_, nullptr,
                            instance, nullptr);
    // If only the view fails, Create drops the object and its destructor destroys the root window.
    return view_ != nullptr;
  }
  ~Win32TestWindow() override { Destroy(); }

  WindowHandle root() override { return root_; }
  WindowHandle view() override { return view_; }
  std::shared_ptr<WindowMessages> messages() override { return Win32WindowMessages(); }
  void SetHandler(WindowProcDelegate handler) override { handler_ = std::move(handler); }
  std::vector<uint32_t> own_messages() override { return own_; }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    for (;;) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done()) return true;
      ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      // Waits for 20 ms at most, so a condition set by another thread without a message is still
      // noticed soon.
      DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(end - now, 20));
      MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
    }
  }

  void Destroy() override {
    if (root_) {
      // The members are cleared first because DestroyWindow sends messages to Proc before it
      // returns: a handler that calls Destroy again then finds nothing to do. Destroying the root
      // also destroys its child view.
      HWND w = root_;
      root_ = nullptr;
      view_ = nullptr;
      DestroyWindow(w);
    }
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE carries the pointer given to CreateWindowExW. Messages that arrive before it
    // find no object and get default handling.
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->handler_) {
      if (auto r = self->handler_(hwnd, msg, static_cast<uint64_t>(wp), static_cast<int64_t>(lp)))
        return static_cast<LRESULT>(*r);
    }
    if (self && msg >= WM_APP) self->own_.push_back(msg);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND root_ = nullptr;
  HWND view_ = nullptr;
  WindowProcDelegate handler_;
  std::vector<uint32_t> own_;
};

}  // namespace

std::unique_ptr<TestWindow> TestWindow::Create() {
  auto w = std::make_unique<Win32TestWindow>();
  if (!w->Init()) return nullptr;
  return w;
}

}  // namespace korvix::toolkit
