// The host window under a real window system: hidden until the first frame, the plug-ins in their
// order, the engine plug-in's replies through the window's messages, the desktop-shell channel's
// real message boxes, the title bar on colour-mode changes, and the end of the message loop.
#include "host/win32/host_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/stand_in_add_ons.h"
#include "platform/win32/message_box_closer.h"
#include "toolkit/method_channel.h"

namespace korvix::host {
namespace {

using toolkit::EncodableMap;
using toolkit::EncodableValue;

// Not "Korvix": a second start of the real program must never find a test's window.
constexpr wchar_t kTestTitle[] = L"Korvix window test";

// What came back from one method call. The kind stays kNone until a callback runs, which lets a
// test tell an outstanding reply from an answered one.
struct Reply {
  enum Kind { kNone, kSuccess, kError, kNotImplemented } kind = kNone;
  EncodableValue value;
  std::string code;
  std::thread::id thread;
};

// Each of the three callbacks writes through `out`, so the Reply must stay alive until the result
// has been answered.
std::unique_ptr<toolkit::MethodResult> Recorder(Reply* out) {
  return std::make_unique<toolkit::MethodResultFunctions>(
      [out](const EncodableValue* v) {
        out->kind = Reply::kSuccess;
        // A success may carry no value; the field then keeps its null default.
        if (v) out->value = *v;
        // Kept so that a test can check that the reply arrived on the window's own thread.
        out->thread = std::this_thread::get_id();
      },
      [out](const std::string& code, const std::string&, const EncodableValue*) {
        out->kind = Reply::kError;
        out->code = code;
        out->thread = std::this_thread::get_id();
      },
      [out] {
        out->kind = Reply::kNotImplemented;
        out->thread = std::this_thread::get_id();
      });
}

// Dispatches messages (only those of `window` when given) until `done` or the limit.
bool PumpUntil(HWND window, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // GetTickCount64 counts milliseconds, the unit of `limit`, so the two can be added directly.
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  while (!done()) {
    MSG msg;
    // Empties the queue before asking `done` again; a null window takes the messages of every
    // window of this thread.
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) break;
    if (GetTickCount64() >= end) return false;
    // Sleeps until input arrives, but at most 20 ms, so that the condition and the limit are
    // looked at again even when no message comes.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

// Gives each test a freshly opened, still hidden window whose title bar calls are recorded instead
// of carried out.
class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A screen width of zero means there is no display to open a window on. Skipping here also
    // skips the test body, so `window_` may stay null there.
    if (!GetSystemMetrics(SM_CXSCREEN)) GTEST_SKIP() << "no window system";
    window_ = std::make_unique<HostWindow>(toolkit::AppDescription{L"Z:\\nowhere\\data", {}});
    // Has to be set before Open, which already calls the themer once for the new window.
    window_->SetTitleBarThemer([this](HWND w) { themed_.push_back(w); });
    ASSERT_TRUE(window_->Open(kTestTitle, {10, 10}, {480, 600}));
  }
  // The themer writes to `themed_`, which is declared after `window_` and so would be destroyed
  // before it. Ending the window here keeps the list alive for as long as the window can use it.
  void TearDown() override { window_.reset(); }

  toolkit::BinaryMessenger* messenger() {
    return window_->view_controller()->engine()->engine_messenger();
  }
  // Makes a channel for this one call; tests that expect an answer at once read the returned Reply
  // without pumping messages.
  Reply Call(const char* channel, const std::string& method, EncodableValue args = {}) {
    Reply r;
    toolkit::MethodChannel(messenger(), channel).InvokeMethod(method, args, Recorder(&r));
    return r;
  }

