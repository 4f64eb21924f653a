// Console control events, and the end of the session through a hidden window.
//
// Windows sends the log-off and shut-down console events only to a console process that has not
// loaded user32 or gdi32; once either is loaded (the shell, COM, the trust verification and the
// proxy core's libraries can all pull user32 in), the process counts as a windowed one and learns
// of the session's end only through WM_QUERYENDSESSION and WM_ENDSESSION sent to its top-level
// windows. Rather than depend on no library ever loading user32, the helper keeps one hidden
// top-level window whose WM_ENDSESSION counts as the termination event; the console handler still
// brings interrupt and close, and log-off and shut-down while user32 is absent.
#include "korvix/platform/console_events.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace korvix::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"KorvixHelperSessionEnd";
// How long a termination event may hold the process for serve mode's clean-up; the system ends
// it after its own grace period anyway.
constexpr DWORD kHoldMs = 20000;

// The handler runs on a thread the system creates; these outlive every subscription.
HANDLE g_event = nullptr;     // set when an event arrived
HANDLE g_returned = nullptr;  // set when serve mode has cleaned up
std::atomic<int> g_kind{-1};
std::atomic<bool> g_subscribed{false};

void Arrived(bool terminate) {
  int expected = -1;
  g_kind.compare_exchange_strong(expected, terminate ? 1 : 0);
  ::SetEvent(g_event);
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  const bool terminate =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  Arrived(terminate);
  if (terminate) {
    // The process ends when this returns: hold it until the endpoint record is gone.
    ::WaitForSingleObject(g_returned, kHoldMs);
  }
  return TRUE;
}

LRESULT CALLBACK OnWindowMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return TRUE;  // the helper never holds the session up
    case WM_ENDSESSION:
      if (wparam) {
        // The session ends once this returns: the same hold as for the console's events.
        Arrived(true);
        ::WaitForSingleObject(g_returned, kHoldMs);
      }
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

// The hidden window's thread: creates the window, reports it through `created` (nullptr when it
// could not be made) and pumps its messages until the window is destroyed.
void RunWindow(std::atomic<HWND>* created, HANDLE ready) {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = OnWindowMessage;
  wc.hInstance = self;
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);  // fails harmlessly when an earlier subscription registered it
  // A top-level window (not a message-only one, which the session's end never reaches), never
  // shown.
  HWND hwnd = ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                self, nullptr);
  created->store(hwnd);
  ::SetEvent(ready);
  if (!hwnd) return;
  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

class Win32ConsoleEvents final : public ConsoleEvents {
 public:
  Win32ConsoleEvents(std::thread window_thread, HWND window)
      : window_thread_(std::move(window_thread)), window_(window) {}
  ~Win32ConsoleEvents() override {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    ::SetEvent(g_returned);
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (window_thread_.joinable()) window_thread_.join();
    g_subscribed.store(false);
  }
  ConsoleEvent Wait() override {
    ::WaitForSingleObject(g_event, INFINITE);
    return g_kind.load() == 1 ? ConsoleEvent::kTermination : ConsoleEvent::kInterrupt;
  }
  void ServeReturned() override { ::SetEvent(g_returned); }

 private:
  std::thread window_thread_;
  HWND window_;
};

}  // namespace

Result<std::unique_ptr<ConsoleEvents>> SubscribeConsoleEvents() {
  bool expected = false;
  if (!g_subscribed.compare_exchange_strong(expected, true)) {
    return Error::New("console events: already subscribed");
  }
  if (!g_event) g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_returned) g_returned = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_event || !g_returned || !ready) {
    if (ready) ::CloseHandle(ready);
    g_subscribed.store(false);
    return Error::New("console events: cannot subscribe");
  }
  ::ResetEvent(g_event);
  ::ResetEvent(g_returned);
  g_kind.store(-1);
  // The window exists before this returns, so that no end of the session is missed after it.
  std::atomic<HWND> created{nullptr};
  std::thread window_thread(RunWindow, &created, ready);
  ::WaitForSingleObject(ready, INFINITE);
  ::CloseHandle(ready);
  // Without a window (no window station to make one in) the console's events still come.
  HWND window = created.load();
  if (!window) window_thread.join();
  if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    if (window) ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (window_thread.joinable()) window_thread.join();
    g_subscribed.store(false);
    return Error::New("console events: cannot subscribe");
  }
  return std::unique_ptr<ConsoleEvents>(new Win32ConsoleEvents(std::move(window_thread), window));
}

}  // namespace korvix::platform
