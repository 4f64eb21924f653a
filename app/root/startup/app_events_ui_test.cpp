// What the running app does on the events that reach it, each seen in the app as the host starts
// it: a close during the start-up stages, a second start, a language or theme change and the
// tray menu opening, the routing rules page's first frame, the app coming back to the
// foreground, and what the start leaves on the debug console and in the old folders.
#include <QGuiApplication>
#include <QSystemTrayIcon>

#include "app/root/startup/app_start_fixture.h"

namespace korvix::app {
namespace {

using uitest::clickItem;
using uitest::findItem;
using uitest::kGuestInit;
using uitest::trayAction;
using uitest::trayMenu;

class AppEvents : public uitest::AppStart {
 protected:
  QQuickWindow* startHome(const QByteArray& prefs) {
    writePreferences(prefs);
    instance_ = start({{"en", "", "US"}});
    if (!instance_) return nullptr;
    QQuickWindow* w = instance_->rootWindow();
    if (!QTest::qWaitFor([w] { return findItem(w, "home_page") != nullptr; }, 10000))
      return nullptr;
    QTest::qWait(50);
    return w;
  }

  // A signed-in user with these further preferences, once the launch gate's own refresh of the
  // user has been answered.
  QQuickWindow* startSignedIn(const char* prefs) {
    writePreferences(QByteArray(R"({"locale":"en","desktop_core_migration_v1":true,)") +
                     R"("korvix.auth.logged_in":true,"korvix.auth.token":"tok",)" + prefs + "}");
    instance_ = start({{"en", "", "US"}});
    if (!instance_) return nullptr;
    service_.script = [](const business::ApiHttpRequest& r) {
      if (r.uri.find("user/info") != std::string::npos) {
        return business::FakeRequestSender::ok(
            R"({"uid":"u1","email":"ann@mail.test","token":"tok","allow_connect":1})");
      }
      return business::FakeRequestSender::ok(kGuestInit);
    };
    QQuickWindow* w = instance_->rootWindow();
    if (!QTest::qWaitFor([&] { return findItem(w, "home_page") != nullptr; }, 10000) ||
        !QTest::qWaitFor([&] { return sentTo("user/info") >= 1; }, 5000)) {
      return nullptr;
    }
    QTest::qWait(200);
    return w;
  }

  std::unique_ptr<AppInstance> instance_;
};

TEST_F(AppEvents, CloseDuringTheStagesDoesNothing) {
  writePreferences("{}");
  instance_ = start({{"en", "", "US"}});
  ASSERT_TRUE(instance_);
  // The guest bootstrap waits for the service, so the stages are still running.
  service_.script = [](const business::ApiHttpRequest&) {
    business::FakeRequestSender::Reply held;
    held.hold = true;
    return held;
  };
  QQuickWindow* w = instance_->rootWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  ASSERT_TRUE(QTest::qWaitFor([&] { return service_.heldCount() == size_t{1}; }, 5000));
  w->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(findItem(w, "splash_app"));
  EXPECT_TRUE(exits_.empty());
  service_.completeHeld(business::FakeRequestSender::ok(kGuestInit).response);
  ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "home_page") != nullptr; }, 10000));
}

TEST_F(AppEvents, SecondStartShowsTheWindowBackInTheTaskBar) {
  QQuickWindow* w = startHome(R"({"locale":"en","theme_mode":"dark"})");
  ASSERT_TRUE(w);
  // As closed to the tray: hidden, and a tool window, which the task bar leaves out.
  w->setFlags(w->flags() | Qt::Tool);
  w->hide();
  instance_->showWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 5000));
  EXPECT_NE(w->flags() & Qt::Tool, Qt::Tool);
}

