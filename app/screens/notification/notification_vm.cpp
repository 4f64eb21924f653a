/*
 * Joins the window-free controllers to QML through the dialog host. The entry points build a view
 * model, hand its ownership to the host and complete when the dialog closes. The first load waits
 * for start(); results come back through the query's revision or the detail's change callback and
 * leave as signals. Closing a dialog closes its controller, so late answers are dropped.
 */
#include "app/screens/notification/notification_vm.h"

#include <QUrl>
#include <QVariantMap>
#include <utility>

#include "app/async/combinators.h"

namespace korvix::screens {

namespace {

// Discards the dialog's result. Taking the task by value keeps it alive in the coroutine until the
// dialog closes.
async::Task<void> untilClosed(async::Task<QVariant> shown) { co_await shown; }

// For detached tasks, which nobody awaits: the list's query already holds its error text, and the
// detail keeps its item.
void ignoreFailure(std::exception_ptr) {}

}  // namespace

async::Task<void> showNotificationListDialog(NotificationDeps deps, DialogHostVm& host) {
  auto vm = std::make_unique<NotificationListVm>(std::move(deps), host);
  return untilClosed(host.show(QUrl(QString::fromLatin1(kNotificationListDialogQml)), std::move(vm),
                               DialogHostVm::Options()));
}

async::Task<void> showNotificationDetailDialog(NotificationDeps deps, DialogHostVm& host,
                                               std::int64_t notifyId, business::NotifyItem known) {
  auto vm = std::make_unique<NotificationDetailVm>(std::move(deps), notifyId, std::move(known));
  return untilClosed(host.show(QUrl(QString::fromLatin1(kNotificationDetailDialogQml)),
                               std::move(vm), DialogHostVm::Options()));
}

NotificationListVm::NotificationListVm(NotificationDeps deps, DialogHostVm& host, QObject* parent)
    : DialogVm(parent), controller_(std::move(deps)), host_(&host) {
  // This hint is read once, at construction, unlike the texts for a failed load, which are asked
  // for at each failure.
  bodySub_ = bindPagedBody(controller_.query(), body_,
                           QString::fromStdString(controller_.deps().texts().networkError()));
  rowsSub_ =
      controller_.query().revision().subscribe([this](const std::uint64_t&) { refreshRows(); });
  connectPagedButtons(
      body_, this, [this] { return controller_.reload(); },
      [this] { return controller_.previous(); }, [this] { return controller_.next(); });
  // The page state goes with the dialog: a page still loading is dropped when it arrives.
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_.close();
  });
}

// The rows callback captures this, so it is cancelled before the members go.
NotificationListVm::~NotificationListVm() {
  controller_.close();
  rowsSub_.cancel();
  bodySub_.cancel();
}

void NotificationListVm::start() {
  // A second call does nothing; later loads come from the body's buttons.
  if (started_ || !isOpen()) return;
  started_ = true;
  async::detach(controller_.reload(), ignoreFailure);
}

void NotificationListVm::openRow(int index) {
  const auto& rows = controller_.query().rows();
  // The index comes from QML and is checked against the controller's current rows; host_ turns
  // null if the host is destroyed.
  if (!isOpen() || !host_ || index < 0 || index >= static_cast<int>(rows.size())) return;
  const business::NotifyItem row = rows[static_cast<size_t>(index)];
  async::detach(showNotificationDetailDialog(controller_.deps(), *host_, row.notifyId, row),
                ignoreFailure);
}

void NotificationListVm::refreshRows() {
  QVariantList rows;
  for (const business::NotifyItem& item : controller_.query().rows()) {
    rows.push_back(QVariantMap{{"notifyId", QVariant::fromValue<qlonglong>(item.notifyId)},
                               {"title", QString::fromStdString(item.title)},
                               {"date", QString::fromStdString(item.date)}});
  }
  // A revision that leaves the rows equal emits nothing. Descriptions are not compared, but
  // openRow reads the full item from the controller.
  if (rows == rows_) return;
  rows_ = std::move(rows);
  emit rowsChanged();
}

NotificationDetailVm::NotificationDetailVm(NotificationDeps deps, std::int64_t notifyId,
                                           business::NotifyItem known, QObject* parent)
    : DialogVm(parent), controller_(std::move(deps), notifyId, std::move(known)) {
  // Closing the controller clears this callback, so it cannot outlive the view model.
  controller_.setOnChanged([this] { emit changed(); });
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_.close();
  });
}

void NotificationDetailVm::start() {
  if (started_ || !isOpen()) return;
  started_ = true;
  async::detach(controller_.refresh(), ignoreFailure);
}

}  // namespace korvix::screens
