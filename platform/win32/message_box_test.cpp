// The system's message box under a real window system: closed with OK, with Cancel, and by its
// close button.
#include "korvix/platform/message_box.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

namespace korvix::platform {
namespace {

// Finds the box by its caption and sends it `command` (IDOK, IDCANCEL) or WM_CLOSE (0).
void CloseBoxLater(const wchar_t* caption, WPARAM command, std::atomic<bool>* found) {
  std::thread([=] {
    for (int i = 0; i < 200; ++i) {
      HWND box = FindWindowW(L"#32770", caption);
      if (box) {
        found->store(true);
        if (command) {
          PostMessageW(box, WM_COMMAND, command, 0);
        } else {
          PostMessageW(box, WM_CLOSE, 0, 0);
        }
        return;
      }
      Sleep(25);
    }
  }).detach();
}

TEST(MessageBoxWin32, ResultsByHowTheBoxCloses) {
  if (!GetSystemMetrics(SM_CXSCREEN)) GTEST_SKIP() << "no window system";
  struct Case {
    const wchar_t* caption;
    const char* title;
    MessageBoxButtons buttons;
    WPARAM command;
    MessageBoxResult want;
  };
  const Case cases[] = {
      {L"korvix-box-ok", "korvix-box-ok", MessageBoxButtons::kOkCancel, IDOK,
       MessageBoxResult::kOk},
      {L"korvix-box-cancel", "korvix-box-cancel", MessageBoxButtons::kOkCancel, IDCANCEL,
       MessageBoxResult::kCancel},
      {L"korvix-box-close", "korvix-box-close", MessageBoxButtons::kOk, 0, MessageBoxResult::kOk},
  };
  for (const Case& c : cases) {
    std::atomic<bool> found{false};
    CloseBoxLater(c.caption, c.command, &found);
    MessageBoxResult r =
        ShowSystemMessageBox(0, c.title, "body", MessageBoxKind::kWarning, c.buttons);
    EXPECT_TRUE(found.load()) << c.title;
    EXPECT_EQ(r, c.want) << c.title;
  }
}

}  // namespace
}  // namespace korvix::platform
