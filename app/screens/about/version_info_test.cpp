/*
 * Checks the version text and the controller with hand-driven promises in place of the real
 * services. Each asynchronous dependency makes a fresh promise in the fixture when it is called,
 * the test decides when and how to answer it, and a virtual executor runs what follows. The text
 * lookup returns the key itself, so an expected message is either a key or the text carried by an
 * exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/about/version_info.h"

namespace korvix::screens {
namespace {

using Upgrade = std::optional<business::AppUpgradeInfo>;

TEST(DisplayVersion, BuildNumberIsNotShown) {
  const std::pair<const char*, const char*> cases[] = {
      {"3.0.3+22", "3.0.3"}, {"3.0.3", "3.0.3"}, {"1.2+3+4", "1.2"}, {"+7", ""}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(displayVersion(in), want) << in;
}

class VersionInfoTest : public ::testing::Test {
 protected:
  VersionInfoTest() { make(); }
  // Builds a new controller over the same fixture state. Replacing dialog destroys the controller
  // before it, while fetches, shownUpgrades and the toasts carry over from one call to the next.
  void make() {
    VersionInfoDeps d;
    d.packageVersion = [this] {
      // The promise exists from this call on, so a test has to start the read before it can answer
      // it.
      version.emplace();
      return version->task();
    };
    d.fetchUpgrade = [this] {
      ++fetches;
      fetch.emplace();
      return fetch->task();
    };
    d.showUpgradeDialog = [this](business::AppUpgradeInfo info) {
      shownUpgrades.push_back(info);
      upgradeClosed.emplace();
      return upgradeClosed->task();
    };
    d.toasts = &toasts;
    d.text = [](const std::string& key) { return key; };
    dialog = std::make_unique<VersionInfoController>(std::move(d));
  }
  // Returns a copy, so a test can close toasts while it loops over the list.
  std::vector<ShownToast> shown() { return toasts.shown().value(); }

  // Members end in reverse order: the dialog goes first, before the promises, the toast queue and
  // the executor it works with.
  async::VirtualExecutor ex;
  ToastQueue toasts{ex, [] { return false; }};
  std::optional<async::Promise<std::string>> version;
  std::optional<async::Promise<Upgrade>> fetch;
  std::optional<async::Promise<void>> upgradeClosed;
  std::vector<business::AppUpgradeInfo> shownUpgrades;
  int fetches = 0;
  std::unique_ptr<VersionInfoController> dialog;
};

TEST_F(VersionInfoTest, VersionArrivesFromThePackageInformation) {
  EXPECT_EQ(dialog->version().value(), "\u2026");
  dialog->opened();
  ex.runUntilIdle();
  version->setValue("3.0.3+22");
  ex.runUntilIdle();
  EXPECT_EQ(dialog->version().value(), "3.0.3");
}

TEST_F(VersionInfoTest, NoNewerVersionSaysSo) {
  business::AppUpgradeInfo notNeeded;
  notNeeded.needUpgrade = 0;
  notNeeded.isForce = 1;  // a forced flag without an upgrade is no upgrade
  notNeeded.upgradeUrl = "https://example.test";
  for (const Upgrade& answer : {Upgrade(), Upgrade(notNeeded)}) {
    // Removes the toast of the round before, so that each round can expect exactly one.
    for (const auto& t : shown()) toasts.close(t.id);
    async::Task<void> check = dialog->check();
    EXPECT_TRUE(dialog->checking().value());
    // check() has run as far as the fetch by the time it returns, so the promise is already there
    // to answer.
    fetch->setValue(answer);
    async::runToCompletion(ex, check);
    EXPECT_FALSE(dialog->checking().value());
    EXPECT_TRUE(shownUpgrades.empty());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].message, "about.appUpgradeNoAvailableMsg");
    EXPECT_EQ(shown()[0].kind, AlertType::success);
  }
}

TEST_F(VersionInfoTest, NewerVersionOpensTheUpgradeDialogAndStaysCheckingUntilItCloses) {
  business::AppUpgradeInfo info;
  info.needUpgrade = 1;
  info.latestVersion = "3.1.0";
  async::Task<void> check = dialog->check();
  fetch->setValue(info);
  ex.runUntilIdle();
  ASSERT_EQ(shownUpgrades.size(), 1u);
  EXPECT_EQ(shownUpgrades[0].latestVersion, "3.1.0");
  EXPECT_TRUE(dialog->checking().value());
  // The card does not react meanwhile.
  async::Task<void> second = dialog->check();
  ex.runUntilIdle();
  // The second call ended at the checking test, so the fetch count below stays at 1.
  EXPECT_TRUE(second.done());
  EXPECT_EQ(fetches, 1);

  // The first check is still waiting for the upgrade dialog; this answer lets it finish and clear
  // checking.
  upgradeClosed->setValue();
  async::runToCompletion(ex, check);
  EXPECT_FALSE(dialog->checking().value());
  EXPECT_TRUE(shown().empty());
}

TEST_F(VersionInfoTest, FailureShowsTheServiceMessageOrTheGenericText) {
  struct Case {
    std::exception_ptr error;
    const char* want;
  };
  // An ApiException with a text shows that text. One with an empty text, or an exception of
  // another type, falls back to the generic one.
  const Case cases[] = {
      {std::make_exception_ptr(business::ApiException("busy", "Server busy")), "Server busy"},
      {std::make_exception_ptr(business::ApiException("bad_data", "")), "genericError"},
      {std::make_exception_ptr(std::runtime_error("socket")), "genericError"},
  };
  for (const Case& c : cases) {
    for (const auto& t : shown()) toasts.close(t.id);
    async::Task<void> check = dialog->check();
    fetch->setError(c.error);
    async::runToCompletion(ex, check);
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0].message, c.want);
    EXPECT_EQ(shown()[0].kind, AlertType::error);
    EXPECT_FALSE(dialog->checking().value());  // usable again
  }
}

TEST_F(VersionInfoTest, ClosingWhileACheckRunsShowsNothing) {
  business::AppUpgradeInfo info;
  info.needUpgrade = 1;
  // Round 0 answers with no offer, round 1 with an offer and round 2 with a failure, each after
  // the dialog has closed.
  for (int outcome = 0; outcome < 3; ++outcome) {
    async::Task<void> check = dialog->check();
    dialog->closed();
    if (outcome == 0) fetch->setValue(Upgrade());
    if (outcome == 1) fetch->setValue(info);
    if (outcome == 2) fetch->fail(business::ApiException("busy", "Server busy"));
    async::runToCompletion(ex, check);
    EXPECT_TRUE(shown().empty());
    EXPECT_TRUE(shownUpgrades.empty());
    // A closed controller stays closed, so the next round needs a new one.
    make();
  }
}

TEST_F(VersionInfoTest, VersionAnswerAfterCloseIsDropped) {
  dialog->opened();
  ex.runUntilIdle();
  dialog->closed();
  version->setValue("9.9.9");
  ex.runUntilIdle();
  // The read did complete, but with open false the cell keeps its first text.
  EXPECT_EQ(dialog->version().value(), "\u2026");
}

}  // namespace
}  // namespace korvix::screens
