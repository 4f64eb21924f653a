/*
 * Connects the dialog's QML to the controller that holds its logic. `showUpgradeDialog` picks the
 * options, hands a view model to the host and waits for the dialog to end; closing by any path
 * reaches the controller through `openChanged`.
 */
#include "app/screens/upgrade/qml/upgrade_dialog_vm.h"

#include <QUrl>

#include "app/async/combinators.h"

namespace korvix::screens {

UpgradeDialogVm::UpgradeDialogVm(business::AppUpgradeInfo info, UpgradeDialogDeps deps,
                                 QObject* parent)
    : DialogVm(parent) {
  // Replaces any `close` the caller passed. Capturing `this` works because this object owns the
  // controller that keeps the callback.
  deps.close = [this] { close(); };
  controller_ = std::make_unique<UpgradeDialogController>(std::move(info), std::move(deps));
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_->closed();
  });
}

QString UpgradeDialogVm::latestVersion() const {
  return QString::fromStdString(controller_->info().latestVersion);
}

QString UpgradeDialogVm::desc() const { return QString::fromStdString(controller_->descText()); }

void UpgradeDialogVm::upgrade() {
  // Nobody awaits the tap, so it is detached; taps after closing are ignored.
  if (isOpen()) async::detach(controller_->onUpgradeTap(), nullptr);
}

async::Task<void> showUpgradeDialog(UpgradeDialogServices services, DialogHostVm& host,
                                    business::AppUpgradeInfo info) {
  // Must be read before `info` is moved into the view model.
  const UpgradePresentation how = upgradePresentation(info);
  DialogHostVm::Options options;
  if (how.force) {
    options.forced(how.routeName);
  } else {
    options.dismissibleByBarrier();
  }
  UpgradeDialogDeps deps;
  deps.launchExternalUrl = std::move(services.launchExternalUrl);
  deps.toasts = services.toasts;
  deps.text = std::move(services.text);
  auto vm = std::make_unique<UpgradeDialogVm>(std::move(info), std::move(deps));
  async::Task<QVariant> shown = host.show(QUrl(kUpgradeDialogQml), std::move(vm), options);
  co_await shown;
}

}  // namespace korvix::screens
