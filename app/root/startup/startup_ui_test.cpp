// The real start-up on the real window, offscreen: splash, then the launch gate's first screen,
// or the failure screen; screenshots of each for a developer to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QBuffer>
#include <QPainter>

#include "app/screens/node/node_picker_controller.h"
#include "app/root/startup/app_start_fixture.h"
#include "app/screens/testing/visible_item.h"

namespace korvix::app {
namespace {

using uitest::clickItem;
using uitest::findItem;
using uitest::kGuestInit;
using uitest::shoot;
using uitest::visibleTexts;

class StartupUi : public uitest::AppStart {};

// True once `done` holds, false when it still does not after `ms` of the event loop (QTRY_*
// reports to QTest, not to this test, so the new tests ask this and assert).
bool eventually(const std::function<bool()>& done, int ms) {
  for (int waited = 0; !done(); waited += 20) {
    if (waited >= ms) return false;
    QTest::qWait(20);
  }
  return true;
}

TEST_F(StartupUi, SplashThenLaunchGateThenHomeInBothLocalesAndThemes) {
  struct Case {
    const char* name;
    QByteArray prefs;
    const char* connectText;
  };
  for (const Case& c :
       {Case{"en_dark", R"({"locale":"en","theme_mode":"dark"})", "Click To Connect"},
        Case{"zh_light", R"({"locale":"zhCn","theme_mode":"light"})", "点击连接"}}) {
    SCOPED_TRACE(c.name);
    writePreferences(c.prefs);
    const size_t sentBefore = service_.requests().size();
    auto instance = start({{"en", "", "US"}});
    ASSERT_TRUE(instance);
    QQuickWindow* w = instance->rootWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(findItem(w, "splash_app"));
    EXPECT_TRUE(visibleTexts(w->contentItem()).contains("Korvix"));
    // The wordmark decodes off the loop; the splash stays at least 400 ms.
    auto wordmarkReady = [w] {
      QQuickItem* mark = findItem(w, "splash_wordmark");
      return mark && mark->property("status").toInt() == 1;
    };
    QTRY_VERIFY_WITH_TIMEOUT(wordmarkReady(), 2000);
    ASSERT_TRUE(findItem(w, "splash_app"));
    shoot(w, QStringLiteral("startup_splash_") + c.name);

    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_page") != nullptr, 10000);
    ASSERT_TRUE(findItem(w, "home_page"));
    EXPECT_FALSE(findItem(w, "splash_app"));
    EXPECT_TRUE(findItem(w, "shell_launch_gate"));
    EXPECT_TRUE(findItem(w, "auth_session_host"));
    EXPECT_TRUE(findItem(w, "payment_notice_host"));
    EXPECT_EQ(findItem(w, "app_navigator")->property("title").toString(), "Korvix");
    EXPECT_TRUE(visibleTexts(w->contentItem()).contains(QString::fromUtf8(c.connectText)))
        << visibleTexts(w->contentItem()).join("|").toStdString();
    EXPECT_EQ(w->title(), QString());
    EXPECT_EQ(w->size(), QSize(480, 600));
    EXPECT_EQ(sentTo("device/init", sentBefore), 1u);
    QTest::qWait(50);
    shoot(w, QStringLiteral("startup_home_") + c.name);

    // With the root up, closing only hides the window to the tray.
    w->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
  }
}

constexpr char kNodePage[] =
    R"({"rows":[{"key":"n1","title":"Tokyo","rate":1},)"
    R"({"key":"n2","title":"Singapore 2","rate":2,"nation_icon":"https://img.test/sg.png"},)"
    R"({"key":"n3","title":"Frankfurt 3","rate":3,"type":1},)"
    R"({"key":"n4","title":"Los Angeles 4","rate":4}],"total":4,"current_page":1})";

// A flag picture as the engine's physical-network request answers it.
business::FakeEngineChannel::Reply flagReply() {
  QImage flag(48, 48, QImage::Format_ARGB32);
  flag.fill(QColor("#D7263D"));
  QPainter paint(&flag);
  paint.fillRect(0, 16, 48, 16, Qt::white);
  paint.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  flag.save(&buffer, "PNG");
  toolkit::EncodableMap m;
  m[toolkit::EncodableValue("status")] = toolkit::EncodableValue(int64_t{200});
  m[toolkit::EncodableValue("contentType")] = toolkit::EncodableValue("image/png");
  m[toolkit::EncodableValue("headers")] = toolkit::EncodableValue(toolkit::EncodableMap{});
  m[toolkit::EncodableValue("bodyBytes")] =
      toolkit::EncodableValue(std::vector<uint8_t>(png.begin(), png.end()));
  return business::FakeEngineChannel::Reply::success(toolkit::EncodableValue(std::move(m)));
}

// Whether a loaded picture is shown somewhere under `item` (an item's visibility includes its
// ancestors').
bool showsPicture(QQuickItem* item) {
  bool shown = false;
  screens::testing::forEachItem(item, [&shown](QQuickItem* i) {
    if (i->isVisible() && i->inherits("QQuickImage") && i->property("status").toInt() == 1)
      shown = true;
  });
  return shown;
}

// The node chip opens the real picker over the node list of the service; a tapped row closes it
// and the chip shows the node with its flag, loaded over the engine's physical network. A tap
// above the sheet dismisses it without a choice.
TEST_F(StartupUi, NodeChipOpensThePickerAndShowsThePickedNode) {
  engineChannel_.setDefault("directNetworkHttp", flagReply());
  struct Case {
    const char* name;
    QByteArray prefs;
  };
  for (const Case& c : {Case{"dark_en", R"({"locale":"en","theme_mode":"dark"})"},
                        Case{"light_zh", R"({"locale":"zhCn","theme_mode":"light"})"}}) {
    SCOPED_TRACE(c.name);
    writePreferences(c.prefs);
    auto instance = start({{"en", "", "US"}});
    ASSERT_TRUE(instance);
    service_.script = [](const business::ApiHttpRequest& r) {
      if (r.uri.find("node/group") != std::string::npos)
        return business::FakeRequestSender::ok(kNodePage);
      return business::FakeRequestSender::ok(kGuestInit);
    };
    QQuickWindow* w = instance->rootWindow();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_node_chip") != nullptr, 10000);
    QQuickItem* chip = findItem(w, "home_node_chip");
    ASSERT_TRUE(chip);
    QTest::qWait(50);

    clickItem(w, chip);
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "node_group_sheet") != nullptr, 5000);
    ASSERT_TRUE(findItem(w, "node_group_sheet"));
    const QString row = QString::fromStdString(screens::nodeRowId("n2"));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, row) != nullptr, 5000);
    ASSERT_TRUE(findItem(w, row));
    QTest::qWait(200);
    shoot(w, QStringLiteral("home_picker_") + c.name);

    clickItem(w, findItem(w, row));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "node_group_sheet") == nullptr, 5000);
    ASSERT_FALSE(findItem(w, "node_group_sheet"));
    auto chipShows = [&](const char* title) {
      return visibleTexts(chip).contains(QString::fromUtf8(title));
    };
    QTRY_VERIFY_WITH_TIMEOUT(chipShows("Singapore 2"), 2000);
    ASSERT_TRUE(chipShows("Singapore 2"));
    QTRY_VERIFY_WITH_TIMEOUT(showsPicture(chip), 5000);
    EXPECT_TRUE(showsPicture(chip));
    QTest::qWait(50);
    shoot(w, QStringLiteral("home_picked_") + c.name);

    clickItem(w, chip);
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "node_picker_scrim") != nullptr, 5000);
    QQuickItem* scrim = findItem(w, "node_picker_scrim");
    ASSERT_TRUE(scrim);
    QTest::mouseClick(w, Qt::LeftButton, {}, scrim->mapToScene(QPointF(240, 40)).toPoint());
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "node_group_sheet") == nullptr, 5000);
    ASSERT_FALSE(findItem(w, "node_group_sheet"));
    EXPECT_TRUE(chipShows("Singapore 2"));
  }
}

