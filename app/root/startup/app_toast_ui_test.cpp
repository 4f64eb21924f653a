// Where the running app shows its toasts on the home page: in the bottom-left corner, above the
// premium bar, never over it, in both themes and both languages.
#include "app/root/startup/app_start_fixture.h"

namespace korvix::app {
namespace {

using uitest::clickItem;
using uitest::findItem;

class AppToast : public uitest::AppStart {};

TEST_F(AppToast, ErrorToastOnTheHomePageStaysAbovePremiumBar) {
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
    const QRectF toastBox = toast->mapRectToScene(QRectF(0, 0, toast->width(), toast->height()));
    const QRectF barBox = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    EXPECT_LE(toastBox.bottom(), barBox.top()) << "toast over the premium bar";
    EXPECT_GE(barBox.top() - toastBox.bottom(), 8);
    EXPECT_LT(toastBox.left(), w->width() / 2.0);  // still the bottom-left corner
    uitest::shoot(w, look.name);
    instance.reset();
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace korvix::app
