// What the running app draws over its pages: the toasts on the home page, in the bottom-left
// corner above the premium bar, never over it, in both themes and both languages; and a dialog
// opened over another one, which the mouse wheel scrolls.
#include <QWheelEvent>

#include "app/root/startup/app_start_fixture.h"

namespace korvix::app {
namespace {

using uitest::clickItem;
using uitest::findItem;
using uitest::kGuestInit;

// Starts the whole app through the shared fixture, drives it with clicks and a wheel event on
// items found by name, and checks where things are drawn or scrolled. Preferences are written
// before each start, because they choose the theme, the language and the signed-in state. The
// tests poll for a state with a time limit, and add short fixed waits where something must settle
// before a click, a measurement or a screenshot.
class AppOverlays : public uitest::AppStart {};

TEST_F(AppOverlays, ErrorToastOnTheHomePageStaysAbovePremiumBar) {
  struct Look {
    const char* prefs;
    const char* name;
  };
  const Look looks[] = {
      {R"({"locale":"en","theme_mode":"dark"})", "home_toast_dark_en"},
      {R"({"locale":"en","theme_mode":"light"})", "home_toast_light_en"},
      {R"({"locale":"zhCn","theme_mode":"dark"})", "home_toast_dark_zhCn"},
      {R"({"locale":"zhCn","theme_mode":"light"})", "home_toast_light_zhCn"},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    writePreferences(look.prefs);
    // The system locale stays US English in all four rounds, so the Chinese looks come from the
    // stored preference alone.
    std::unique_ptr<AppInstance> instance = start({{"en", "", "US"}});
    ASSERT_TRUE(instance);
    QQuickWindow* w = instance->rootWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "home_connect") != nullptr; }, 10000));
    QTest::qWait(200);
    // No engine answers: the connect fails and says so in an error toast.
    clickItem(w, findItem(w, "home_connect"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "toast_error") != nullptr; }, 10000));
    QTest::qWait(300);  // the fade-in
    QQuickItem* toast = findItem(w, "toast_error");
    QQuickItem* bar = findItem(w, "home_premium_bar");
    ASSERT_TRUE(bar);
    // Both boxes are mapped to scene coordinates, since item positions are relative to their own
    // parents and could not be compared.
    const QRectF toastBox = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
    const QRectF barBox = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    EXPECT_LE(toastBox.bottom(), barBox.top()) << "toast over the premium bar";
    // Scene y grows downwards: a bar top at 600 and a toast bottom at 592 leave 8 and pass, while
    // 593 leaves 7 and fails.
    EXPECT_GE(barBox.top() - toastBox.bottom(), 8);
    EXPECT_LT(toastBox.left(), w->width() / 2.0);  // still the bottom-left corner
    uitest::shoot(w, look.name);
    // Ends this app before the next round writes its preferences and starts another; w, toast and
    // bar must not be used after this.
    instance.reset();
    QCoreApplication::processEvents();
  }
}

TEST_F(AppOverlays, TheWheelScrollsANotificationOpenedOverTheList) {
  writePreferences(R"({"locale":"en","desktop_core_migration_v1":true,)"
                   R"("korvix.auth.logged_in":true,"korvix.auth.token":"tok"})");
  std::unique_ptr<AppInstance> instance = start({{"en", "", "US"}});
  ASSERT_TRUE(instance);
  std::string longText;
  // The doubled backslash puts the JSON escape for a line break into the text; a raw line break
  // inside a JSON string would not be valid.
  for (int i = 1; i <= 40; ++i) longText += "Line " + std::to_string(i) + " of the notice.\\n";
  const std::string item = R"({"notify_id":7,"title":"Maintenance","desc":")" + longText +
                           R"(","formatted_date":"Dec 18"})";
  // The checks go from the narrow path to the wide one: "notify/detail" and "notify/pop_info" also
  // contain "notify", so the list's branch must come after them.
  service_.script = [item](const business::ApiHttpRequest& r) {
    if (r.uri.find("user/info") != std::string::npos) {
      return business::FakeRequestSender::ok(
          R"({"uid":"u1","email":"ann@mail.test","token":"tok","allow_connect":1})");
    }
    if (r.uri.find("notify/detail") != std::string::npos)
      return business::FakeRequestSender::ok(item);
    if (r.uri.find("notify/pop_info") != std::string::npos)
      return business::FakeRequestSender::ok("null");
    if (r.uri.find("notify") != std::string::npos) {
      return business::FakeRequestSender::ok(R"({"rows":[)" + item +
                                             R"(],"total":1,"current_page":1})");
    }
    return business::FakeRequestSender::ok(kGuestInit);
  };
  QQuickWindow* w = instance->rootWindow();
  ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "home_menu") != nullptr; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentTo("user/info") >= 1; }, 5000));
  QTest::qWait(200);
  clickItem(w, findItem(w, "home_menu"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QQuickItem* entry = findItem(w, "drawer_notification");
        return entry && entry->isVisible();
      },
      5000));
  QTest::qWait(400);
  clickItem(w, findItem(w, "drawer_notification"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "notification_row:7") != nullptr; }, 5000));
  QTest::qWait(200);
  clickItem(w, findItem(w, "notification_row:7"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return findItem(w, "notification_detail_scroll") != nullptr; }, 5000));
  QQuickItem* scroll = findItem(w, "notification_detail_scroll");
  // The text must be taller than its view before the wheel turns, or there would be nothing to
  // scroll and contentY would stay 0.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return scroll->property("contentHeight").toReal() > scroll->height() &&
               findItem(w, "notification_row:7") != nullptr;  // the list stays below
      },
      5000));
  QTest::qWait(200);

  const QPointF at = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2));
  // An angle delta of -120 is one notch of a common wheel, turned to scroll down, so contentY
  // should grow from 0.
  QWheelEvent wheel(at, w->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  wheel.setTimestamp(1000);
  // Sent to the window, not to the scroll item, so that Qt Quick picks the receiver under the
  // point; if the list's dialog below took the event, the check would fail.
  QGuiApplication::sendEvent(w, &wheel);
  EXPECT_TRUE(QTest::qWaitFor([&] { return scroll->property("contentY").toReal() > 0; }, 3000));
  QTest::qWait(300);
  uitest::shoot(w, "notification_detail_over_list_scrolled");
}

}  // namespace
}  // namespace korvix::app