// A node list that fails for the network offers the network reset, which opens the recovery
// dialog above the picker; Cancel closes the dialog and leaves the picker open.
TEST_F(StartupUi, PickerNetworkFailureOpensTheRecoveryDialog) {
  writePreferences(R"({"locale":"en","theme_mode":"dark"})");
  engineChannel_.setDefault("inspectUserProxy", business::FakeEngineChannel::Reply::success());
  auto instance = start({{"en", "", "US"}});
  ASSERT_TRUE(instance);
  service_.script = [](const business::ApiHttpRequest& r) {
    if (r.uri.find("node/group") != std::string::npos) {
      business::FakeRequestSender::Reply down;
      down.error = std::make_exception_ptr(std::runtime_error("offline"));
      return down;
    }
    return business::FakeRequestSender::ok(kGuestInit);
  };
  QQuickWindow* w = instance->rootWindow();
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_node_chip") != nullptr, 10000);
  QTest::qWait(50);
  clickItem(w, findItem(w, "home_node_chip"));
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "node_list_recover_network") != nullptr &&
                               findItem(w, "node_list_recover_network")->isVisible(),
                           5000);
  QQuickItem* reset = findItem(w, "node_list_recover_network");
  ASSERT_TRUE(reset && reset->isVisible());
  QTest::qWait(50);
  clickItem(w, reset);
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "network_recovery_dialog") != nullptr, 5000);
  ASSERT_TRUE(findItem(w, "network_recovery_dialog"));
  QTest::qWait(100);
  shoot(w, QStringLiteral("home_picker_recovery_dark_en"));
  clickItem(w, findItem(w, "network_recovery_cancel"));
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "network_recovery_dialog") == nullptr, 5000);
  EXPECT_FALSE(findItem(w, "network_recovery_dialog"));
  EXPECT_TRUE(findItem(w, "node_group_sheet"));
  const std::vector<std::string> methods = engineChannel_.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), std::string("recoverNetwork")), 0);
}

