/*
 * Decides how an upgrade offer is presented and runs its button. A tap awaits the launcher, then
 * reports a failure or closes an optional dialog. The controller and its running taps share one
 * `Core`, whose `open` flag tells a late answer that the dialog is gone.
 */
#include "app/screens/upgrade/upgrade_dialog.h"

#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"

namespace korvix::screens {

std::string upgradeDescText(std::string_view desc) {
  std::string out;
  out.reserve(desc.size());
  for (std::size_t i = 0; i < desc.size(); ++i) {
    // The bounds check keeps a trailing lone backslash as it is.
    if (desc[i] == '\\' && i + 1 < desc.size() && desc[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(desc[i]);
    }
  }
  return out;
}

UpgradePresentation upgradePresentation(const business::AppUpgradeInfo& info) {
  UpgradePresentation p;
  // Only exactly 1 forces; 0, 2 and -1 are optional.
  p.force = info.isForce == 1;
  if (p.force) {
    p.barrierDismissible = false;
    p.escapeCloses = false;
    p.routeName = kForceUpgradeRoute;
  }
  return p;
}

struct UpgradeDialogController::Core {
  business::AppUpgradeInfo info;
  UpgradeDialogDeps deps;
  bool open = true;
};

namespace {

// Takes the pointer by value, so the coroutine keeps `Core` alive even if the controller is
// destroyed while the launch is pending.
async::Task<void> upgradeTap(std::shared_ptr<UpgradeDialogController::Core> c) {
  const std::string url(trimmedField(c->info.upgradeUrl));
  async::Task<bool> launching = c->deps.launchExternalUrl(url);
  // A launch that fails is a link that did not open.
  async::Outcome<bool> launched = co_await async::outcomeOf(std::move(launching));
  const bool opened = std::move(launched).valueOr(false);
  // Checked after the wait, because the dialog may have closed meanwhile.
  if (!c->open) co_return;
  if (!opened) {
    showAuthError(*c->deps.toasts, c->deps.text("upgrade.upgradeUrlInvalid"));
    co_return;
  }
  if (c->info.isForce != 1 && c->deps.close) c->deps.close();
}

}  // namespace

UpgradeDialogController::UpgradeDialogController(business::AppUpgradeInfo info,
                                                 UpgradeDialogDeps deps)
    : core_(std::make_shared<Core>()) {
  core_->info = std::move(info);
  core_->deps = std::move(deps);
}

// Running taps may outlive the controller, so they are told here.
UpgradeDialogController::~UpgradeDialogController() { closed(); }

const business::AppUpgradeInfo& UpgradeDialogController::info() const { return core_->info; }
bool UpgradeDialogController::force() const { return core_->info.isForce == 1; }
void UpgradeDialogController::closed() { core_->open = false; }
bool UpgradeDialogController::isOpen() const { return core_->open; }

async::Task<void> UpgradeDialogController::onUpgradeTap() { return upgradeTap(core_); }

}  // namespace korvix::screens
