/*
 * Reads the version for the dialog and runs its update check. Both coroutines hold the shared Core
 * and not the controller, so an answer that comes after the controller's end still finds its
 * state. Closing just clears the open flag, which is tested after each wait before a cell or a
 * toast is touched.
 */
#include "app/screens/about/version_info.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"

namespace korvix::screens {

std::string displayVersion(std::string_view packageVersion) {
  // Without a "+" find gives npos and substr takes the whole text; "+7" gives an empty one.
  return std::string(packageVersion.substr(0, packageVersion.find('+')));
}

struct VersionInfoController::Core {
  VersionInfoDeps deps;
  async::StateCell<std::string> version{"\u2026"};
  async::StateCell<bool> checking{false};
  bool open = true;
};

namespace {

using Core = VersionInfoController::Core;

async::Task<void> readVersion(std::shared_ptr<Core> c) {
  async::Task<std::string> reading = c->deps.packageVersion();
  const async::Outcome<std::string> version = co_await async::outcomeOf(std::move(reading));
  if (!version) co_return;  // an unreadable version leaves the line as it was
  if (c->open) c->version.set(displayVersion(version.value()));
}

async::Task<void> runCheck(std::shared_ptr<Core> c) {
  // No wait lies between this test and the set, so a second call cannot slip in and fetch twice.
  if (c->checking.value()) co_return;
  c->checking.set(true);
  async::Task<std::optional<business::AppUpgradeInfo>> fetching = c->deps.fetchUpgrade();
  async::Outcome<std::optional<business::AppUpgradeInfo>> info =
      co_await async::outcomeOf(std::move(fetching));
  // Starts as the fetch's result and later takes the upgrade dialog's, so a failure of either
  // reaches the one error toast below.
  async::Outcome<void> outcome =
      info ? async::Outcome<void>::of() : async::Outcome<void>::failure(info.error());
  if (info && c->open) {
    if (!info.value() || info.value()->needUpgrade != 1) {
      showAuthSuccess(*c->deps.toasts, c->deps.text("about.appUpgradeNoAvailableMsg"));
    } else {
      async::Task<void> showing = c->deps.showUpgradeDialog(std::move(*info.value()));
      outcome = co_await async::outcomeOf(std::move(showing));
    }
  }
  if (!outcome && c->open) {
    showAuthError(*c->deps.toasts,
                  apiExceptionMessage(outcome.error(), c->deps.text("genericError")));
  }
  if (c->open) c->checking.set(false);
}

}  // namespace

VersionInfoController::VersionInfoController(VersionInfoDeps deps)
    : core_(std::make_shared<Core>()) {
  core_->deps = std::move(deps);
}

VersionInfoController::~VersionInfoController() { closed(); }

async::StateCell<std::string>& VersionInfoController::version() { return core_->version; }
async::StateCell<bool>& VersionInfoController::checking() { return core_->checking; }

void VersionInfoController::opened() {
  if (!core_->open || !core_->deps.packageVersion) return;
  async::detach(readVersion(core_), nullptr);
}

// Nothing sets open back to true, so a new dialog needs a new controller.
void VersionInfoController::closed() { core_->open = false; }
bool VersionInfoController::isOpen() const { return core_->open; }

async::Task<void> VersionInfoController::check() { return runCheck(core_); }

}  // namespace korvix::screens
