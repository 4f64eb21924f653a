// The device management and invitation dialogs' view models, and the entry points that open them
// above every screen.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/drawer/device_dialogs.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::screens {

class DeviceManagementVm : public DialogVm {
  Q_OBJECT
  Q_PROPERTY(QObject* body READ body CONSTANT)
  Q_PROPERTY(QObject* confirm READ confirm CONSTANT)
  // {"id", "title", "subtitle"} per row of the page.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

 public:
  // `deps.confirm` may be empty: the dialog then asks with its own confirmation dialog.
  explicit DeviceManagementVm(DeviceDialogDeps deps, QObject* parent = nullptr);
  ~DeviceManagementVm() override;

  DeviceManagementController& controller() { return *controller_; }
  QObject* body() { return &body_; }
  QObject* confirm() { return &confirm_; }
  QVariantList rows() const { return rows_; }

  // After the dialog's first frame.
  Q_INVOKABLE void firstFrame();
  Q_INVOKABLE void remove(int index);

 signals:
  void rowsChanged();

 private:
  void run(async::Task<void> task);

  PagedBodyVm body_;
  ConfirmDialogVm confirm_;
  std::shared_ptr<DeviceManagementController> controller_;
  QVariantList rows_;
  async::Subscription bodyBinding_, rowsWatch_;
  bool started_ = false;
};

class InvitationListVm : public DialogVm {
  Q_OBJECT
  Q_PROPERTY(QObject* body READ body CONSTANT)
  // {"email", "createdTime"} per row of the page.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

 public:
  explicit InvitationListVm(InvitationDialogDeps deps, QObject* parent = nullptr);
  ~InvitationListVm() override;

  InvitationListController& controller() { return *controller_; }
  QObject* body() { return &body_; }
  QVariantList rows() const { return rows_; }

  Q_INVOKABLE void firstFrame();

 signals:
  void rowsChanged();

 private:
  void run(async::Task<void> task);

  PagedBodyVm body_;
  std::unique_ptr<InvitationListController> controller_;
  QVariantList rows_;
  async::Subscription bodyBinding_, rowsWatch_;
  bool started_ = false;
};

inline constexpr char kDeviceManagementQml[] = "qrc:/Korvix/Drawer/DeviceManagementDialog.qml";
inline constexpr char kInvitationListQml[] = "qrc:/Korvix/Drawer/InvitationListDialog.qml";

// Open the dialogs (a tap outside leaves them open); each completes when its dialog closes.
async::Task<void> showDeviceManagementDialog(DeviceDialogDeps deps, DialogHostVm& host);
async::Task<void> showInvitationListDialog(InvitationDialogDeps deps, DialogHostVm& host);

}  // namespace korvix::screens