// A folder, link or pipe at the preference file's name stops start-up; the failure screen says
// which file is wrong and what to do.
TEST_F(StartupUi, UnreadablePreferencesShowTheFailureScreenAndTheWindowCloses) {
  struct Case {
    const char* name;
    const char* language;
    const char* country;
    const char* text;
  };
  const QString file = dir_.path() + "/preferences.json";
  for (const Case& c :
       {Case{"zh", "zh", "TW", "不是普通文件（链接、文件夹或管道）。请将其移走或删除"},
        Case{"en", "en", "GB", "is not a regular file (a link, folder or pipe). Move it away"}}) {
    SCOPED_TRACE(c.name);
    QDir(dir_.path()).mkpath("preferences.json");
    auto instance = start({{c.language, "", c.country}});
    ASSERT_TRUE(instance);
    QQuickWindow* w = instance->rootWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "startup_failure_app") != nullptr, 10000);
    const QString text = findItem(w, "startup_failure_text")->property("text").toString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.text))) << text.toStdString();
    EXPECT_TRUE(text.contains(file)) << text.toStdString();
    EXPECT_TRUE(service_.requests().empty());
    QTest::qWait(50);
    shoot(w, QStringLiteral("startup_failure_") + c.name);
    w->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(exits_, std::vector<int>{0});
    exits_.clear();
  }
}

