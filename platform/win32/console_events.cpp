#include <windows.h>

#include <atomic>

#include "korvix/platform/console_events.h"

namespace korvix::platform {
namespace {

// The handler runs on a thread the system creates; these outlive every subscription.
HANDLE g_event = nullptr;     // set when an event arrived
HANDLE g_returned = nullptr;  // set when serve mode has cleaned up
std::atomic<int> g_kind{-1};
std::atomic<bool> g_subscribed{false};

BOOL WINAPI OnConsoleEvent(DWORD type) {
  const bool terminate =
      type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
  int expected = -1;
  g_kind.compare_exchange_strong(expected, terminate ? 1 : 0);
  ::SetEvent(g_event);
  if (terminate) {
    // The process ends when this returns: hold it until the endpoint record is gone. The system
    // itself ends the process after its own grace period.
    ::WaitForSingleObject(g_returned, 20000);
  }
  return TRUE;
}

class Win32ConsoleEvents final : public ConsoleEvents {
 public:
  ~Win32ConsoleEvents() override {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    ::SetEvent(g_returned);
    g_subscribed.store(false);
  }
  ConsoleEvent Wait() override {
    ::WaitForSingleObject(g_event, INFINITE);
    return g_kind.load() == 1 ? ConsoleEvent::kTermination : ConsoleEvent::kInterrupt;
  }
  void ServeReturned() override { ::SetEvent(g_returned); }
};

}  // namespace

Result<std::unique_ptr<ConsoleEvents>> SubscribeConsoleEvents() {
  bool expected = false;
  if (!g_subscribed.compare_exchange_strong(expected, true)) {
    return Error::New("console events: already subscribed");
  }
  if (!g_event) g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_returned) g_returned = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::ResetEvent(g_event);
  ::ResetEvent(g_returned);
  g_kind.store(-1);
  if (!g_event || !g_returned || !::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
    g_subscribed.store(false);
    return Error::New("console events: cannot subscribe");
  }
  return std::unique_ptr<ConsoleEvents>(new Win32ConsoleEvents());
}

}  // namespace korvix::platform
