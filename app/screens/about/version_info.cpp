#include "app/screens/about/version_info.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"

namespace korvix::screens {

std::string displayVersion(std::string_view packageVersion) {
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
  std::string version;
  try {
    async::Task<std::string> reading = c->deps.packageVersion();
    version = co_await reading;
  } catch (...) {
    co_return;
  }
  if (c->open) c->version.set(displayVersion(version));
}

async::Task<void> runCheck(std::shared_ptr<Core> c) {
  if (c->checking.value()) co_return;
  c->checking.set(true);
  std::exception_ptr failure;
  try {
    async::Task<std::optional<business::AppUpgradeInfo>> fetching = c->deps.fetchUpgrade();
    std::optional<business::AppUpgradeInfo> info = co_await fetching;
    if (c->open) {
      if (!info || info->needUpgrade != 1) {
        showAuthSuccess(*c->deps.toasts, c->deps.text("about.appUpgradeNoAvailableMsg"));
      } else {
        async::Task<void> showing = c->deps.showUpgradeDialog(std::move(*info));
        co_await showing;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && c->open) {
    showAuthError(*c->deps.toasts, apiExceptionMessage(failure, c->deps.text("genericError")));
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

void VersionInfoController::closed() { core_->open = false; }
bool VersionInfoController::isOpen() const { return core_->open; }

async::Task<void> VersionInfoController::check() { return runCheck(core_); }

}  // namespace korvix::screens
