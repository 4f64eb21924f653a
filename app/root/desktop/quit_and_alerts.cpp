/*
 * Runs the quit sequence and sends notifications through the host. A quit tears down first, asks
 * the user only when that fails or takes too long, then removes the tray and exits even if the
 * removal failed. A notification first goes through the permission request, whose failure does not
 * stop it.
 */
#include "app/root/desktop/quit_and_alerts.h"

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::desktop {

async::Task<void> DesktopQuitCoordinator::run(QuitSteps steps) {
  if (inFlight_) return *inFlight_;
  // Ties the callback below to its own run, so a late callback of an older run cannot clear a
  // newer task.
  uint64_t mine = ++generation_;
  async::Task<void> op = runOnce(std::move(steps));
  inFlight_ = op;
  op.onDone([this, mine] {
    if (generation_ == mine) inFlight_.reset();
  });
  return op;
}

async::Task<void> DesktopQuitCoordinator::runOnce(QuitSteps steps) {
  bool torn_down = true;
  try {
    co_await async::withTimeout(steps.teardown(), kTeardownLimit, "quit teardown");
  } catch (const std::exception&) {
    torn_down = false;  // a failure and the time limit both ask the user
  }
  if (!torn_down) {
    bool quit_anyway = false;
    try {
      quit_anyway = co_await steps.confirm();
    } catch (const std::exception&) {
      // A confirmation that fails counts as a refusal, so the app keeps running.
      quit_anyway = false;
    }
    if (!quit_anyway) co_return;
  }
  try {
    co_await async::withTimeout(steps.destroyTray(), kTrayLimit, "tray removal");
  } catch (const std::exception&) {
  }
  steps.exit();
}

async::Task<void> DesktopUserAlert::requestPermission() {
  return requestPermissionImpl(invoke_, asked_);
}

async::Task<void> DesktopUserAlert::requestPermissionImpl(DesktopShellInvoke invoke,
                                                          std::shared_ptr<bool> asked) {
  // The flag is set before the await, so an overlapping call does not ask again, nor does one
  // after a failed request.
  if (*asked) co_return;
  *asked = true;
  try {
    co_await invoke("requestNotificationPermission", toolkit::EncodableValue());
  } catch (const std::exception&) {
  }
}

async::Task<void> DesktopUserAlert::notify(std::string body) {
  std::string title(text::TrimSpace(appName_));
  std::string trimmed(text::TrimSpace(body));
  // Copied before the first co_await, so nothing after a suspension reads this object.
  DesktopShellInvoke invoke = invoke_;
  std::shared_ptr<bool> asked = asked_;
  if (title.empty() && trimmed.empty()) co_return;
  co_await requestPermissionImpl(invoke, asked);
  toolkit::EncodableMap args{{toolkit::EncodableValue("title"), toolkit::EncodableValue(title)},
                             {toolkit::EncodableValue("body"), toolkit::EncodableValue(trimmed)}};
  try {
    co_await invoke("notify", toolkit::EncodableValue(args));
  } catch (const std::exception&) {
  }
}

}  // namespace korvix::desktop
