// The upgrade dialog without a window: how an offer is presented (an optional offer that can be
// declined, or a forced one that cannot be closed), its description text and the upgrade button,
// which opens the service's link in the browser.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

// The route name of a forced upgrade dialog: the session-expiry handling leaves it open.
inline constexpr char kForceUpgradeRoute[] = "korvix.system.force_upgrade";

// The service writes line breaks in the description as a backslash followed by "n".
std::string upgradeDescText(std::string_view desc);

struct UpgradePresentation {
  bool force = false;
  // A tap outside the card closes the dialog.
  bool barrierDismissible = true;
  // The escape key (and a back request) closes the dialog.
  bool escapeCloses = true;
  // Empty for an optional offer.
  std::string routeName;
  friend bool operator==(const UpgradePresentation&, const UpgradePresentation&) = default;
};
UpgradePresentation upgradePresentation(const business::AppUpgradeInfo& info);

struct UpgradeDialogDeps {
  // Opens a trimmed http or https link in the browser; answers whether that worked.
  std::function<async::Task<bool>(std::string url)> launchExternalUrl;
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text;
  // Closes the dialog (its view model then calls closed()).
  std::function<void()> close;
};

class UpgradeDialogController {
 public:
  UpgradeDialogController(business::AppUpgradeInfo info, UpgradeDialogDeps deps);
  ~UpgradeDialogController();
  UpgradeDialogController(const UpgradeDialogController&) = delete;
  UpgradeDialogController& operator=(const UpgradeDialogController&) = delete;

  const business::AppUpgradeInfo& info() const;
  bool force() const;
  std::string descText() const { return upgradeDescText(info().desc); }

  // The dialog has left the screen; answers that arrive later are dropped.
  void closed();
  bool isOpen() const;

  // The upgrade button. A forced dialog stays open after the browser has opened; an optional
  // one closes. A link that cannot be opened is reported and the dialog stays.
  async::Task<void> onUpgradeTap();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvix::screens
