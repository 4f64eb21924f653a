// The version info dialog without a window: the app's version as the package information gives
// it, and the update check, which either says the app is current or opens the upgrade dialog on
// top of this one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

// The shown version: the package's version up to the first "+" (the build number behind it is
// not shown).
std::string displayVersion(std::string_view packageVersion);

struct VersionInfoDeps {
  // The running program's package version, for example "3.0.3+22"; empty when it has none.
  std::function<async::Task<std::string>()> packageVersion;
  std::function<async::Task<std::optional<business::AppUpgradeInfo>>()> fetchUpgrade;
  // Shows the upgrade dialog for the offer above this dialog; completes when it has closed.
  std::function<async::Task<void>(business::AppUpgradeInfo info)> showUpgradeDialog;
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text;
};

class VersionInfoController {
 public:
  explicit VersionInfoController(VersionInfoDeps deps);
  ~VersionInfoController();
  VersionInfoController(const VersionInfoController&) = delete;
  VersionInfoController& operator=(const VersionInfoController&) = delete;

  // "…" until the package information has arrived.
  async::StateCell<std::string>& version();
  // True for the whole check, the time an upgrade dialog it opened stays on screen included.
  async::StateCell<bool>& checking();

  // The dialog is on screen: asks for the package information.
  void opened();
  // The dialog has left the screen; answers that arrive later are dropped.
  void closed();
  bool isOpen() const;

  // The "Check For Update" card; does nothing while a check runs.
  async::Task<void> check();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvix::screens
