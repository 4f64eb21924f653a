/*
 * Runs the notification dialogs in their real QML scene on the Qt event loop, opening them through
 * the same entry points as the app, clicking items by name and reading their text back. Each round
 * first calls show(), which clears the previous scene and sets theme, language and texts, and then
 * opens a dialog. Requests leave only after a dialog has started, so the tests wait for one to be
 * recorded before settling its promise. The task returned on opening tells when the dialog has
 * closed.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <map>
#include <memory>

#include "app/async/qt/qt_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/notification/notification_vm.h"
#include "app/screens/testing/ui_harness.h"

// These macros make static QML plugins part of the program; nothing else here refers to them, and
// the scene's imports depend on the modules being registered.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_NotificationPlugin)

namespace korvix::screens {
namespace {

using business::NotifyItem;
using business::NotifyPage;
using l10n::AppLocale;
using testing::UiHarness;

using testing::kUiLooks;
using testing::UiLook;

// Takes the date before the description, the reverse of NotifyItem's own order, so that rows
// without a description stay short to write.
NotifyItem item(std::int64_t id, std::string title, std::string date, std::string desc = "") {
  return NotifyItem{id, std::move(title), std::move(desc), std::move(date)};
}

class NotificationUiTest : public ::testing::Test {
 protected:
  // Closes the dialogs while every member still exists. Members are destroyed in reverse order, so
  // the texts and promises that the callbacks reach through this would otherwise go before the
  // host.
  ~NotificationUiTest() override {
    host.closeAll();
    ui.unload();
  }

  // Callers wrap this in ASSERT_NO_FATAL_FAILURE, because the ASSERT inside returns only from this
  // function and the test would go on without a scene.
  void show(const UiLook& theme) {
    host.closeAll();
    ui.unload();
    locale = theme.locale == std::string("zhCn") ? AppLocale::zhCn : AppLocale::en;
    // Replaces the old texts only after the dialogs that could refer to them are closed. It must
    // also come before the next list opens, whose view model reads the network hint when it is
    // constructed.
    texts = l10n::buildSync(locale);
    host.setDark(theme.dark);
    QQuickItem* root =
        ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                            {"locale", QString::fromLatin1(theme.locale)}});
    ASSERT_NE(root, nullptr) << ui.lastError().toStdString();
  }

  NotificationDeps deps() {
    NotificationDeps d;
    d.fetchList = [this](std::int64_t page) {
      listAsked.push_back(page);
      lists[page] = async::Promise<NotifyPage>();
      return lists[page].task();
    };
    d.fetchDetail = [this](std::int64_t id) {
      details[id] = async::Promise<NotifyItem>();
      return details[id].task();
    };
    // Constant, so no answer in these tests is dropped for a change of account.
    d.credentialGeneration = [] { return std::int64_t{1}; };
    d.locale = [this] { return locale; };
    d.texts = [this]() -> const l10n::Translations& { return *texts; };
    return d;
  }

  // Opens the list and waits for its first page to be asked for.
  async::Task<void> openList() {
    // Without this, requests of an earlier opening would end the wait below at once, and the test
    // would settle an old promise.
    listAsked.clear();
    async::Task<void> shown = showNotificationListDialog(deps(), host);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE(ui.waitFor([&] { return !listAsked.empty(); }));
    return shown;
  }
  void answer(std::int64_t page, NotifyPage p) {
    // Indexing the map with a page not asked for would create a promise that no load waits on.
    ASSERT_TRUE(lists.count(page));
    lists[page].setValue(std::move(p));
    ui.settle();
  }
  // A missing item yields a text that names it, so a comparison fails readably instead of
  // following a null pointer.
  QString textOf(const QString& name) {
    QQuickItem* it = ui.find(name);
    return it ? it->property("text").toString() : QString("<missing %1>").arg(name);
  }

  async::QtExecutor ex;
  UiHarness ui{480, 640};
  DialogHostVm host;
  AppLocale locale = AppLocale::en;
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(AppLocale::en);
  std::map<std::int64_t, async::Promise<NotifyPage>> lists;
  std::map<std::int64_t, async::Promise<NotifyItem>> details;
  std::vector<std::int64_t> listAsked;
};

// Three rows out of a total of 23, so the list has a next page to offer.
NotifyPage firstPage() {
  NotifyPage p;
  p.rows = {
      item(11, "Scheduled maintenance tonight on the Tokyo and Singapore nodes", "2026-12-18"),
      item(12, "New nodes in Frankfurt", "2026-12-10"),
      item(13, "Holiday offer: 30% off the yearly plan", "Dec 1")};
  p.total = 23;
  p.currentPage = 1;
  return p;
}

// Checks the list in each look first, then walks once through a row's detail, the second page and
// a close during a load.
TEST_F(NotificationUiTest, RowsOpenTheirDetailAboveTheListAndPageOn) {
  for (const UiLook& theme : kUiLooks) {
    SCOPED_TRACE(theme.suffix().toStdString());
    ASSERT_NO_FATAL_FAILURE(show(theme));
    async::Task<void> list = openList();
    ASSERT_NO_FATAL_FAILURE(answer(1, firstPage()));
    ASSERT_TRUE(ui.waitForItem("notification_row:13"));
    EXPECT_EQ(testing::accessibleName(ui.find("notification_row:12")), "New nodes in Frankfurt");
    EXPECT_TRUE(ui.find("shell_page_next"));
    ui.screenshot("notification_list_" + theme.suffix());
    ASSERT_TRUE(ui.click("notification_list_close"));
    ASSERT_TRUE(ui.waitFor([&] { return list.done(); }));
  }

  ASSERT_NO_FATAL_FAILURE(show(kUiLooks[0]));
  async::Task<void> list = openList();
  ASSERT_NO_FATAL_FAILURE(answer(1, firstPage()));
  ASSERT_TRUE(ui.click(ui.waitForItem("notification_row:12")));
  // The row's own title and date show before the service answers.
  ASSERT_TRUE(ui.waitForItem("notification_detail_title"));
  // The request goes out and stays unanswered here, so the title and date read next can only come
  // from the row.
  ASSERT_TRUE(ui.waitFor([&] { return details.count(12) == 1; }));
  EXPECT_EQ(textOf("notification_detail_title"), "New nodes in Frankfurt");
  EXPECT_EQ(textOf("notification_detail_date"), "2026-12-10");
  // The title is the same as the row's; the longer date is what shows that the service's copy has
  // arrived.
  details[12].setValue(item(12, "New nodes in Frankfurt", "2026-12-10 09:00",
                            "Two new nodes in Frankfurt are online for every plan."));
  ASSERT_TRUE(ui.waitFor([&] { return textOf("notification_detail_date") == "2026-12-10 09:00"; }));
  ui.screenshot("notification_detail_over_list_dark_en");
  ASSERT_TRUE(ui.click("notification_detail_close"));
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("notification_detail_title") == nullptr; }));
  EXPECT_FALSE(list.done());  // the list stayed open beneath

  ASSERT_TRUE(ui.click("shell_page_next"));
  ASSERT_TRUE(ui.waitFor([&] { return lists.count(2) == 1; }));
  NotifyPage second;
  second.rows = {item(14, "Older notice", "Nov 2")};
  second.total = 23;
  second.currentPage = 2;
  ASSERT_NO_FATAL_FAILURE(answer(2, second));
  ASSERT_TRUE(ui.waitForItem("notification_row:14"));
  // The second page replaces the rows of the first instead of adding to them.
  EXPECT_FALSE(ui.find("notification_row:11"));
  ui.screenshot("notification_list_page2_dark_en");

  // A reload still under way when the list closes is dropped.
  ASSERT_TRUE(ui.click("shell_page_prev"));
  // Pages 1, 2 and 1 again. The detail's request is kept in its own map and does not count here.
  ASSERT_TRUE(ui.waitFor([&] { return listAsked.size() == 3; }));
  ASSERT_TRUE(ui.click("notification_list_close"));
  ASSERT_TRUE(ui.waitFor([&] { return list.done(); }));
  // Settles the third request, whose list is already closed; nothing may open again because of it.
  lists[1].setValue(firstPage());
  ui.settle();
  EXPECT_EQ(host.openCount(), 0);
}

// In each look an empty list, then a failed one that recovers through its reload button.
TEST_F(NotificationUiTest, EmptyAndFailedListsInBothThemesAndLanguages) {
  for (const UiLook& theme : kUiLooks) {
    SCOPED_TRACE(theme.suffix().toStdString());
    ASSERT_NO_FATAL_FAILURE(show(theme));
    async::Task<void> list = openList();
    ASSERT_NO_FATAL_FAILURE(answer(1, NotifyPage{}));
    ui.settle();
    ui.screenshot("notification_list_empty_" + theme.suffix());
    EXPECT_FALSE(ui.find("shell_page_next"));
    ASSERT_TRUE(ui.click("notification_list_close"));
    ASSERT_TRUE(ui.waitFor([&] { return list.done(); }));

    list = openList();
    // The exception carries no message, so the hint in the current language is expected.
    lists[1].setError(std::make_exception_ptr(business::ApiException("empty_data", "")));
    ASSERT_TRUE(ui.waitForItem("shell_paged_reload"));
    EXPECT_EQ(textOf("shell_paged_error"), QString::fromStdString(texts->networkError()));
    ui.screenshot("notification_list_error_" + theme.suffix());
    ASSERT_TRUE(ui.click("shell_paged_reload"));
    // Waits for the opening's request and the reload's. Before the second one, lists[1] is still
    // the promise that has already failed.
    ASSERT_TRUE(ui.waitFor([&] { return listAsked.size() == 2; }));
    ASSERT_NO_FATAL_FAILURE(answer(1, firstPage()));
    EXPECT_TRUE(ui.waitForItem("notification_row:11"));
    ASSERT_TRUE(ui.click("notification_list_close"));
    ASSERT_TRUE(ui.waitFor([&] { return list.done(); }));
  }
  // The service's own message is shown as it is, as plain text.
  ASSERT_NO_FATAL_FAILURE(show(kUiLooks[0]));
  // Left open when the test ends; the fixture's destructor closes it before the scene is unloaded.
  async::Task<void> list = openList();
  lists[1].setError(
      std::make_exception_ptr(business::ApiException("api_500", "<b>Busy</b>, retry")));
  ASSERT_TRUE(ui.waitForItem("shell_paged_reload"));
  EXPECT_EQ(textOf("shell_paged_error"), "<b>Busy</b>, retry");
  ui.screenshot("notification_list_service_error_dark_en");
}

// Opens the detail directly, without a list beneath it, as a banner does.
TEST_F(NotificationUiTest, ALongDetailScrollsAndAFailedFetchKeepsTheNoticeShown) {
  std::string longText;
  // Thirty sentences make the text taller than its scroll area, which the height checks below rely
  // on.
  for (int i = 1; i <= 30; ++i) {
    longText += "Line " + std::to_string(i) + ": the Tokyo nodes move to a new data centre. ";
  }
  // From the banner: the notice's formatted date is the date.
  const NotifyItem fromBanner =
      notifyItemOfPop(business::NotifyPop{31, "Maintenance <i>tonight</i>", longText, "Dec 18"});
  for (const UiLook& theme : kUiLooks) {
    SCOPED_TRACE(theme.suffix().toStdString());
    ASSERT_NO_FATAL_FAILURE(show(theme));
    // Otherwise the entry from the previous look would satisfy the wait below, and the error would
    // go to a promise of a closed dialog.
    details.clear();
    async::Task<void> shown = showNotificationDetailDialog(deps(), host, 31, fromBanner);
    ASSERT_TRUE(ui.waitForItem("notification_detail_description"));
    ASSERT_TRUE(ui.waitFor([&] { return details.count(31) == 1; }));
    // The message "down" appears nowhere: the detail swallows the failure, and title, date and
    // description stay those of the banner.
    details[31].setError(std::make_exception_ptr(business::ApiException("api_500", "down")));
    ui.settle();
    EXPECT_EQ(textOf("notification_detail_title"), "Maintenance <i>tonight</i>");
    EXPECT_EQ(textOf("notification_detail_date"), "Dec 18");
    EXPECT_EQ(textOf("notification_detail_description"), QString::fromStdString(longText));
    QQuickItem* scroll = ui.find("notification_detail_scroll");
    ASSERT_TRUE(scroll);
    // The content overflows and scrolls inside the card, while the card itself stays within 300.
    EXPECT_GT(scroll->property("contentHeight").toReal(), scroll->height());
    EXPECT_LE(ui.find("notification_detail_card")->height(), 300);
    ui.screenshot("notification_detail_long_" + theme.suffix());
    ASSERT_TRUE(ui.click("notification_detail_close"));
    ASSERT_TRUE(ui.waitFor([&] { return shown.done(); }));
  }

  // Without a date the date line is left out; a short text keeps the card short.
  ASSERT_NO_FATAL_FAILURE(show(kUiLooks[1]));
  // The test gives this request no answer, so what is checked comes from the item passed in, whose
  // date is empty.
  async::Task<void> shown = showNotificationDetailDialog(
      deps(), host, 32, item(32, "Welcome", "", "Thanks for joining."));
  ASSERT_TRUE(ui.waitForItem("notification_detail_title"));
  EXPECT_FALSE(ui.find("notification_detail_date"));
  EXPECT_LT(ui.find("notification_detail_card")->height(), 120);
  ui.screenshot("notification_detail_short_light_en");
}

}  // namespace
}  // namespace korvix::screens
