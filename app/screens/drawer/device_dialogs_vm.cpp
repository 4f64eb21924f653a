#include "app/screens/drawer/device_dialogs_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"

namespace korvix::screens {

namespace {

QString networkText(const std::function<std::string(const std::string&)>& text) {
  return text ? QString::fromStdString(text("networkError")) : QString();
}

}  // namespace

DeviceManagementVm::DeviceManagementVm(DeviceDialogDeps deps, QObject* parent) : DialogVm(parent) {
  if (!deps.confirm) {
    deps.confirm = [this](std::string title, std::string message, std::string confirm) {
      return confirm_.ask(QString::fromStdString(title), QString::fromStdString(message),
                          QString::fromStdString(confirm));
    };
  }
  const QString network = networkText(deps.text);
  controller_ = DeviceManagementController::create(std::move(deps));
  bodyBinding_ = bindPagedBody(controller_->query(), body_, network);
  rowsWatch_ = controller_->query().revision().subscribe([this](const std::uint64_t&) {
    rows_.clear();
    for (const app::DeviceBind& row : controller_->query().rows()) {
      QVariantMap m;
      m["id"] = static_cast<qlonglong>(row.id);
      m["title"] = QString::fromStdString(deviceRowTitle(row));
      m["subtitle"] = QString::fromStdString(deviceRowSubtitle(row));
      rows_.push_back(m);
    }
    emit rowsChanged();
  });
  connectPagedButtons(
      body_, this, [this] { return controller_->load(); }, [this] { return controller_->prev(); },
      [this] { return controller_->next(); });
  connect(this, &DialogVm::openChanged, this, [this] {
    if (isOpen()) return;
    controller_->close();
    confirm_.finish(false);
  });
}

DeviceManagementVm::~DeviceManagementVm() {
  bodyBinding_.cancel();
  rowsWatch_.cancel();
  controller_->close();
}

void DeviceManagementVm::run(async::Task<void> task) {
  async::detach(std::move(task), [](std::exception_ptr) {});
}

void DeviceManagementVm::firstFrame() {
  if (started_ || !isOpen()) return;
  started_ = true;
  run(controller_->load());
}

void DeviceManagementVm::remove(int index) {
  const auto& rows = controller_->query().rows();
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  run(controller_->remove(rows[static_cast<std::size_t>(index)]));
}

InvitationListVm::InvitationListVm(InvitationDialogDeps deps, QObject* parent) : DialogVm(parent) {
  const QString network = networkText(deps.text);
  controller_ = std::make_unique<InvitationListController>(std::move(deps));
  bodyBinding_ = bindPagedBody(controller_->query(), body_, network);
  rowsWatch_ = controller_->query().revision().subscribe([this](const std::uint64_t&) {
    rows_.clear();
    for (const app::InvitationRow& row : controller_->query().rows()) {
      QVariantMap m;
      m["email"] = QString::fromStdString(row.email);
      m["createdTime"] = QString::fromStdString(row.createdTime);
      rows_.push_back(m);
    }
    emit rowsChanged();
  });
  connectPagedButtons(
      body_, this, [this] { return controller_->load(); }, [this] { return controller_->prev(); },
      [this] { return controller_->next(); });
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_->close();
  });
}

InvitationListVm::~InvitationListVm() {
  bodyBinding_.cancel();
  rowsWatch_.cancel();
  controller_->close();
}

void InvitationListVm::run(async::Task<void> task) {
  async::detach(std::move(task), [](std::exception_ptr) {});
}

void InvitationListVm::firstFrame() {
  if (started_ || !isOpen()) return;
  started_ = true;
  run(controller_->load());
}

async::Task<void> showDeviceManagementDialog(DeviceDialogDeps deps, DialogHostVm& host) {
  async::Task<QVariant> shown =
      host.show(QUrl(QString::fromLatin1(kDeviceManagementQml)),
                std::make_unique<DeviceManagementVm>(std::move(deps)), {});
  co_await shown;
}

async::Task<void> showInvitationListDialog(InvitationDialogDeps deps, DialogHostVm& host) {
  async::Task<QVariant> shown = host.show(QUrl(QString::fromLatin1(kInvitationListQml)),
                                          std::make_unique<InvitationListVm>(std::move(deps)), {});
  co_await shown;
}

}  // namespace korvix::screens