  std::unique_ptr<HostWindow> window_;
  std::vector<HWND> themed_;
};

TEST_F(HostWindowTest, HiddenUntilTheFirstFrameThenShownWithTheViewInside) {
  HWND w = window_->Handle();
  wchar_t cls[64] = {};
  GetClassNameW(w, cls, 64);
  EXPECT_STREQ(cls, L"DESKTOP_HOST_WINDOW");
  EXPECT_FALSE(IsWindowVisible(w)) << "shown before the engine's first frame";
  // The frame callback calls ShowNormal, so visibility is the sign that a first frame was drawn.
  // Messages of all windows are let through, not just those of the top-level one.
  ASSERT_TRUE(PumpUntil(nullptr, [&] { return IsWindowVisible(w) != FALSE; }));

  RECT r;
  GetWindowRect(w, &r);
  // Computed with the same origin, size and DPI lookup as Open, so the check holds at whatever
  // scaling the test machine uses.
  const RECT want = ScaledWindowRect({10, 10}, {480, 600}, toolkit::MonitorDpiAt({10, 10}));
  EXPECT_EQ(r.left, want.left);
  EXPECT_EQ(r.top, want.top);
  EXPECT_EQ(r.right - r.left, want.right - want.left);
  EXPECT_EQ(r.bottom - r.top, want.bottom - want.top);

  HWND view = window_->view_controller()->view_window();
  EXPECT_EQ(GetAncestor(view, GA_ROOT), w);
  // A client rectangle starts at 0,0, so comparing right and bottom compares the whole size.
  RECT client = window_->ClientRect(), inside;
  GetClientRect(view, &inside);
  EXPECT_EQ(inside.right, client.right);
  EXPECT_EQ(inside.bottom, client.bottom);
}

TEST(HostWindowScale, OriginAndSizeFollowTheMonitorDpi) {
  struct Case {
    UINT dpi;
    RECT want;
  };
  for (const Case& c : {Case{96, {10, 10, 490, 610}}, Case{144, {15, 15, 735, 915}},
                        Case{120, {12, 12, 612, 762}}, Case{168, {17, 17, 857, 1067}}}) {
    RECT r = ScaledWindowRect({10, 10}, {480, 600}, c.dpi);
    EXPECT_EQ(r.left, c.want.left) << c.dpi;
    EXPECT_EQ(r.top, c.want.top) << c.dpi;
    EXPECT_EQ(r.right, c.want.right) << c.dpi;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.dpi;
  }
}

// Compares the whole list, so a plug-in that is added, dropped or moved in RegisterAllPlugins has
// to be changed here as well.
TEST_F(HostWindowTest, EightPluginsInOrderAndTheStandInsAnswerNotImplemented) {
  EXPECT_EQ(window_->view_controller()->engine()->registrar_names(),
            (std::vector<std::string>{"KorvixConnectivityPlugin", "KorvixWebViewPlugin",
                                      "KorvixEnginePluginCApi", "KorvixScreenInfoPlugin",
                                      "KorvixSharePlugin", "KorvixTrayPlugin",
                                      "KorvixUrlLauncherPlugin", "KorvixWindowManagerPlugin"}));
  for (const StandInAddOn& a : {kWebViewAddOn, kScreenInfoAddOn, kShareAddOn, kTrayAddOn,
                                kUrlLauncherAddOn, kWindowManagerAddOn}) {
    EXPECT_EQ(Call(a.channel, "anything").kind, Reply::kNotImplemented) << a.channel;
  }
  // The connectivity plug-in is the real one.
  Reply c = Call("korvix/connectivity", "check");
  EXPECT_EQ(c.kind, Reply::kSuccess);
  // Only the type is checked, because the entries depend on the machine's network.
  EXPECT_NE(c.value.GetIf<toolkit::EncodableList>(), nullptr);
}

TEST_F(HostWindowTest, EngineStatusIsAnsweredThroughTheWindowsMessagesOnItsThread) {
  // The second round shows that replies keep coming through the window after the first one was
  // delivered.
  for (int round = 0; round < 2; ++round) {
    Reply r = Call("korvix_engine", "status");
    EXPECT_EQ(r.kind, Reply::kNone) << "answered before the window's messages ran";
    // Only the top-level window's own messages are dispatched: the reply must come through them.
    ASSERT_TRUE(PumpUntil(window_->Handle(), [&] { return r.kind != Reply::kNone; }));
    // No engine helper is running: the plug-in itself answers that it cannot reach it.
    EXPECT_EQ(r.kind, Reply::kError);
    EXPECT_EQ(r.code, "ENGINE_IPC");
    EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
}

// Wine does not keep MB_TOPMOST boxes on top, so that flag is not checked here.
using platform::win32::MessageBoxCloser;

// The primary action is fixed to "quit"; the cases vary only the second button. Actions are what
// the channel replies with, labels are what the box shows.
EncodableValue AlertArgs(const std::string& title, const std::string& secondary_action,
                         const std::string& secondary_label) {
  return EncodableValue(EncodableMap{
      {EncodableValue("title"), EncodableValue(title)},
      {EncodableValue("body"), EncodableValue("Quit anyway?")},
      {EncodableValue("primaryAction"), EncodableValue("quit")},
      {EncodableValue("primaryLabel"), EncodableValue("Quit")},
      {EncodableValue("secondaryAction"), EncodableValue(secondary_action)},
      {EncodableValue("secondaryLabel"), EncodableValue(secondary_label)},
  });
}

// Each case closes a real box in one way and compares the reply with the action that belongs to
// it: OK gives "quit", Cancel gives "wait".
TEST_F(HostWindowTest, DesktopShellBoxesAreOwnedByTheWindowAndAnswerByHowTheyClose) {
  struct Case {
    const char* title;
    const wchar_t* caption;
    const char* secondary_action;
    const char* secondary_label;
    WPARAM command;
    bool cancel_offered;
    const char* reply;
  };
  const Case cases[] = {
      {"korvix-alert-ok", L"korvix-alert-ok", "wait", "Wait", IDOK, true, "quit"},
      {"korvix-alert-cancel", L"korvix-alert-cancel", "wait", "Wait", IDCANCEL, true, "wait"},
      // Without a label there is no Cancel: closing the box counts as OK.
      {"korvix-alert-one", L"korvix-alert-one", "wait", "", 0, false, "quit"},
  };
  for (const Case& c : cases) {
    Reply r;
    {
      // The closer must exist before the call, because the box holds up this thread until
      // something closes it. The title is different in each case, so a closer finds its own box by
      // caption.
      MessageBoxCloser closer(c.caption, c.command);
      r = Call("korvix/desktop_shell", "alert",
               AlertArgs(c.title, c.secondary_action, c.secondary_label));
      EXPECT_TRUE(closer.found()) << c.title;
      EXPECT_EQ(closer.owner(), window_->Handle()) << c.title;
      EXPECT_EQ(closer.offers_cancel(), c.cancel_offered) << c.title;
    }
    EXPECT_EQ(r.kind, Reply::kSuccess) << c.title;
    EXPECT_TRUE(r.value == EncodableValue(std::string(c.reply))) << c.title;
  }

  // A notification while the window is hidden in the tray still shows its box.
  ShowWindow(window_->Handle(), SW_HIDE);
  Reply n;
  {
    MessageBoxCloser closer(L"korvix-notify", IDOK);
    n = Call("korvix/desktop_shell", "notify",
             EncodableValue(EncodableMap{{EncodableValue("title"), EncodableValue("korvix-notify")},
                                         {EncodableValue("body"), EncodableValue("Stopped")}}));
    EXPECT_TRUE(closer.found());
    EXPECT_EQ(closer.owner(), window_->Handle());
  }
  EXPECT_EQ(n.kind, Reply::kSuccess);
  // A notification offers no choice, so it succeeds with a null value, unlike an alert, which
  // names an action.
  EXPECT_TRUE(n.value.IsNull());
}

// The count starts at 1 from Open and must grow by one for each colour change and stay put for
// other messages.
TEST_F(HostWindowTest, TitleBarFollowsTheThemeAtCreationAndOnColourModeChanges) {
  HWND w = window_->Handle();
  EXPECT_EQ(themed_, std::vector<HWND>{w});
  SendMessageW(w, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(themed_.size(), 2u);
  SendMessageW(w, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"));
  // A setting change may come without a name, so a null `lparam` has to be accepted and ignored.
  SendMessageW(w, WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(themed_.size(), 2u) << "another setting changed";
  SendMessageW(w, 0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, 0, 0);
  EXPECT_EQ(themed_.size(), 3u);
  EXPECT_EQ(themed_.back(), w);
}

// Destroys the native window from outside, without Close, so the clean-up has to start from
// WM_DESTROY. The native window and the C++ object end at different times, and the window class
// follows the object.
TEST_F(HostWindowTest, DestroyingTheWindowEndsTheLoopAndTheLastObjectUnregistersTheClass) {
  window_->SetExitOnDestroy(true);
  DestroyWindow(window_->Handle());
  EXPECT_EQ(window_->Handle(), nullptr);
  EXPECT_EQ(window_->view_controller(), nullptr) << "the engine ends with the window";
  MSG msg{};
  // Filters for WM_QUIT alone, so other messages left in the queue cannot hide it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);

  WNDCLASSW info;
  // The object still counts as active although its window is gone, so Close has left the class
  // registered.
  EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info))
      << "a window object still lives";
  // The count falls to zero in the destructor, and the Close that follows removes the class.
  window_.reset();
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info));

  // A later window registers the class again.
  HostWindow again(toolkit::AppDescription{});
  // An empty themer is allowed: the window skips the call both at creation and on colour changes.
  again.SetTitleBarThemer(nullptr);
  EXPECT_TRUE(again.Open(kTestTitle, {10, 10}, {480, 600}));
  EXPECT_NE(again.Handle(), nullptr);
}

}  // namespace
}  // namespace korvix::host
