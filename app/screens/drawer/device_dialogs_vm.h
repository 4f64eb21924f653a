// The device management and invitation dialogs' view models, and the entry points that open them
// above every screen.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/drawer/device_dialogs.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::screens {

// A dialog over one paged list: its body (loading, failure, the pager), its rows for the view, and
// the list's first load once the dialog has shown its first frame.
class PagedListDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(korvix::screens::PagedBodyVm* body READ body CONSTANT)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)

 public:
  PagedBodyVm* body() { return &body_; }
  QVariantList rows() const { return rows_; }

  // After the dialog's first frame.
  Q_INVOKABLE void firstFrame();

 signals:
  void rowsChanged();

 protected:
  using DialogVm::DialogVm;

  // Keeps the body and the rows (each made by `toRow`) in step with `query`, and hands the body's
  // buttons and the first frame to the list's loads.
  template <class Row, class ToRow>
  void bindList(ShellPagedQuery<Row>& query, const QString& networkErrorText, ToRow toRow,
                std::function<async::Task<void>()> load, std::function<async::Task<void>()> prev,
                std::function<async::Task<void>()> next) {
    bodyBinding_ = bindPagedBody(query, body_, networkErrorText);
    rowsWatch_ = query.revision().subscribe([this, &query, toRow](const std::uint64_t&) {
      rows_.clear();
      for (const Row& row : query.rows()) rows_.push_back(toRow(row));
      emit rowsChanged();
    });
    connectPagedButtons(body_, this, load, std::move(prev), std::move(next));
    load_ = std::move(load);
  }
  // Ends the bindings; a dialog calls it before its list goes.
  void unbind();
  static void run(async::Task<void> task);

 private:
  PagedBodyVm body_;
  QVariantList rows_;
  async::Subscription bodyBinding_, rowsWatch_;
  std::function<async::Task<void>()> load_;
  bool started_ = false;
};

// Rows: {"id", "title", "subtitle"}.
class DeviceManagementVm : public korvix::screens::PagedListDialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(korvix::screens::ConfirmDialogVm* confirm READ confirm CONSTANT)

 public:
  // `deps.confirm` may be empty: the dialog then asks with its own confirmation dialog.
  explicit DeviceManagementVm(DeviceDialogDeps deps, QObject* parent = nullptr);
  ~DeviceManagementVm() override;

  DeviceManagementController& controller() { return *controller_; }
  ConfirmDialogVm* confirm() { return &confirm_; }

  Q_INVOKABLE void remove(int index);

 private:
  ConfirmDialogVm confirm_;
  std::shared_ptr<DeviceManagementController> controller_;
};

// Rows: {"email", "createdTime"}.
class InvitationListVm : public korvix::screens::PagedListDialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")

 public:
  explicit InvitationListVm(InvitationDialogDeps deps, QObject* parent = nullptr);
  ~InvitationListVm() override;

  InvitationListController& controller() { return *controller_; }

 private:
  std::unique_ptr<InvitationListController> controller_;
};

inline constexpr char kDeviceManagementQml[] = "qrc:/Korvix/Drawer/DeviceManagementDialog.qml";
inline constexpr char kInvitationListQml[] = "qrc:/Korvix/Drawer/InvitationListDialog.qml";

// Open the dialogs (a tap outside leaves them open); each completes when its dialog closes.
async::Task<void> showDeviceManagementDialog(DeviceDialogDeps deps, DialogHostVm& host);
async::Task<void> showInvitationListDialog(InvitationDialogDeps deps, DialogHostVm& host);

}  // namespace korvix::screens
