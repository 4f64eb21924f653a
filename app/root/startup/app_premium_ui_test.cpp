// The premium bar and the premium sheet in the running app: the bar asks a guest to sign in, also
// once a user has signed in and logged out again while the log-out's toast is still up (the toast
// must not lie over the bar); for a signed-in user it opens the sheet, which the escape key and a
// tap on the barrier close.
#include "app/root/startup/app_start_fixture.h"
#include "app/screens/testing/visible_item.h"

namespace korvix::app {
namespace {

using business::FakeRequestSender;
using screens::testing::findVisible;
using screens::testing::forEachItem;
using uitest::clickItem;
using uitest::findItem;

// Whether a toast shows (its box is named for its kind); an item's visibility includes its
// ancestors'.
bool toastShown(QQuickItem* item) {
  bool shown = false;
  forEachItem(item, [&shown](QQuickItem* i) {
    const QString name = i->objectName();
    if (i->isVisible() && name.startsWith("toast_") && name != "toast_close") shown = true;
  });
  return shown;
}

class AppPremium : public uitest::AppStart {
 protected:
  // The service as a user meets it: a guest until signing in and again after signing out.
  void serve() {
    service_.script = [this](const business::ApiHttpRequest& r) {
      auto user = [](const std::string& email, const std::string& token) {
        return R"({"uid":"u-1","email":")" + email + R"(","token":")" + token +
               R"(","allow_connect":1})";
      };
      const auto is = [&r](const char* path) { return r.uri.find(path) != std::string::npos; };
      if (is("device/init") || is("user/signout")) {
        signedIn_ = false;
        return FakeRequestSender::ok(R"({"user_info":)" + user("", "guest-1") +
                                     R"(,"contact":{}})");
      }
      if (is("user/signin")) {
        signedIn_ = true;
        return FakeRequestSender::ok(R"({"user_info":)" + user("a@example.test", "user-1") + "}");
      }
      if (is("user/info"))
        return FakeRequestSender::ok(user(signedIn_ ? "a@example.test" : "", ""));
      if (is("plans")) return FakeRequestSender::ok("[]");
      if (is("notify/pop_info")) return FakeRequestSender::ok("null");
      return FakeRequestSender::ok(R"({"rows":[],"list":[],"total":0,"current_page":1})");
    };
  }

  QQuickWindow* startHome(const QByteArray& prefs) {
    writePreferences(prefs);
    instance_ = start({{"en", "", "US"}});
    if (!instance_) return nullptr;
    serve();
    QQuickWindow* w = instance_->rootWindow();
    if (!QTest::qWaitFor([w] { return findItem(w, "home_page") != nullptr; }, 10000))
      return nullptr;
    QTest::qWait(300);
    return w;
  }

  // A signed-in user, once the start's own refresh of the user has been answered.
  QQuickWindow* startSignedIn() {
    signedIn_ = true;
    QQuickWindow* w = startHome(R"({"locale":"en","desktop_core_migration_v1":true,)"
                                R"("korvix.auth.logged_in":true,"korvix.auth.token":"tok"})");
    if (!w || !QTest::qWaitFor([&] { return sentTo("user/info") >= 1; }, 5000)) return nullptr;
    QTest::qWait(200);
    return w;
  }

  bool shown(QQuickWindow* w, const char* name, int ms = 5000) {
    return QTest::qWaitFor([&] { return findVisible(w->contentItem(), name) != nullptr; }, ms);
  }
  bool gone(QQuickWindow* w, const char* name) {
    return QTest::qWaitFor([&] { return findVisible(w->contentItem(), name) == nullptr; }, 5000);
  }
  // Clicks the item once it shows.
  void tap(QQuickWindow* w, const char* name) {
    ASSERT_TRUE(shown(w, name)) << name;
    QTest::qWait(300);  // the drawer's and the dialogs' opening transitions
    clickItem(w, findVisible(w->contentItem(), name));
  }
  void type(QQuickWindow* w, const char* field, const char* text) {
    ASSERT_NO_FATAL_FAILURE(tap(w, field));
    for (const char* c = text; *c != 0; ++c) QTest::keyClick(w, *c);
  }

  std::unique_ptr<AppInstance> instance_;
  bool signedIn_ = false;
};