// What can be read of a damaged file is kept (here the language), and the user is told where
// the damaged file was saved.
TEST_F(StartupUi, DamagedPreferenceFileIsMovedAsideAndStartUpGoesOn) {
  writePreferences("{\"locale\": \"zhCn\", truncated");
  auto instance = start({{"en", "", "US"}}, /*withEngine=*/false);
  ASSERT_TRUE(instance);
  QQuickWindow* w = instance->rootWindow();
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_page") != nullptr, 10000);
  ASSERT_TRUE(findItem(w, "home_page"));
  EXPECT_FALSE(findItem(w, "startup_failure_app"));
  const QStringList aside =
      QDir(dir_.path()).entryList({"preferences.json.unreadable-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(visibleTexts(w->contentItem()).contains(QString::fromUtf8("点击连接")));
  auto told = [&] {
    for (const QString& t : visibleTexts(w->contentItem())) {
      if (t.contains(aside[0]) && t.contains(QString::fromUtf8("设置文件已损坏"))) return true;
    }
    return false;
  };
  QTRY_VERIFY_WITH_TIMEOUT(told(), 5000);
  shoot(w, QStringLiteral("startup_settings_recovered"));
}

// A service that cannot be reached at start still opens the home page, and says so: for a guest
// start (the cold start's request) and for a signed-in one (the launch gate's refresh).
TEST_F(StartupUi, UnreachableServiceAtStartIsTold) {
  for (const char* prefs : {R"({"locale":"en","theme_mode":"light"})",
                            R"({"desktop_core_migration_v1":true,"locale":"en",)"
                            R"("korvix.auth.session":"{\"token\":\"t\",\"loggedIn\":true}"})"}) {
    SCOPED_TRACE(prefs);
    writePreferences(prefs);
    auto instance = start({{"en", "", "US"}}, /*withEngine=*/false);
    ASSERT_TRUE(instance);
    service_.script = [](const business::ApiHttpRequest&) {
      business::FakeRequestSender::Reply r;
      r.error = std::make_exception_ptr(std::runtime_error("connection refused"));
      return r;
    };
    QQuickWindow* w = instance->rootWindow();
    QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_page") != nullptr, 10000);
    const QString text = QStringLiteral("The service could not be reached.");
    auto told = [&] {
      for (const QString& t : visibleTexts(w->contentItem())) {
        if (t.contains(text)) return true;
      }
      return false;
    };
    ASSERT_TRUE(eventually(told, 5000));
    shoot(w, QStringLiteral("startup_service_unreachable"));
  }
}

// Connect with no session and no service: the tap's bootstrap fails and says that the service
// could not be reached, in each language and theme.
TEST_F(StartupUi, ConnectWithTheServiceUnreachableSaysSo) {
  struct Case {
    const char* prefs;
    l10n::SystemLocale locale;
    const char* text;
    const char* shot;
  };
  const Case cases[] = {
      {R"({"locale":"en","theme_mode":"light"})",
       {"en", "", "US"},
       "The service could not be reached. Check your network and try again.",
       "connect_service_unreachable_en_light"},
      {R"({"locale":"en","theme_mode":"dark"})",
       {"en", "", "US"},
       "The service could not be reached. Check your network and try again.",
       "connect_service_unreachable_en_dark"},
      {R"({"locale":"zhCn","theme_mode":"light"})",
       {"zh", "Hans", "CN"},
       "无法连接到服务。请检查网络后重试。",
       "connect_service_unreachable_zh_light"},
      {R"({"locale":"zhCn","theme_mode":"dark"})",
       {"zh", "Hans", "CN"},
       "无法连接到服务。请检查网络后重试。",
       "connect_service_unreachable_zh_dark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shot);
    writePreferences(c.prefs);
    auto instance = start({c.locale}, /*withEngine=*/false);
    ASSERT_TRUE(instance);
    service_.script = [](const business::ApiHttpRequest&) {
      business::FakeRequestSender::Reply r;
      r.error = std::make_exception_ptr(std::runtime_error("connection reset"));
      return r;
    };
    QQuickWindow* w = instance->rootWindow();
    ASSERT_TRUE(eventually([&] { return findItem(w, "home_page") != nullptr; }, 10000));
    const QString text = QString::fromUtf8(c.text);
    auto told = [&] { return visibleTexts(w->contentItem()).contains(text); };
    QTest::qWait(100);
    EXPECT_FALSE(told());
    clickItem(w, findItem(w, "home_connect"));
    ASSERT_TRUE(eventually(told, 5000));
    QTest::qWait(500);  // the toast's fade-in
    shoot(w, QString::fromUtf8(c.shot));
  }
}

// A signed-in start opens an interactive home page on what the last run kept (the user and the
// node): the status line and the node's title show while no request has been answered, and the
// background refresh follows.
TEST_F(StartupUi, SignedInStartIsInteractiveBeforeAnyRequestAnswers) {
  writePreferences(R"({"desktop_core_migration_v1":true,"locale":"en","theme_mode":"dark",)"
                   R"("korvix.auth.session":"{\"token\":\"t\",\"loggedIn\":true}",)"
                   R"("last_node_summary":"{\"key\":\"n1\",\"title\":\"Tokyo\"}"})");
  const std::string user =
      R"({"uid":"u1","email":"a@b.test","token":"t","allow_connect":1,"is_vip":0})";
  {
    // The run before: the refresh's user is kept for the next start.
    auto earlier = start({{"en", "", "US"}}, /*withEngine=*/false);
    ASSERT_TRUE(earlier);
    service_.script = [&](const business::ApiHttpRequest&) {
      return business::FakeRequestSender::ok(user);
    };
    auto kept = [&] {
      QFile f(dir_.path() + "/preferences.json");
      return f.open(QIODevice::ReadOnly) && f.readAll().contains("signed_in_user");
    };
    ASSERT_TRUE(eventually(kept, 10000));
  }
  const size_t before = service_.requests().size();
  auto instance = start({{"en", "", "US"}}, /*withEngine=*/false);
  ASSERT_TRUE(instance);
  service_.script = [](const business::ApiHttpRequest&) {
    business::FakeRequestSender::Reply held;
    held.hold = true;
    return held;
  };
  QQuickWindow* w = instance->rootWindow();
  ASSERT_TRUE(eventually([&] { return findItem(w, "home_page") != nullptr; }, 10000));
  QQuickItem* status = findItem(w, "home_connect_status");
  ASSERT_TRUE(eventually(
      [&] {
        status = findItem(w, "home_connect_status");
        return status && status->isVisible();
      },
      5000));
  EXPECT_EQ(status->property("text").toString(), QStringLiteral("Click To Connect"));
  QObject* vm = findItem(w, "home_page")->property("vm").value<QObject*>();
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->property("nodeTitle").toString(), QStringLiteral("Tokyo"));
  // The refresh follows; nothing was answered: every request of this run is still held.
  ASSERT_TRUE(eventually([&] { return sentTo("user/info", before) == 1; }, 5000));
  EXPECT_EQ(service_.heldCount(), service_.requests().size() - before);
  EXPECT_TRUE(status->isVisible());
  shoot(w, QStringLiteral("startup_signed_in_before_answers"));
  while (service_.heldCount() > 0) {
    service_.completeHeld(business::FakeRequestSender::ok(user).response);
  }
  QTest::qWait(50);
  EXPECT_TRUE(status->isVisible());
}

// After a host crash the helper may still run the tunnel: the page says connected.
TEST_F(StartupUi, AnEngineStillRunningAtStartIsShownConnected) {
  using Reply = business::FakeEngineChannel::Reply;
  engineChannel_.setDefault("status", Reply::success(toolkit::EncodableValue("Running")));
  writePreferences(R"({"locale":"en","theme_mode":"dark"})");
  auto instance = start({{"en", "", "US"}});
  ASSERT_TRUE(instance);
  QQuickWindow* w = instance->rootWindow();
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_page") != nullptr, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(w->contentItem()).contains("Connected"), 5000);
  EXPECT_FALSE(visibleTexts(w->contentItem()).contains("Click To Connect"));
  QTest::qWait(50);
  shoot(w, QStringLiteral("startup_engine_running"));
}

// The home page's connect button drives the container's connection controller: the attempt asks
// the service for the node's session and the page shows it connecting meanwhile.
TEST_F(StartupUi, ConnectButtonStartsTheConnectionControllersAttempt) {
  using Reply = business::FakeEngineChannel::Reply;
  engineChannel_.setDefault("status", Reply::success(toolkit::EncodableValue("Idle")));
  engineChannel_.setDefault("prepare", Reply::success());
  engineChannel_.setDefault("stop", Reply::success());
  writePreferences(R"({"locale":"en","theme_mode":"dark"})");
  auto instance = start({{"en", "", "US"}});
  ASSERT_TRUE(instance);
  QQuickWindow* w = instance->rootWindow();
  QTRY_VERIFY_WITH_TIMEOUT(findItem(w, "home_page") != nullptr, 10000);
  QQuickItem* page = findItem(w, "home_page");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->property("raised").toBool());
  service_.script = [](const business::ApiHttpRequest& r) {
    if (r.uri.find("node/connect") != std::string::npos) {
      business::FakeRequestSender::Reply held;
      held.hold = true;
      return held;
    }
    return business::FakeRequestSender::ok(kGuestInit);
  };
  QQuickItem* button = findItem(w, "home_connect");
  ASSERT_TRUE(button);
  QTest::qWait(50);
  const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
  QTRY_VERIFY_WITH_TIMEOUT(page->property("raised").toBool(), 5000);
  ASSERT_TRUE(page->property("raised").toBool());
  auto askedForNode = [this] {
    for (const business::ApiHttpRequest& r : service_.requests()) {
      if (r.uri.find("node/connect") != std::string::npos) return true;
    }
    return false;
  };
  QTRY_VERIFY_WITH_TIMEOUT(askedForNode(), 5000);
  EXPECT_TRUE(askedForNode());
  EXPECT_TRUE(page->property("raised").toBool());
  QTest::qWait(100);
  shoot(w, QStringLiteral("startup_home_connecting"));
  service_.failHeld(std::make_exception_ptr(std::runtime_error("offline")));
  QTRY_VERIFY_WITH_TIMEOUT(!page->property("raised").toBool(), 5000);
  EXPECT_FALSE(page->property("raised").toBool());
}

}  // namespace
}  // namespace korvix::app
