/*
 * Drives the list and detail controllers without a window, on a virtual executor and against a
 * fake service whose promises the tests settle by hand. A test starts a load, runs the executor
 * until idle so that the request is really made, then changes the account, the language or the
 * dialog, and only then settles the promise. That order matters: the scope is noted when the
 * request goes out, and a promise settled earlier would be replaced by the request. The checks
 * read the query's rows and error, or the shown item, once the load has finished.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "app/async/testing.h"
#include "app/business/errors/errors.h"
#include "app/business/models/test_json.h"
#include "app/screens/notification/notification_dialogs.h"

namespace korvix::screens {
namespace {

using business::NotifyItem;
using business::NotifyPage;
using l10n::AppLocale;

// A service whose answers the test completes one by one, with the session's generation and the
// language the test moves.
struct FakeService {
  // Keyed by page. A repeated request for a page overwrites its promise, so lists[1] belongs to
  // the latest request for page 1.
  std::map<std::int64_t, async::Promise<NotifyPage>> lists;
  std::map<std::int64_t, async::Promise<NotifyItem>> details;
  // The pages in the order they were requested, repeats included, so the retries of a dropped
  // answer can be counted.
  std::vector<std::int64_t> asked;
  // The starting number has no weight: scopes are compared for equality, so only a change between
  // request and answer counts.
  std::int64_t generation = 3;
  AppLocale locale = AppLocale::en;
  // Independent of locale above: a test can swap the texts without changing the scope, or change
  // the scope and keep the texts.
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(AppLocale::en);

  // The callbacks point at this object, so it must outlive the controllers built from them.
  NotificationDeps deps() {
    NotificationDeps d;
    d.fetchList = [this](std::int64_t page) {
      asked.push_back(page);
      lists[page] = async::Promise<NotifyPage>();
      return lists[page].task();
    };
    d.fetchDetail = [this](std::int64_t id) {
      details[id] = async::Promise<NotifyItem>();
      return details[id].task();
    };
    d.credentialGeneration = [this] { return generation; };
    d.locale = [this] { return locale; };
    d.texts = [this]() -> const l10n::Translations& { return *texts; };
    return d;
  }
};

NotifyPage pageOf(const char* json) {
  return NotifyPage::fromJson(business::testing::parseJson(json));
}

class NotificationListTest : public ::testing::Test {
 protected:
  async::VirtualExecutor ex;
  FakeService service;
  // Declared after service so that it is destroyed first, while the callbacks it holds still have
  // their target.
  NotificationListController list{service.deps()};
};

TEST_F(NotificationListTest, ListsTheServicePageWithTheFormattedDateWhereTheDateIsAbsent) {
  async::Task<void> loading = list.reload();
  ex.runUntilIdle();
  EXPECT_TRUE(list.query().loading());
  // The second row gives its id as the string "6" and has only formatted_date, yet is expected as
  // the number 6 with the date "Dec 2". A total of 21 leaves a next page to go to.
  service.lists[1].setValue(pageOf(R"({"rows": [
      {"notify_id": 5, "title": "Maintenance", "desc": "Tonight", "date": "2026-12-01"},
      {"notify_id": "6", "title": "New nodes", "desc": "Tokyo", "formatted_date": "Dec 2"}],
    "total": 21, "current_page": 1})"));
  async::runToCompletion(ex, loading);
  ASSERT_EQ(list.query().rows().size(), 2u);
  EXPECT_EQ(list.query().rows()[0].date, "2026-12-01");
  EXPECT_EQ(list.query().rows()[1].notifyId, 6);
  EXPECT_EQ(list.query().rows()[1].date, "Dec 2");
  EXPECT_TRUE(list.query().view().nextEnabled());

  async::Task<void> second = list.next();
  ex.runUntilIdle();
  service.lists[2].setValue(pageOf(R"({"rows": [{"notify_id": 7, "title": "Last"}]})"));
  async::runToCompletion(ex, second);
  EXPECT_EQ(service.asked, (std::vector<std::int64_t>{1, 2}));
  // A page answer without a page number counts as page 1, as the service's page model says.
  EXPECT_EQ(list.query().page(), 1);
  // The answer has no total either: 1 is expected, and the 21 of the first answer does not linger.
  EXPECT_EQ(list.query().total(), 1);
}

TEST_F(NotificationListTest, AFailedFirstLoadShowsTheServiceMessageOrTheNetworkHint) {
  const std::string hint = "Network error, please click refresh";
  struct Case {
    std::exception_ptr error;
    std::string shown;
  };
  // A service message wins when it has text. An empty message, or an exception of another type,
  // gives the hint; the text "socket" is not shown.
  const Case cases[] = {
      {std::make_exception_ptr(business::ApiException("api_500", "Service busy")), "Service busy"},
      {std::make_exception_ptr(business::ApiException("empty_data", "")), hint},
      {std::make_exception_ptr(std::runtime_error("socket")), hint},
  };
  for (const Case& c : cases) {
    async::Task<void> loading = list.reload();
    ex.runUntilIdle();
    service.lists[1].setError(c.error);
    async::runToCompletion(ex, loading);
    ASSERT_TRUE(list.query().error());
    EXPECT_EQ(*list.query().error(), c.shown);
  }
  // Only the texts change, not the locale, so the scope stays equal and the failure is not
  // dropped. The error mapping asks for the texts when the failure arrives, which is why the same
  // controller now answers in Chinese.
  service.texts = l10n::buildSync(AppLocale::zhCn);
  async::Task<void> loading = list.reload();
  ex.runUntilIdle();
  service.lists[1].setError(std::make_exception_ptr(business::ApiException("http_502", "")));
  async::runToCompletion(ex, loading);
  EXPECT_EQ(*list.query().error(), "网络错误，请点击刷新");
}

TEST_F(NotificationListTest, AnAnswerForAnotherAccountOrLanguageOrAClosedDialogIsDropped) {
  struct Case {
    const char* what;
    bool newGeneration;
    bool newLocale;
  };
  // Each case moves one half of the scope, which shows that either half alone is enough to drop an
  // answer.
  for (const Case& c : {Case{"generation", true, false}, Case{"language", false, true}}) {
    SCOPED_TRACE(c.what);
    NotificationListController fresh(service.deps());
    async::Task<void> loading = fresh.reload();
    ex.runUntilIdle();
    if (c.newGeneration) ++service.generation;
    if (c.newLocale) service.locale = AppLocale::zhCn;
    service.lists[1].setValue(pageOf(R"({"rows": [{"notify_id": 1, "title": "Old"}]})"));
    ex.runUntilIdle();
    // Nothing of the other account or language is shown, no error either: the list keeps
    // loading and asks again as things are now.
    EXPECT_TRUE(fresh.query().rows().empty());
    EXPECT_TRUE(fresh.query().loading());
    EXPECT_FALSE(fresh.query().error());
    // A failure that comes back after another change is dropped the same way.
    if (c.newGeneration) ++service.generation;
    // Going back to English is still a change: the second request noted Chinese, and an answer is
    // compared with the scope of its own request, not of the first one. In the other case the
    // generation goes 3, 4, 5.
    if (c.newLocale) service.locale = AppLocale::en;
    service.lists[1].setError(std::make_exception_ptr(business::ApiException("http_502", "")));
    ex.runUntilIdle();
    EXPECT_TRUE(fresh.query().loading());
    // Nothing has changed since the third request, so this answer is accepted and the load that
    // began with the first request ends.
    service.lists[1].setValue(pageOf(R"({"rows": [{"notify_id": 2, "title": "New"}]})"));
    async::runToCompletion(ex, loading);
    EXPECT_FALSE(fresh.query().error());
    ASSERT_EQ(fresh.query().rows().size(), 1u);
    EXPECT_EQ(fresh.query().rows()[0].title, "New");
  }

  async::Task<void> loading = list.reload();
  ex.runUntilIdle();
  list.close();
  service.lists[1].setValue(pageOf(R"({"rows": [{"notify_id": 1, "title": "Late"}]})"));
  async::runToCompletion(ex, loading);
  EXPECT_TRUE(list.query().rows().empty());
  EXPECT_TRUE(list.query().disposed());
  // A reload on a disposed query finishes without asking the service; a request here would make
  // the count below 8.
  async::Task<void> afterClose = list.reload();
  ex.runUntilIdle();
  EXPECT_TRUE(afterClose.done());
  EXPECT_EQ(service.asked.size(), 7u);  // three per case and the one before closing
}

TEST(NotificationDetail, ShowsTheKnownItemAtOnceAndTheServiceCopyOnlyWhileItBelongs) {
  async::VirtualExecutor ex;
  FakeService service;
  // The banner's item: the notice's formatted date stands in for the date.
  const NotifyItem known =
      notifyItemOfPop(business::NotifyPop{9, "Maintenance", "Tonight", "Dec 1"});
  // Differs from the known item in title, description and date, so each comparison below can tell
  // which of the two is shown.
  const NotifyItem fetched{9, "Maintenance window", "Tonight 22:00 to 23:00 UTC", "2026-12-01"};

  enum class Outcome { answered, failed, otherAccount, otherLanguage, closed };
  struct Case {
    Outcome outcome;
    bool replaced;
  };
  for (const Case& c : {Case{Outcome::answered, true}, Case{Outcome::failed, false},
                        Case{Outcome::otherAccount, false}, Case{Outcome::otherLanguage, false},
                        Case{Outcome::closed, false}}) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    // The language case leaves Chinese behind. The generation needs no reset, since each round
    // notes it afresh.
    service.locale = AppLocale::en;
    NotificationDetailController detail(service.deps(), 9, known);
    int changes = 0;
    detail.setOnChanged([&] { ++changes; });
    EXPECT_EQ(detail.shown().title, "Maintenance");
    EXPECT_EQ(detail.shown().date, "Dec 1");
    EXPECT_EQ(detail.shown().desc, "Tonight");

    async::Task<void> refreshing = detail.refresh();
    // The request is out and its scope noted after this, so what the switch does falls between
    // request and answer.
    ex.runUntilIdle();
    ASSERT_EQ(service.details.count(9), 1u);
    switch (c.outcome) {
      case Outcome::failed:
        service.details[9].setError(std::make_exception_ptr(business::ApiException("x", "gone")));
        break;
      case Outcome::otherAccount:
        ++service.generation;
        break;
      case Outcome::otherLanguage:
        service.locale = AppLocale::zhCn;
        break;
      case Outcome::closed:
        detail.close();
        break;
      case Outcome::answered:
        break;
    }
    service.details[9].setValue(fetched);
    async::runToCompletion(ex, refreshing);
    EXPECT_EQ(detail.shown().title, c.replaced ? fetched.title : known.title);
    EXPECT_EQ(detail.shown().desc, c.replaced ? fetched.desc : known.desc);
    EXPECT_EQ(detail.shown().date, c.replaced ? fetched.date : known.date);
    // The change callback runs once for a replacement and not at all when the known item stays.
    EXPECT_EQ(changes, c.replaced ? 1 : 0);
    // Emptied so that the count of 1 in the next round proves a new request.
    service.details.clear();
  }
}

}  // namespace
}  // namespace korvix::screens
