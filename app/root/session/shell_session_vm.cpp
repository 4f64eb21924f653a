/*
 * Presents the session state and the expired dialog's model to QML. Both adapters watch their core
 * object and answer any change with a single changed() signal, after which QML calls the getters
 * again; no value is cached here. The dialog's adapter also waits for the model's closed() task,
 * which is what closes it.
 */
#include "app/root/session/shell_session_vm.h"

#include <QPointer>

#include "app/async/combinators.h"

namespace korvix::app {

ShellSessionVm::ShellSessionVm(const business::ShellSessionController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {
  sub_ = controller_.watch([this](const business::ShellSessionState&) { emit changed(); });
}

QString ShellSessionVm::email() const {
  return s().session ? QString::fromStdString(s().session->email) : QString();
}

QString ShellSessionVm::selectedKey() const {
  return s().selected ? QString::fromStdString(s().selected->key) : QString();
}

QString ShellSessionVm::selectedTitle() const {
  return s().selected ? QString::fromStdString(s().selected->title) : QString();
}

QString ShellSessionVm::freeTimeLabel(bool chinese) const {
  return QString::fromStdString(s().freeTimeLabel(chinese));
}

ExpiredDialogVm::ExpiredDialogVm(std::shared_ptr<business::ExpiredDialogModel> model,
                                 QObject* parent)
    : screens::DialogVm(parent), model_(std::move(model)) {
  sub_ = model_->watch([this](const business::ExpiredDialogModel::Status&) { emit changed(); });
  // The task can finish after the dialog has been deleted; the guarded pointer is then null and
  // the callback does nothing.
  QPointer<ExpiredDialogVm> self(this);
  async::Task<bool> closed = model_->closed();
  // A model dropped unanswered breaks the task: nothing to do then.
  closed.onDone([self, closed] {
    // The order matters: a failed task has no result to read, so failed() is asked first.
    if (self && !closed.failed() && closed.result()) self->close(true);
  });
}

QString ExpiredDialogVm::phase() const {
  switch (model_->status().value()) {
    case business::ExpiredDialogModel::Status::busy:
      return QStringLiteral("busy");
    case business::ExpiredDialogModel::Status::failedStopFailed:
      return QStringLiteral("stopFailed");
    case business::ExpiredDialogModel::Status::failedOther:
      return QStringLiteral("failed");
    case business::ExpiredDialogModel::Status::initial:
      break;
  }
  return QStringLiteral("initial");
}

void ExpiredDialogVm::press() {
  // A click that arrives once the dialog has closed must not start another recovery.
  if (!isOpen()) return;
  // The outcome shows through the model's status and its closed() result.
  async::detach(model_->press(), nullptr);
}

}  // namespace korvix::app
