// The system's message box under a real window system: closed with OK, with Cancel, and by its
// close button.
#include "korvix/platform/message_box.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/message_box_closer.h"

namespace korvix::platform {
namespace {

TEST(MessageBoxWin32, ResultsByHowTheBoxCloses) {
  // A screen width of 0 is taken as having no display, where no box could appear.
  if (!GetSystemMetrics(SM_CXSCREEN)) GTEST_SKIP() << "no window system";
  struct Case {
    const wchar_t* caption;
    const char* title;
    MessageBoxButtons buttons;
    WPARAM command;
    MessageBoxResult want;
  };
  // The last case posts a close to a box that has only OK, and still expects kOk.
  const Case cases[] = {
      {L"korvix-box-ok", "korvix-box-ok", MessageBoxButtons::kOkCancel, IDOK,
       MessageBoxResult::kOk},
      {L"korvix-box-cancel", "korvix-box-cancel", MessageBoxButtons::kOkCancel, IDCANCEL,
       MessageBoxResult::kCancel},
      {L"korvix-box-close", "korvix-box-close", MessageBoxButtons::kOk, 0, MessageBoxResult::kOk},
  };
  for (const Case& c : cases) {
    // Must start before the box is shown, since that call blocks until the closer's thread ends
    // the box. The closer searches by caption, so caption and title must agree. Its destructor
    // joins the thread before the next case begins.
    win32::MessageBoxCloser closer(c.caption, c.command);
    MessageBoxResult r =
        ShowSystemMessageBox(0, c.title, "body", MessageBoxKind::kWarning, c.buttons);
    EXPECT_TRUE(closer.found()) << c.title;
    EXPECT_EQ(r, c.want) << c.title;
  }
}

}  // namespace
}  // namespace korvix::platform
