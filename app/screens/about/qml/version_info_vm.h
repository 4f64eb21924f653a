// The version info dialog's view model and the operation that shows it.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/about/version_info.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

class VersionInfoVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString version READ version NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
 public:
  explicit VersionInfoVm(VersionInfoDeps deps, QObject* parent = nullptr);

  QString version() const;
  bool checking() const { return controller_->checking().value(); }
  // Asks for the package information; the dialog is on screen.
  void opened() { controller_->opened(); }
  Q_INVOKABLE void check();

 signals:
  void changed();

 private:
  std::unique_ptr<VersionInfoController> controller_;
  async::Subscription versionWatch_;
  async::Subscription checkingWatch_;
};

struct VersionInfoServices {
  // The running program's version ("3.0.3+22"); empty: the application's version as the build
  // set it.
  std::function<async::Task<std::string>()> packageVersion;
  // SystemRepository::fetchUpgrade.
  std::function<async::Task<std::optional<business::AppUpgradeInfo>>()> fetchUpgrade;
  // AppProviders::launchExternalUrl, for the upgrade dialog the check may open.
  std::function<async::Task<bool>(std::string url)> launchExternalUrl;
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text;
};

inline constexpr char kVersionInfoDialogQml[] = "qrc:/Korvix/About/VersionInfoDialog.qml";

// The application's version as the build set it (QCoreApplication::applicationVersion).
async::Task<std::string> applicationPackageVersion();

// Shows the version info dialog; completes when it has closed. Not guarded: the drawer closes
// itself before it opens the dialog.
async::Task<void> showVersionInfoDialog(VersionInfoServices services, DialogHostVm& host);

}  // namespace korvix::screens
