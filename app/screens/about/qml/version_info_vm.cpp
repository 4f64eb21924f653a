/*
 * Ties the version info controller to QML and opens its dialog on a host. A change of either
 * controller cell is sent on as the one changed signal, and the dialog's closing goes back to the
 * controller. The show operation turns the caller's services into controller dependencies, hands
 * the view model to the host and ends with the host's task.
 */
#include "app/screens/about/qml/version_info_vm.h"

#include <QCoreApplication>
#include <QUrl>

#include "app/async/combinators.h"
#include "app/screens/upgrade/qml/upgrade_dialog_vm.h"

namespace korvix::screens {

VersionInfoVm::VersionInfoVm(VersionInfoDeps deps, QObject* parent)
    : DialogVm(parent), controller_(std::make_unique<VersionInfoController>(std::move(deps))) {
  versionWatch_ = controller_->version().subscribe([this](const std::string&) { emit changed(); });
  checkingWatch_ = controller_->checking().subscribe([this](const bool&) { emit changed(); });
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_->closed();
  });
}

QString VersionInfoVm::version() const {
  return QString::fromStdString(controller_->version().value());
}

void VersionInfoVm::check() {
  if (isOpen()) async::detach(controller_->check(), nullptr);
}

async::Task<std::string> applicationPackageVersion() {
  return async::Task<std::string>::fromValue(QCoreApplication::applicationVersion().toStdString());
}

async::Task<void> showVersionInfoDialog(VersionInfoServices services, DialogHostVm& host) {
  UpgradeDialogServices upgrade;
  upgrade.launchExternalUrl = services.launchExternalUrl;
  upgrade.toasts = services.toasts;
  // Copied, because the same lookup is moved into deps further down.
  upgrade.text = services.text;
  VersionInfoDeps deps;
  deps.packageVersion = services.packageVersion ? std::move(services.packageVersion)
                                                : std::function(applicationPackageVersion);
  deps.fetchUpgrade = std::move(services.fetchUpgrade);
  DialogHostVm* shownOn = &host;
  // The host is held as a plain pointer, so it must outlive the controller that keeps this
  // function.
  deps.showUpgradeDialog = [upgrade, shownOn](business::AppUpgradeInfo info) {
    return showUpgradeDialog(upgrade, *shownOn, std::move(info));
  };
  deps.toasts = services.toasts;
  deps.text = std::move(services.text);
  auto vm = std::make_unique<VersionInfoVm>(std::move(deps));
  VersionInfoVm* shown = vm.get();
  async::Task<QVariant> closed =
      host.show(QUrl(kVersionInfoDialogQml), std::move(vm), DialogHostVm::Options());
  // A finished task means the dialog has already closed, and shown may then be gone with it.
  if (!closed.done()) shown->opened();
  co_await closed;
}

}  // namespace korvix::screens