TEST_F(AppEvents, TrayMenuFollowsTheLanguageTheThemeAndTheStoredModeAsItOpens) {
  QQuickWindow* w = startHome(R"({"locale":"en","theme_mode":"light"})");
  ASSERT_TRUE(w);
  ASSERT_TRUE(QTest::qWaitFor([&] { return trayAction(trayMenu(), "Chinese") != nullptr; }, 5000));
  EXPECT_TRUE(trayAction(trayMenu(), "Light")->isChecked());

  trayAction(trayMenu(), "Chinese")->trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return trayAction(trayMenu(), QString::fromUtf8("退出")) != nullptr; }, 5000));
  EXPECT_TRUE(trayAction(trayMenu(), QString::fromUtf8("简体中文"))->isChecked());
  // (A triggered checkbox entry checks itself at once; the rebuilt menu clears the other.)
  trayAction(trayMenu(), QString::fromUtf8("深色模式"))->trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !trayAction(trayMenu(), QString::fromUtf8("浅色模式"))->isChecked(); }, 5000));
  EXPECT_TRUE(trayAction(trayMenu(), QString::fromUtf8("深色模式"))->isChecked());

  // The mode chosen in the node picker shows in the menu the next time it opens.
  const QString global = QString::fromUtf8("全局模式");
  EXPECT_FALSE(trayAction(trayMenu(), global)->isChecked());
  clickItem(w, findItem(w, "home_node_chip"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "proxy_mode_global") != nullptr; }, 5000));
  QTest::qWait(300);
  clickItem(w, findItem(w, "proxy_mode_global"));
  QTest::qWait(100);
  auto* icon = w->findChild<QSystemTrayIcon*>();
  ASSERT_TRUE(icon);
  emit icon->activated(QSystemTrayIcon::Context);
  ASSERT_TRUE(QTest::qWaitFor([&] { return trayMenu()->isVisible(); }, 5000));
  EXPECT_TRUE(trayAction(trayMenu(), global)->isChecked());
  trayMenu()->hide();
}

TEST_F(AppEvents, RoutingRulesPageShowsTheStoredGlobalMode) {
  QQuickWindow* w = startSignedIn(R"("proxy_mode_ui":"global")");
  ASSERT_TRUE(w);
  clickItem(w, findItem(w, "home_menu"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return findItem(w, "drawer_routing_rules") != nullptr &&
               findItem(w, "drawer_routing_rules")->isVisible();
      },
      5000));
  QTest::qWait(400);
  clickItem(w, findItem(w, "drawer_routing_rules"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return findItem(w, "routing_rules_global") != nullptr; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return findItem(w, "routing_rules_global")->property("checked").toBool(); }, 5000));
}

// The platform reports the app leaving and coming back to the foreground.
TEST_F(AppEvents, BackInTheForegroundRefreshesTheSignedInUser) {
  QQuickWindow* w = startSignedIn(R"("theme_mode":"dark")");
  ASSERT_TRUE(w);
  const size_t before = sentTo("user/info");

  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  QTest::qWait(50);
  EXPECT_EQ(sentTo("user/info"), before);
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentTo("user/info") == before + 1; }, 5000));
  // Active again without having left: nothing more.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  QTest::qWait(50);
  EXPECT_EQ(sentTo("user/info"), before + 1);
}

TEST_F(AppEvents, EveryApiRequestLeavesItsVerifyLineOnTheDebugConsole) {
  ASSERT_TRUE(startHome(R"({"locale":"en"})"));
  ASSERT_GE(sentTo("device/init"), 1u);
  bool found = false;
  for (const std::string& line : console_) {
    if (line.rfind("KorvixVerify step=api path=", 0) == 0 &&
        line.find("device/init") != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(console_);
}

TEST_F(AppEvents, FirstStartRemovesTheOldFoldersTheSystemNames) {
  const QString appData = dir_.path() + "/appdata";
  const QString programData = dir_.path() + "/programdata";
  for (const char* folder : {"/com.korvix/korvix/db", "/com.korvixvpn/korvix", "/com.other"}) {
    ASSERT_TRUE(QDir().mkpath(appData + folder));
  }
  ASSERT_TRUE(QDir().mkpath(programData + "/KorvixVPN/runtime"));
  qputenv("APPDATA", appData.toUtf8());
  qputenv("PROGRAMDATA", (" " + programData + " ").toUtf8());
  QQuickWindow* w = startHome(R"({"locale":"en"})");
  qunsetenv("APPDATA");
  qunsetenv("PROGRAMDATA");
  ASSERT_TRUE(w);
  EXPECT_FALSE(QDir(appData + "/com.korvix").exists());
  EXPECT_FALSE(QDir(appData + "/com.korvixvpn").exists());
  EXPECT_TRUE(QDir(appData + "/com.other").exists());
  EXPECT_FALSE(QDir(programData + "/KorvixVPN").exists());
}

}  // namespace
}  // namespace korvix::app
