#include "korvix/platform/console_events.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

namespace korvix::platform {
namespace {

// The end of the session reaches the helper through its hidden window, whatever libraries the
// process has loaded, and holds the process until serve mode has cleaned up.
TEST(Win32ConsoleEvents, EndOfSessionThroughTheHiddenWindow) {
  Result<std::unique_ptr<ConsoleEvents>> events = SubscribeConsoleEvents();
  ASSERT_TRUE(events.ok()) << events.error().message();
  EXPECT_FALSE(SubscribeConsoleEvents().ok());  // one subscription at a time

  HWND window = ::FindWindowW(L"KorvixHelperSessionEnd", nullptr);
  if (!window) {
    // Wine makes windows only when the prefix's desktop was started with a display.
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
    if (!probe) GTEST_SKIP() << "this session cannot make windows";
    ::DestroyWindow(probe);
  }
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);

  std::atomic<bool> answered{false};
  std::thread session([&] {
    ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    answered = true;
  });
  EXPECT_EQ((*events)->Wait(), ConsoleEvent::kTermination);
  EXPECT_FALSE(answered.load());  // held until serve mode returns
  (*events)->ServeReturned();
  session.join();
  EXPECT_TRUE(answered.load());

  events->reset();
  EXPECT_EQ(::FindWindowW(L"KorvixHelperSessionEnd", nullptr), nullptr);
  Result<std::unique_ptr<ConsoleEvents>> again = SubscribeConsoleEvents();
  EXPECT_TRUE(again.ok());
}

}  // namespace
}  // namespace korvix::platform
