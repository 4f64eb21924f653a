/*
 * Joins the dialog controllers to QML: list changes become variant rows, taps become detached
 * tasks, and closing a dialog closes its controller. Each constructor makes the controller first
 * and then binds its query, while the first load waits for firstFrame. The bindings are members of
 * the base class and would outlast the query inside the derived class's controller, so each
 * derived destructor cancels them first.
 */
#include "app/screens/drawer/device_dialogs_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"

namespace korvix::screens {

namespace {

QString networkText(const std::function<std::string(const std::string&)>& text) {
  return text ? QString::fromStdString(text("networkError")) : QString();
}

}  // namespace

void PagedListDialogVm::firstFrame() {
  // Does nothing on a second call, once the dialog is closed, or before bindList has set load_.
  if (started_ || !isOpen() || !load_) return;
  started_ = true;
  run(load_());
}

void PagedListDialogVm::unbind() {
  bodyBinding_.cancel();
  rowsWatch_.cancel();
}

void PagedListDialogVm::run(async::Task<void> task) {
  // The exception is dropped because the controllers report failures themselves: a removal's as a
  // toast, a load's through the query's error mapper.
  async::detach(std::move(task), [](std::exception_ptr) {});
}

DeviceManagementVm::DeviceManagementVm(DeviceDialogDeps deps, QObject* parent)
    : PagedListDialogVm(parent) {
  if (!deps.confirm) {
    // Captures this to reach confirm_, which is declared before controller_ and so is destroyed
    // after it.
    deps.confirm = [this](std::string title, std::string message, std::string confirm) {
      return confirm_.ask(QString::fromStdString(title), QString::fromStdString(message),
                          QString::fromStdString(confirm));
    };
  }
  // Read first, because deps is moved from on the next line.
  const QString network = networkText(deps.text);
  controller_ = DeviceManagementController::create(std::move(deps));
  bindList(
      controller_->query(), network,
      [](const business::DeviceBind& row) {
        return QVariantMap{{"id", static_cast<qlonglong>(row.id)},
                           {"title", QString::fromStdString(deviceRowTitle(row))},
                           {"subtitle", QString::fromStdString(deviceRowSubtitle(row))}};
      },
      [this] { return controller_->load(); }, [this] { return controller_->prev(); },
      [this] { return controller_->next(); });
  connect(this, &DialogVm::openChanged, this, [this] {
    if (isOpen()) return;
    controller_->close();
    // Comes after close(), so a removal that was waiting for this answer resumes to find the
    // controller closed.
    confirm_.finish(false);
  });
}

DeviceManagementVm::~DeviceManagementVm() {
  unbind();
  // Covers a view model destroyed while its dialog is still open.
  controller_->close();
}

void DeviceManagementVm::remove(int index) {
  const auto& rows = controller_->query().rows();
  // The index comes from QML; one outside the current rows is ignored.
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  run(controller_->remove(rows[static_cast<std::size_t>(index)]));
}

InvitationListVm::InvitationListVm(InvitationDialogDeps deps, QObject* parent)
    : PagedListDialogVm(parent) {
  const QString network = networkText(deps.text);
  controller_ = std::make_unique<InvitationListController>(std::move(deps));
  bindList(
      controller_->query(), network,
      [](const business::InvitationRow& row) {
        return QVariantMap{{"email", QString::fromStdString(row.email)},
                           {"createdTime", QString::fromStdString(row.createdTime)}};
      },
      [this] { return controller_->load(); }, [this] { return controller_->prev(); },
      [this] { return controller_->next(); });
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_->close();
  });
}

InvitationListVm::~InvitationListVm() {
  unbind();
  controller_->close();
}

async::Task<void> showDeviceManagementDialog(DeviceDialogDeps deps, DialogHostVm& host) {
  async::Task<QVariant> shown =
      host.show(QUrl(QString::fromLatin1(kDeviceManagementQml)),
                std::make_unique<DeviceManagementVm>(std::move(deps)), {});
  // Waits for the dialog to close and drops its result, as there is no value for the caller.
  co_await shown;
}

async::Task<void> showInvitationListDialog(InvitationDialogDeps deps, DialogHostVm& host) {
  async::Task<QVariant> shown = host.show(QUrl(QString::fromLatin1(kInvitationListQml)),
                                          std::make_unique<InvitationListVm>(std::move(deps)), {});
  co_await shown;
}

}  // namespace korvix::screens