TEST_F(AppPremium, TheBarAsksAGuestToSignInBeforeASignInAndAfterALogOut) {
  QQuickWindow* w = startHome(R"({"locale":"en"})");
  ASSERT_TRUE(w);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // After the log-out its toast is still up, in the corner above the bar.
    if (round == 1) {
      EXPECT_TRUE(toastShown(w->contentItem()));
    }
    ASSERT_NO_FATAL_FAILURE(tap(w, "home_premium_bar"));
    ASSERT_TRUE(shown(w, "sign_in_email")) << "the bar did not ask the guest to sign in";
    EXPECT_FALSE(findVisible(w->contentItem(), "premium_pay"));
    if (round == 1) {
      uitest::shoot(w, "premium_bar_after_log_out");
    }
    // Closed by the escape key from its field, then asked again and closed by its close icon.
    ASSERT_NO_FATAL_FAILURE(tap(w, "sign_in_email"));
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_TRUE(gone(w, "sign_in_email"));
    ASSERT_NO_FATAL_FAILURE(tap(w, "home_premium_bar"));
    ASSERT_TRUE(shown(w, "sign_in_email")) << "the bar did not ask again";
    ASSERT_NO_FATAL_FAILURE(tap(w, "sign_in_close"));
    ASSERT_TRUE(gone(w, "sign_in_email"));

    // Signing in through the drawer, the premium sheet, then logging out through the drawer's
    // confirmation.
    ASSERT_NO_FATAL_FAILURE(tap(w, "home_menu"));
    ASSERT_NO_FATAL_FAILURE(tap(w, "drawer_sign_in"));
    ASSERT_NO_FATAL_FAILURE(type(w, "sign_in_email", "a@example.test"));
    ASSERT_NO_FATAL_FAILURE(type(w, "sign_in_password", "secret-pass-1"));
    ASSERT_NO_FATAL_FAILURE(tap(w, "sign_in_submit"));
    ASSERT_TRUE(gone(w, "sign_in_submit"));
    ASSERT_TRUE(signedIn_);
    ASSERT_NO_FATAL_FAILURE(tap(w, "home_premium_bar"));
    ASSERT_TRUE(shown(w, "premium_pay"));
    QTest::qWait(300);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, 60));
    ASSERT_TRUE(gone(w, "premium_pay"));
    QTest::qWait(200);
    QTest::keyClick(w, Qt::Key_Escape);
    QTest::qWait(200);
    QTest::keyClick(w, Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(tap(w, "home_menu"));
    ASSERT_NO_FATAL_FAILURE(tap(w, "drawer_log_out"));
    ASSERT_NO_FATAL_FAILURE(tap(w, "logout_confirm_confirm"));
    ASSERT_TRUE(gone(w, "logout_confirm_confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !signedIn_; }, 5000));
    QTest::qWait(300);
  }
}

TEST_F(AppPremium, TheSheetClosesOnEscapeAndOnTheBarrier) {
  QQuickWindow* w = startSignedIn();
  ASSERT_TRUE(w);

  ASSERT_NO_FATAL_FAILURE(tap(w, "home_premium_bar"));
  ASSERT_TRUE(shown(w, "premium_pay"));
  QTest::qWait(300);
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_TRUE(gone(w, "premium_pay")) << "escape left the sheet open";
  QTest::qWait(500);

  // Open again (the bar's mark of an open sheet was cleared), then a tap above the sheet.
  ASSERT_NO_FATAL_FAILURE(tap(w, "home_premium_bar"));
  QTest::qWait(500);
  ASSERT_TRUE(shown(w, "premium_pay"));
  QTest::qWait(300);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, 10));
  EXPECT_TRUE(gone(w, "premium_pay"));
}

// The dialogs on the common frame take the escape key as the sheet does, with no field focused.
TEST_F(AppPremium, DrawerDialogsCloseOnEscape) {
  QQuickWindow* w = startSignedIn();
  ASSERT_TRUE(w);
  const std::pair<const char*, const char*> dialogs[] = {
      {"drawer_version_info", "version_info_close"},
      {"drawer_notification", "notification_list_close"},
      {"drawer_log_out", "logout_confirm_cancel"},
  };
  for (const auto& [entry, close] : dialogs) {
    SCOPED_TRACE(entry);
    ASSERT_NO_FATAL_FAILURE(tap(w, "home_menu"));
    ASSERT_NO_FATAL_FAILURE(tap(w, entry));
    ASSERT_TRUE(shown(w, close));
    QTest::qWait(300);
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_TRUE(gone(w, close)) << "escape left the dialog open";
    // Close it anyway for the next entry.
    if (QQuickItem* left = findVisible(w->contentItem(), close)) clickItem(w, left);
    ASSERT_TRUE(gone(w, close));
  }
}

}  // namespace
}  // namespace korvix::app
