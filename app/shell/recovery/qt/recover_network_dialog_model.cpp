/*
 * Turns the state of RecoverNetworkDialog into strings and flags for QML, and passes QML's actions
 * back to it. Each state change is forwarded as the single signal `changed`, after which the
 * getters compute their values afresh. The question before clearing the proxy is kept here as a
 * promise: the dialog waits on its task, and answerConfirm() settles it.
 */
#include "app/shell/recovery/qt/recover_network_dialog_model.h"

#include "app/async/combinators.h"
#include "app/shell/gen/translations.h"

namespace korvix::shell {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::unique_ptr<RecoverNetworkDialogModel> RecoverNetworkDialogModel::create(
    RecoverNetworkDialogDeps deps, QObject* parent) {
  std::unique_ptr<RecoverNetworkDialogModel> m(new RecoverNetworkDialogModel(parent));
  RecoverNetworkDialogModel* self = m.get();
  // Copied before `deps` is moved into the dialog below.
  m->texts_ = deps.texts;
  // Replaces any confirmClear the caller passed. The raw pointer is used because the model owns
  // the wiring and closes the dialog in its destructor.
  deps.confirmClear = [self](std::string body) { return self->askClear(std::move(body)); };
  m->dialog_ = RecoverNetworkDialog::create(std::move(deps));
  m->sub_ = m->dialog_->state().subscribe(
      [self](const RecoverNetworkDialogState&) { emit self->changed(); });
  return m;
}

// The dialog is closed first, then an open question is answered with no, so a waiting clear is
// released and finds the dialog already closed.
RecoverNetworkDialogModel::~RecoverNetworkDialogModel() {
  dialog_->close();
  if (confirm_) confirm_->setValue(false);
}

QString RecoverNetworkDialogModel::step() const {
  switch (dialog_->value().step) {
    case RecoverStep::confirm:
      return "confirm";
    case RecoverStep::running:
      return "running";
    case RecoverStep::done:
      return "done";
    case RecoverStep::failed:
      return "failed";
  }
  return "confirm";
}

// The confirm and running steps share the "restore" icon.
QString RecoverNetworkDialogModel::icon() const {
  const auto s = dialog_->value().step;
  return s == RecoverStep::done ? "check" : s == RecoverStep::failed ? "error" : "restore";
}

QString RecoverNetworkDialogModel::title() const {
  return q(t().drawer().recoverNetworkConfirmTitle());
}

QString RecoverNetworkDialogModel::body() const {
  const auto& s = dialog_->value();
  switch (s.step) {
    case RecoverStep::confirm:
      return q(t().drawer().recoverNetworkConfirmBody());
    case RecoverStep::running:
      return q(t().drawer().recoverNetworkRunning());
    case RecoverStep::done:
      return q(t().drawer().recoverNetworkDone());
    case RecoverStep::failed:
      // A specific failure text wins over the general one.
      return q(s.failureText.value_or(t().drawer().recoverNetworkFailed()));
  }
  return {};
}

bool RecoverNetworkDialogModel::proxySectionVisible() const {
  return dialog_->value().step != RecoverStep::running;
}
bool RecoverNetworkDialogModel::proxyBusy() const {
  return dialog_->value().inspecting || dialog_->value().clearing;
}
// Empty while a look or a clear is under way, so an old failure does not show beside the busy
// sign.
QString RecoverNetworkDialogModel::inspectFailedText() const {
  if (proxyBusy() || !dialog_->value().inspectFailed) return {};
  return q(t().drawer().windowsProxyInspectFailed());
}
bool RecoverNetworkDialogModel::proxyVisible() const {
  const auto& s = dialog_->value();
  return !proxyBusy() && !s.inspectFailed && s.proxy && s.proxy->hasProxy();
}
QString RecoverNetworkDialogModel::proxyHeading() const {
  return q(t().drawer().windowsProxyTitle());
}
QString RecoverNetworkDialogModel::proxyText() const {
  const auto& s = dialog_->value();
  return s.proxy ? q(proxyDescription(t(), *s.proxy)) : QString();
}
QString RecoverNetworkDialogModel::clearLabel() const {
  return q(t().drawer().windowsProxyClear());
}
QString RecoverNetworkDialogModel::backupText() const {
  const auto& s = dialog_->value();
  if (!s.backupPath) return {};
  return q(t().drawer().windowsProxyBackedUp() + "\n" + *s.backupPath);
}
QString RecoverNetworkDialogModel::clearFailedText() const {
  return dialog_->value().clearFailed ? q(t().drawer().windowsProxyFailed()) : QString();
}
QString RecoverNetworkDialogModel::runningText() const {
  return q(t().drawer().recoverNetworkRunning());
}
QString RecoverNetworkDialogModel::cancelLabel() const { return q(t().cancel()); }
QString RecoverNetworkDialogModel::resetLabel() const { return q(t().drawer().recoverNetwork()); }
QString RecoverNetworkDialogModel::closeLabel() const {
  return q(t().drawer().recoverNetworkClose());
}
QString RecoverNetworkDialogModel::retryLabel() const {
  return q(t().drawer().recoverNetworkRetry());
}
// Only clearing disables the buttons. A look at the proxy settings does not, so a reset can start
// before the first look has been answered.
bool RecoverNetworkDialogModel::buttonsEnabled() const { return !dialog_->value().clearing; }
bool RecoverNetworkDialogModel::dismissible() const { return dialog_->dismissible(); }
QString RecoverNetworkDialogModel::confirmTitle() const {
  return q(t().drawer().windowsProxyTitle());
}

void RecoverNetworkDialogModel::open() { dialog_->open(); }

// Nobody waits for the run; its progress reaches QML through the state subscription.
void RecoverNetworkDialogModel::reset() { async::detach(dialog_->run(), nullptr); }

void RecoverNetworkDialogModel::clearProxy() { async::detach(dialog_->clearProxy(), nullptr); }

async::Task<bool> RecoverNetworkDialogModel::askClear(std::string body) {
  // A newer question answers the older one with no, so its waiter is not left hanging.
  if (confirm_) confirm_->setValue(false);
  confirm_ = std::make_shared<async::Promise<bool>>();
  confirmBody_ = q(body);
  emit changed();
  return confirm_->task();
}

void RecoverNetworkDialogModel::answerConfirm(bool yes) {
  // The question is taken down and announced before the answer is given, so code resumed by the
  // answer sees it closed. With no question open, only the signal goes out.
  auto pending = std::exchange(confirm_, nullptr);
  confirmBody_.clear();
  emit changed();
  if (pending) pending->setValue(yes);
}

// Does nothing while the dialog is not dismissible. Otherwise an open question gets a no before
// the dialog closes, and the host is told last.
void RecoverNetworkDialogModel::requestClose() {
  if (!dialog_->dismissible()) return;
  answerConfirm(false);
  dialog_->close();
  emit closeRequested();
}

}  // namespace korvix::shell
