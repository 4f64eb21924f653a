/*
 * Tests the upgrade dialog's logic with no window and no browser. The text and presentation
 * functions are called directly; the button tests use a fake launcher whose promise each test
 * answers by hand. The usual order is to tap, run the executor until the launcher has been called,
 * answer the promise, then run the tap to completion and look at the close count and toasts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/screens/upgrade/upgrade_dialog.h"

namespace korvix::screens {
namespace {

business::AppUpgradeInfo offer(std::int64_t force, std::string url = "https://example.test/get") {
  business::AppUpgradeInfo info;
  info.needUpgrade = 1;
  info.latestVersion = "3.1.0";
  info.isForce = force;
  // Holds a literal backslash and "n", the form in which the service sends line breaks.
  info.desc = "Faster\\nSafer";
  info.upgradeUrl = std::move(url);
  return info;
}

TEST(UpgradeDesc, BackslashNBecomesALineBreak) {
  const std::pair<const char*, const char*> cases[] = {
      {"Faster\\nSafer", "Faster\nSafer"},
      {"a\\n\\nb", "a\n\nb"},
      {"ends with \\", "ends with \\"},
      {"\\\\n", "\\\n"},               // the second backslash and the n form the pair
      {"real\nbreak", "real\nbreak"},  // left alone
      {"\\t stays", "\\t stays"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(upgradeDescText(in), want) << in;
}

TEST(UpgradePresentation, ForcedOffersCannotBeDismissed) {
  // The fields are force, barrierDismissible, escapeCloses and routeName, in that order.
  EXPECT_EQ(upgradePresentation(offer(1)),
            (UpgradePresentation{true, false, false, "korvix.system.force_upgrade"}));
  for (std::int64_t notForced : {0, 2, -1}) {
    EXPECT_EQ(upgradePresentation(offer(notForced)), (UpgradePresentation{false, true, true, ""}))
        << notForced;
  }
}

class UpgradeTapTest : public ::testing::Test {
 protected:
  std::unique_ptr<UpgradeDialogController> make(business::AppUpgradeInfo info) {
    UpgradeDialogDeps d;
    d.launchExternalUrl = [this](std::string url) {
      launched.push_back(url);
      // A new promise for each launch, since one promise carries one answer. `launch` is empty
      // until the first call, so tests must let the tap get this far before they answer.
      launch.emplace();
      return launch->task();
    };
    d.toasts = &toasts;
    // Texts are their own keys, so the tests can compare a toast with its key.
    d.text = [](const std::string& key) { return key; };
    // Only counts: unlike the real view model, it does not lead to `closed()`, so the controller
    // stays open.
    d.close = [this] { ++closes; };
    return std::make_unique<UpgradeDialogController>(std::move(info), std::move(d));
  }
  std::vector<ShownToast> shown() { return toasts.shown().value(); }

  // Declared before `toasts`, which is built on it and is destroyed first.
  async::VirtualExecutor ex;
  ToastQueue toasts{ex, [] { return false; }};
  std::vector<std::string> launched;
  std::optional<async::Promise<bool>> launch;
  int closes = 0;
};

TEST_F(UpgradeTapTest, OutcomeByForceAndLink) {
  struct Case {
    const char* name;
    std::int64_t force;
    bool opens;
    int closes;
    bool invalidToast;
  };
  const Case cases[] = {
      {"optional, opened: closes", 0, true, 1, false},
      {"forced, opened: stays", 1, true, 0, false},
      {"optional, not opened: stays and says so", 0, false, 0, true},
      {"forced, not opened: stays and says so", 1, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launched.clear();
    closes = 0;
    // The rows share one queue, so a toast of the previous row would spoil the count. `shown()`
    // returns a copy, which makes closing during the loop harmless.
    for (const auto& t : shown()) toasts.close(t.id);
    // The spaces and line break around the link must be gone when it reaches the launcher.
    auto dialog = make(offer(c.force, "  https://example.test/get \n"));
    async::Task<void> tap = dialog->onUpgradeTap();
    ex.runUntilIdle();
    ASSERT_EQ(launched, std::vector<std::string>{"https://example.test/get"});
    launch->setValue(c.opens);
    async::runToCompletion(ex, tap);
    EXPECT_EQ(closes, c.closes);
    if (c.invalidToast) {
      ASSERT_EQ(shown().size(), 1u);
      EXPECT_EQ(shown()[0].message, "upgrade.upgradeUrlInvalid");
      EXPECT_EQ(shown()[0].kind, AlertType::error);
    } else {
      EXPECT_TRUE(shown().empty());
    }
  }
}

TEST_F(UpgradeTapTest, ForcedButtonWorksAgainAfterTheBrowserOpened) {
  auto dialog = make(offer(1));
  // The second round shows that a successful launch does not disable the button of a forced
  // dialog.
  for (int i = 0; i < 2; ++i) {
    async::Task<void> tap = dialog->onUpgradeTap();
    ex.runUntilIdle();
    launch->setValue(true);
    async::runToCompletion(ex, tap);
  }
  EXPECT_EQ(launched.size(), 2u);
  EXPECT_EQ(closes, 0);
}

TEST_F(UpgradeTapTest, AnswerAfterCloseDoesNothing) {
  // Both answers would have an effect on an open optional dialog: true would close it and false
  // would show a toast. After `closed()` neither may happen.
  for (bool opens : {true, false}) {
    // The controller does not judge the link; even this text is passed to the launcher.
    auto dialog = make(offer(0, "nonsense"));
    async::Task<void> tap = dialog->onUpgradeTap();
    ex.runUntilIdle();
    dialog->closed();
    launch->setValue(opens);
    async::runToCompletion(ex, tap);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(shown().empty());
  }
}

TEST_F(UpgradeTapTest, FailingLauncherCountsAsNotOpened) {
  auto dialog = make(offer(0));
  async::Task<void> tap = dialog->onUpgradeTap();
  ex.runUntilIdle();
  // The exception ends inside the tap, which completes normally and shows the same toast as an
  // answer of false.
  launch->fail(std::runtime_error("no browser"));
  async::runToCompletion(ex, tap);
  EXPECT_EQ(closes, 0);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].message, "upgrade.upgradeUrlInvalid");
}

}  // namespace
}  // namespace korvix::screens
