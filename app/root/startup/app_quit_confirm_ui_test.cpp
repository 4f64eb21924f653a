// Quitting when the teardown cannot confirm that the engine stopped, in the app as the host
// starts it: the window comes back with the question; "Cancel" keeps the app and its tray, a new
// quit (from the tray, then Ctrl+Q in the window shown for the question) tears down again, and
// "Quit anyway" removes the tray and ends the process with 0.
#include <algorithm>

#include "app/root/startup/app_start_fixture.h"

namespace korvix::app {
namespace {

using business::FakeEngineChannel;
using uitest::clickItem;
using uitest::findItem;
using uitest::shoot;
using uitest::trayAction;
using uitest::trayMenu;
using uitest::visibleTexts;

class QuitConfirmUi : public uitest::AppStart {
 protected:
  long stops() const {
    const std::vector<std::string> methods = engineChannel_.methods();
    return std::count(methods.begin(), methods.end(), std::string("stop"));
  }
};

TEST_F(QuitConfirmUi, TeardownThatFailsAsksAndTheAnswerDecides) {
  struct Case {
    const char* name;
    QByteArray prefs;
    const char* quitLabel;
    const char* message;
  };
  for (const Case& c :
       {Case{"dark_en", R"({"locale":"en","theme_mode":"dark"})", "Quit",
             "Korvix could not confirm that the VPN has stopped. Exiting may leave the connection "
             "active. Cancel to retry disconnecting, or reopen Korvix and choose Reset network if "
             "your network remains unavailable."},
        Case{"light_zh", R"({"locale":"zhCn","theme_mode":"light"})", "退出",
             "暂时无法确认 VPN "
             "已断开。继续退出可能保留系统连接。你可以取消后重试断开；若网络仍异常，"
             "请重新打开 Korvix 并点击“恢复网络”。"}}) {
    SCOPED_TRACE(c.name);
    engineChannel_.setDefault("status",
                              FakeEngineChannel::Reply::success(toolkit::EncodableValue("Idle")));
    engineChannel_.setDefault("stop", FakeEngineChannel::Reply::success());
    writePreferences(c.prefs);
    auto instance = start({{"en", "", "US"}});
    ASSERT_TRUE(instance);
    QQuickWindow* w = instance->rootWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "home_page") != nullptr; }, 10000));
    const QString quit = QString::fromUtf8(c.quitLabel);
    ASSERT_TRUE(QTest::qWaitFor([&] { return trayAction(trayMenu(), quit) != nullptr; }, 5000));
    // The engine keeps reporting a running tunnel after every stop.
    engineChannel_.setDefault(
        "status", FakeEngineChannel::Reply::success(toolkit::EncodableValue("Running")));

    // Ctrl+Q: the teardown cannot confirm the stop, so the user is asked.
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    long before = stops();
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(w, "quit_confirm_dialog") != nullptr; }, 15000));
    EXPECT_GT(stops(), before);
    EXPECT_TRUE(visibleTexts(w->contentItem()).contains(QString::fromUtf8(c.message)))
        << visibleTexts(w->contentItem()).join("|").toStdString();
    QTest::qWait(300);
    shoot(w, QStringLiteral("quit_confirm_") + c.name);

    clickItem(w, findItem(w, "quit_confirm_cancel"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(w, "quit_confirm_dialog") == nullptr; }, 5000));
    EXPECT_TRUE(exits_.empty());
    EXPECT_TRUE(trayMenu());
    EXPECT_TRUE(w->isVisible());

    // Quit from the tray while the window is hidden in it: the teardown runs again, and the
    // window comes back to ask.
    w->hide();
    before = stops();
    trayAction(trayMenu(), quit)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops() > before; }, 5000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(w, "quit_confirm_dialog") != nullptr; }, 15000));
    EXPECT_TRUE(w->isVisible());
    QTest::qWait(300);
    clickItem(w, findItem(w, "quit_confirm_cancel"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(w, "quit_confirm_dialog") == nullptr; }, 5000));
    EXPECT_TRUE(exits_.empty());
    // The window came back from the tray for the question; once it is gone Ctrl+Q asks again
    // (the refused quit ends on the loop's next turn, before any key press of the user's).
    QCoreApplication::processEvents();
    before = stops();
    QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(w, "quit_confirm_dialog") != nullptr; }, 15000));
    EXPECT_GT(stops(), before);
    QTest::qWait(300);
    clickItem(w, findItem(w, "quit_confirm_quit"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return exits_ == std::vector<int>{0}; }, 5000));
    EXPECT_FALSE(trayMenu());
    exits_.clear();
  }
}

}  // namespace
}  // namespace korvix::app
