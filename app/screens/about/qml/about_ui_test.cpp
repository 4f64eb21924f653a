/*
 * Drives the version info and upgrade dialogs with real clicks and keys in a test window, while
 * the services behind them are fakes. A check stays pending until the test completes the `fetch`
 * promise, which lets a test look at the dialog before, during and after the answer. The effects
 * are read from the recorded links, the toasts, the number of open dialogs and whether the task
 * returned by the show function is done.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <optional>

#include "app/async/qt/qt_executor.h"
#include "app/screens/about/qml/version_info_vm.h"
#include "app/screens/testing/dialog_ui_fixture.h"
#include "app/screens/upgrade/qml/upgrade_dialog_vm.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/gen/translations.h"

// Static QML plugins have to be referenced from the program, or the linker may drop them and the
// QML imports fail at run time.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AboutPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_UpgradePlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

class AboutUi : public testing::DialogUiFixture {
 protected:
  // The lambdas capture the fixture, so what the dialogs do ends up in its `fetch`, `launched` and
  // `toasts` members.
  VersionInfoServices versionServices() {
    VersionInfoServices s;
    s.packageVersion = [] { return async::Task<std::string>::fromValue("3.0.3+22"); };
    s.fetchUpgrade = [this] {
      // Each check replaces the promise, so `fetch->setValue` answers the latest one. It may be
      // called only after a check has started, since the optional is empty before that.
      fetch.emplace();
      return fetch->task();
    };
    s.launchExternalUrl = [this](std::string url) {
      // The link is recorded before it is judged, so `launched` also holds refused ones.
      launched.push_back(url);
      return async::Task<bool>::fromValue(url.rfind("https://", 0) == 0);
    };
    s.toasts = &toasts;
    s.text = [this](const std::string& key) { return text(key); };
    return s;
  }
  UpgradeDialogServices upgradeServices() {
    VersionInfoServices v = versionServices();
    return UpgradeDialogServices{v.launchExternalUrl, v.toasts, v.text};
  }
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (const auto& t : toasts.shown().value()) out.push_back(t.message);
    return out;
  }
  void clearToasts() {
    for (const auto& t : toasts.shown().value()) toasts.close(t.id);
  }
  // `force` 0 makes an offer the user may put off, 1 a forced one. The text holds a backslash
  // followed by the letter n, not a line break, and the link has a space at both ends; the
  // optional offer test expects both to be cleaned up.
  static business::AppUpgradeInfo offer(std::int64_t force) {
    business::AppUpgradeInfo info;
    info.needUpgrade = 1;
    info.isForce = force;
    info.latestVersion = "3.1.0";
    info.desc = "Faster connections\\nFixes for sign-in";
    info.upgradeUrl = " https://example.test/korvix ";
    return info;
  }

  std::optional<async::Promise<std::optional<business::AppUpgradeInfo>>> fetch;
  std::vector<std::string> launched;
};

TEST_F(AboutUi, VersionInfoShowsTheVersionAndChecks) {
  for (const auto& [dark, locale] : {std::pair{true, "en"}, std::pair{false, "en"},
                                     std::pair{true, "zhCn"}, std::pair{false, "zhCn"}}) {
    SCOPED_TRACE(shot("case").toStdString());
    // A failed ASSERT inside load only leaves load itself; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    // The toast list is compared as a whole below, so a toast left from the pass before would fail
    // it.
    clearToasts();
    async::Task<void> dialog = showVersionInfoDialog(versionServices(), host);
    QQuickItem* version = ui.waitForItem("version_info_version");
    ASSERT_TRUE(version);
    // The version comes through a task, so the text is waited for. "3.0.3+22" has to appear
    // without its build part, hence the ending "3.0.3".
    ASSERT_TRUE(ui.waitFor([&] { return version->property("text").toString().endsWith("3.0.3"); }));
    EXPECT_EQ(version->property("text").toString().toStdString(), text("about.version") + " 3.0.3");
    ui.screenshot(shot("version_info"));

    // A check: the dots, then "latest version"; the card reacts again.
    ASSERT_TRUE(ui.click("version_info_check"));
    ASSERT_TRUE(ui.waitForItem("version_info_checking"));
    ui.screenshot(shot("version_info_checking"));
    ASSERT_TRUE(ui.click("version_info_check"));  // ignored while checking
    // An empty answer means there is no newer version.
    fetch->setValue(std::nullopt);
    ASSERT_TRUE(ui.waitFor([&] { return ui.find("version_info_checking") == nullptr; }));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{text("about.appUpgradeNoAvailableMsg")});
    waitForToast("toast_success");
    ui.screenshot(shot("version_info_latest"));

    // The barrier does not close it; the close icon does.
    QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Gives a dialog that wrongly reacts to the click time to close before the check below.
    ui.settle();
    EXPECT_FALSE(dialog.done());
    ASSERT_TRUE(ui.click("version_info_close"));
    ASSERT_TRUE(ui.waitFor([&] { return dialog.done(); }));
  }
}

TEST_F(AboutUi, ANewerVersionOpensTheUpgradeDialogOnTop) {
  ASSERT_NO_FATAL_FAILURE(load(true, "en"));
  async::Task<void> dialog = showVersionInfoDialog(versionServices(), host);
  ASSERT_TRUE(ui.waitForItem("version_info_check"));
  ASSERT_TRUE(ui.click("version_info_check"));
  fetch->setValue(offer(0));
  QQuickItem* later = ui.waitForItem("upgrade_later");
  ASSERT_TRUE(later);
  // The version info dialog stays open beneath the upgrade dialog, so two are counted.
  EXPECT_EQ(host.openCount(), 2);
  ui.screenshot("version_info_upgrade_on_top");
  ASSERT_TRUE(ui.click(later));
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("upgrade_now") == nullptr; }));
  // Back on the version info dialog, which stopped checking.
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("version_info_checking") == nullptr; }));
  EXPECT_TRUE(ui.find("version_info_check"));
  EXPECT_TRUE(toastTexts().empty());
  EXPECT_FALSE(dialog.done());
}

// The check is answered only after its dialog has gone; the late offer must open no dialog and
// show no toast.
TEST_F(AboutUi, ClosingWhileACheckRunsShowsNothingAfterwards) {
  ASSERT_NO_FATAL_FAILURE(load(false, "en"));
  async::Task<void> dialog = showVersionInfoDialog(versionServices(), host);
  ASSERT_TRUE(ui.waitForItem("version_info_check"));
  ASSERT_TRUE(ui.click("version_info_check"));
  ASSERT_TRUE(ui.click("version_info_close"));
  ASSERT_TRUE(ui.waitFor([&] { return dialog.done(); }));
  fetch->setValue(offer(0));
  ui.settle();
  ui.settle();
  EXPECT_EQ(host.openCount(), 0);
  EXPECT_FALSE(ui.find("upgrade_now"));
  EXPECT_TRUE(toastTexts().empty());
}

TEST_F(AboutUi, OptionalOfferClosesByBarrierNextTimeOrAnOpenedLink) {
  for (const auto& [dark, locale] : {std::pair{true, "en"}, std::pair{false, "zhCn"}}) {
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    async::Task<void> byBarrier = showUpgradeDialog(upgradeServices(), host, offer(0));
    QQuickItem* desc = ui.waitForItem("upgrade_desc");
    ASSERT_TRUE(desc);
    EXPECT_EQ(desc->property("text").toString(), "Faster connections\nFixes for sign-in");
    // The real line break in the text must also be laid out as more than one line.
    EXPECT_GT(desc->property("lineCount").toInt(), 1);
    EXPECT_TRUE(ui.find("upgrade_later"));
    ui.screenshot(shot("upgrade_optional"));
    QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(ui.waitFor([&] { return byBarrier.done(); }));
  }

  launched.clear();
  async::Task<void> byLink = showUpgradeDialog(upgradeServices(), host, offer(0));
  ASSERT_TRUE(ui.waitForItem("upgrade_now"));
  ASSERT_TRUE(ui.click("upgrade_now"));
  ASSERT_TRUE(ui.waitFor([&] { return byLink.done(); }));
  // The link reaches the opener without the spaces that offer() puts around it.
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.test/korvix"});
}

TEST_F(AboutUi, ForcedOfferStaysThroughBarrierEscapeTheBrowserAndTheExpiry) {
  for (const auto& [dark, locale] : {std::pair{true, "en"}, std::pair{false, "en"},
                                     std::pair{true, "zhCn"}, std::pair{false, "zhCn"}}) {
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    // The fixture lives through all four passes, so without clearing, the two links of the first
    // pass would already satisfy the wait for two in the next.
    launched.clear();
    clearToasts();
    async::Task<void> forced = showUpgradeDialog(upgradeServices(), host, offer(1));
    ASSERT_TRUE(ui.waitForItem("upgrade_now"));
    EXPECT_FALSE(ui.find("upgrade_later"));
    ui.screenshot(shot("upgrade_forced"));

    QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::keyClick(&ui.window(), Qt::Key_Escape);
    ASSERT_TRUE(ui.click("upgrade_now"));
    // The second click works only if the dialog outlived the first successful opening, which would
    // have closed an optional offer.
    ASSERT_TRUE(ui.click("upgrade_now"));
    ASSERT_TRUE(ui.waitFor([&] { return launched.size() == 2; }));
    // Closes the dialogs on other routes; the forced offer must survive because its route is on
    // the list of exceptions.
    host.closeAllExcept({kForceUpgradeRoute});
    ui.settle();
    EXPECT_FALSE(forced.done());
    EXPECT_TRUE(ui.find("upgrade_now"));
    EXPECT_TRUE(toastTexts().empty());
  }
}

// Uses an optional offer, which an opened link would close, so the dialog staying open here comes
// from the link being refused.
TEST_F(AboutUi, AnInvalidLinkIsReportedAndTheDialogStays) {
  ASSERT_NO_FATAL_FAILURE(load(true, "en"));
  business::AppUpgradeInfo info = offer(0);
  info.upgradeUrl = "ftp://example.test/korvix";
  async::Task<void> dialog = showUpgradeDialog(upgradeServices(), host, info);
  ASSERT_TRUE(ui.waitForItem("upgrade_now"));
  ASSERT_TRUE(ui.click("upgrade_now"));
  ASSERT_TRUE(ui.waitFor([&] { return !toastTexts().empty(); }));
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Upgrade link is invalid"});
  waitForToast("toast_error");
  EXPECT_FALSE(dialog.done());
  ui.screenshot("upgrade_invalid_link_dark_en");
}

}  // namespace
}  // namespace korvix::screens
