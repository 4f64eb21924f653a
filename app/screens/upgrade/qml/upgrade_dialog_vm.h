// The upgrade dialog's view model and the operation that shows it above every screen.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <string>

#include "app/async/task.h"
#include "app/screens/upgrade/upgrade_dialog.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

class UpgradeDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool force READ force CONSTANT)
  Q_PROPERTY(QString latestVersion READ latestVersion CONSTANT)
  // The description with its line breaks.
  Q_PROPERTY(QString desc READ desc CONSTANT)
 public:
  // `deps.close` is this view model's own close.
  UpgradeDialogVm(business::AppUpgradeInfo info, UpgradeDialogDeps deps, QObject* parent = nullptr);

  bool force() const { return controller_->force(); }
  QString latestVersion() const;
  QString desc() const;
  Q_INVOKABLE void upgrade();

 private:
  std::unique_ptr<UpgradeDialogController> controller_;
};

struct UpgradeDialogServices {
  // AppProviders::launchExternalUrl.
  std::function<async::Task<bool>(std::string url)> launchExternalUrl;
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text;
};

inline constexpr char kUpgradeDialogQml[] = "qrc:/Korvix/Upgrade/UpgradeDialog.qml";

// Shows the offer and completes when the dialog has closed. A forced offer cannot be closed by the
// user and survives the session-expiry handling. Two calls show two dialogs; callers that must
// not do that keep track themselves.
async::Task<void> showUpgradeDialog(UpgradeDialogServices services, DialogHostVm& host,
                                    business::AppUpgradeInfo info);

}  // namespace korvix::screens
