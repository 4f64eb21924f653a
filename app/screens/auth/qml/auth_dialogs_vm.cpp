/*
 * Connects the QML account dialogs to their form states and opens them on a dialog host. The form
 * view models turn QString writes into std::string fields of a state, emit changed(), and start
 * the state's coroutines on a button press. A state ends its dialog through the callback it was
 * given, which closes the view model; the value handed to close() comes back from host.show() as a
 * QVariant. The sign-in and confirm paths check that value's type, and any other type counts as no
 * answer. Log-out adds a spinner route, removed later through a weak handle.
 */
#include "app/screens/auth/qml/auth_dialogs_vm.h"

#include <QUrl>
#include <optional>
#include <utility>

#include "app/async/combinators.h"
#include "app/shell/gen/translations.h"

namespace korvix::screens {

using async::Task;

namespace {

// Lets a button handler return at once: the coroutine goes on by itself and nothing awaits its
// result.
void run(Task<void> task) {
  // The actions report their own failures as toasts.
  async::detach(std::move(task), nullptr);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---- Sign-in ----

SignInDialogVm::SignInDialogVm(AuthFormContext context, AuthServices& services)
    : state_(std::move(context), services, openToken(),
             [this](SignInPop pop) { close(QVariant::fromValue(pop)); }),
      busyVm_(state_.busy()) {
  // QML re-reads canSubmit only on changed(), so without this a flip of the busy flag with no
  // field edit would go unnoticed. busySub_ is the last member, so it is destroyed before the flag
  // that it watches.
  busySub_ = state_.busy().subscribe([this](const bool&) { emit changed(); });
}

// Stores the text as typed, spaces included. changed() is also the notify signal of formComplete
// and canSubmit, so one edit refreshes those too.
void SignInDialogVm::setEmail(const QString& v) {
  state_.email = v.toStdString();
  emit changed();
}

void SignInDialogVm::setPassword(const QString& v) {
  state_.password = v.toStdString();
  emit changed();
}

// Enter can arrive while the button is disabled, so the conditions are checked again here and not
// left to the button.
void SignInDialogVm::submit() {
  if (!isOpen() || !state_.canSubmit()) return;
  run(state_.submit());
}

// ---- Registration and reset ----

void EmailCodeDialogVm::bind(EmailCodeFormState& form, std::string& password,
                             std::string& confirmation, std::string* invitation,
                             std::function<Task<void>()> submit) {
  // These point into the state object that the subclass owns. The getters dereference them
  // unchecked, so bind() has to run before QML reads a property.
  form_ = &form;
  password_ = &password;
  confirmation_ = &confirmation;
  // Null for a form without an invitation code: the getter then gives an empty string and the
  // setter does nothing.
  invitation_ = invitation;
  submit_ = std::move(submit);
  // Made here and not in the constructor, because the base is constructed before the subclass has
  // a state whose flags could be watched.
  submitVm_ = std::make_unique<BusyFlagVm>(form.submitFlag());
  codeSendVm_ = std::make_unique<EmailCodeSendVm>(form.countdown(), form.codeFlag());
  // The isOpen() check lets only the closing direction through to the form, whether the user or
  // the state's own callback closed the dialog.
  connect(this, &DialogVm::openChanged, this, [this]() {
    if (!isOpen()) form_->closed();
  });
}

void EmailCodeDialogVm::setEmail(const QString& v) {
  form_->email = v.toStdString();
  emit changed();
}
void EmailCodeDialogVm::setCode(const QString& v) {
  form_->code = v.toStdString();
  emit changed();
}
void EmailCodeDialogVm::setPassword(const QString& v) {
  *password_ = v.toStdString();
  emit changed();
}
void EmailCodeDialogVm::setConfirmation(const QString& v) {
  *confirmation_ = v.toStdString();
  emit changed();
}
void EmailCodeDialogVm::setInvitationCode(const QString& v) {
  if (!invitation_) return;
  *invitation_ = v.toStdString();
  emit changed();
}

// An empty e-mail is not stopped here: the form gets the call and answers with a toast.
void EmailCodeDialogVm::sendCode() {
  if (!isOpen() || !codeSendVm_->enabled()) return;
  run(form_->sendCode());
}

void EmailCodeDialogVm::submit() {
  // Unlike the sign-in dialog, this does not test whether the fields are complete; a running
  // submission is what blocks it.
  if (!isOpen() || form_->submitFlag().busy()) return;
  run(submit_());
}

RegisterDialogVm::RegisterDialogVm(AuthFormContext context, AuthServices& services) {
  state_ = std::make_unique<RegisterDialogState>(
      std::move(context), services, openToken(),
      [this](business::SignInPtr result) { close(QVariant::fromValue(result)); });
  // The raw pointer is also what the submit lambda captures; state_ keeps the ownership.
  RegisterDialogState* s = state_.get();
  bind(*s, s->password, s->confirmation, &s->invitationCode, [s]() { return s->submit(); });
}

ForgetPasswordDialogVm::ForgetPasswordDialogVm(AuthFormContext context, AuthServices& services) {
  state_ = std::make_unique<ForgetPasswordDialogState>(std::move(context), services, openToken(),
                                                       [this]() { close(); });
  ForgetPasswordDialogState* s = state_.get();
  bind(*s, s->password, s->confirmation, nullptr, [s]() { return s->submit(); });
}

// ---- Change password ----

ChangePasswordDialogVm::ChangePasswordDialogVm(AuthFormContext context, AuthServices& services,
                                               std::string email, std::int64_t credentialGeneration)
    : state_(std::move(context), services, std::move(email), credentialGeneration, openToken(),
             [this]() { close(); }),
      submitVm_(state_.submitFlag()),
      codeSendVm_(state_.countdown(), state_.codeFlag()) {
  // The same hook that bind() sets for the e-mail code dialogs; this class has its own because it
  // derives from DialogVm directly.
  connect(this, &DialogVm::openChanged, this, [this]() {
    if (!isOpen()) state_.closed();
  });
}

void ChangePasswordDialogVm::setCode(const QString& v) {
  state_.code = v.toStdString();
  emit changed();
}
void ChangePasswordDialogVm::setPassword(const QString& v) {
  state_.password = v.toStdString();
  emit changed();
}
void ChangePasswordDialogVm::setConfirmation(const QString& v) {
  state_.confirmation = v.toStdString();
  emit changed();
}

void ChangePasswordDialogVm::sendCode() {
  if (!isOpen() || !codeSendVm_.enabled()) return;
  run(state_.sendCode());
}

void ChangePasswordDialogVm::submit() {
  if (!isOpen() || state_.submitFlag().busy()) return;
  run(state_.submit());
}

// ---- Confirm dialog ----

AuthBinaryConfirmDialogVm::AuthBinaryConfirmDialogVm(QString title, QString message,
                                                     QColor textColor, QString cancelLabel,
                                                     QString confirmLabel, QString objectPrefix)
    : title_(std::move(title)),
      message_(std::move(message)),
      textColor_(textColor),
      cancelLabel_(std::move(cancelLabel)),
      confirmLabel_(std::move(confirmLabel)),
      objectPrefix_(std::move(objectPrefix)) {}

// ---- Entry points ----

namespace {

// The dialogs that the sign-in flow asks for. open_ tracks the dialog shown last, so that
// closeOpen() can end it without knowing which kind it is.
class HostSignInOpener final : public SignInDialogOpener {
 public:
  HostSignInOpener(AuthFormContext form, AuthServices& services, DialogHostVm& host)
      : form_(std::move(form)), services_(services), host_(&host) {}

  Task<std::optional<SignInPop>> openSignIn() override {
    return showSignIn(host_, form_, services_, open_);
  }
  Task<business::SignInPtr> openRegister() override {
    return showRegister(host_, form_, services_, open_);
  }
  Task<void> openForgetPassword() override { return showReset(host_, form_, services_, open_); }
  void closeOpen() override {
    // The slot may be empty, or hold a dialog that has been destroyed or already closed; in those
    // cases there is nothing to close.
    if (*open_ && (*open_)->isOpen()) (*open_)->close();
  }

 private:
  using OpenDialog = std::shared_ptr<QPointer<DialogVm>>;
  // Records the dialog before its ownership moves to the host. The slot is a QPointer, so it turns
  // null when the host destroys the dialog.
  template <class Vm>
  static std::unique_ptr<Vm> noted(std::unique_ptr<Vm> vm, const OpenDialog& open) {
    *open = vm.get();
    return vm;
  }
  // A static coroutine with host, form and slot taken by value: its frame keeps its own copies
  // across the wait and does not depend on the opener object. services stays a reference and must
  // outlive the flow.
  static Task<std::optional<SignInPop>> showSignIn(QPointer<DialogHostVm> host,
                                                   AuthFormContext form, AuthServices& services,
                                                   OpenDialog open) {
    if (!host) co_return std::nullopt;
    Task<QVariant> shown = host->show(QUrl(kSignInDialogQml),
                                      noted(std::make_unique<SignInDialogVm>(form, services), open),
                                      DialogHostVm::Options::guarded("sign_in"));
    const QVariant value = co_await shown;
    // QVariant::value() gives a default-constructed SignInPop on a type mismatch, which would look
    // like a real choice. The check turns a dialog closed without one into nullopt.
    if (value.metaType() != QMetaType::fromType<SignInPop>()) co_return std::nullopt;
    co_return value.value<SignInPop>();
  }
  static Task<business::SignInPtr> showRegister(QPointer<DialogHostVm> host, AuthFormContext form,
                                                AuthServices& services, OpenDialog open) {
    if (!host) co_return nullptr;
    Task<QVariant> shown = host->show(
        QUrl(kRegisterDialogQml), noted(std::make_unique<RegisterDialogVm>(form, services), open),
        DialogHostVm::Options::guarded("register"));
    const QVariant value = co_await shown;
    // Closing by the icon leaves no SignInPtr in the value, so the flow gets null and can go back
    // to sign-in.
    if (value.metaType() != QMetaType::fromType<business::SignInPtr>()) co_return nullptr;
    co_return value.value<business::SignInPtr>();
  }
  static Task<void> showReset(QPointer<DialogHostVm> host, AuthFormContext form,
                              AuthServices& services, OpenDialog open) {
    if (!host) co_return;
    Task<QVariant> shown =
        host->show(QUrl(kForgetPasswordDialogQml),
                   noted(std::make_unique<ForgetPasswordDialogVm>(form, services), open),
                   DialogHostVm::Options::guarded("forget_password"));
    co_await shown;
  }

  AuthFormContext form_;
  AuthServices& services_;
  QPointer<DialogHostVm> host_;
  // Shared between the opener and the running coroutines, so a dialog noted in one is the dialog
  // that closeOpen() sees.
  OpenDialog open_ = std::make_shared<QPointer<DialogVm>>();
};

}  // namespace

Task<business::SignInPtr> showSignInDialog(SignInDeps deps, DialogHostVm& host) {
  auto opener = std::make_shared<HostSignInOpener>(deps.form, deps.services, host);
  return runSignInFlow(std::move(opener), std::move(deps.mounted), std::move(deps.gone));
}

// Completes in the same way whether the password was changed or the dialog just closed; the caller
// cannot tell from the task.
Task<void> showChangePasswordDialog(ChangePasswordDeps deps, DialogHostVm& host,
                                    std::string email) {
  Task<QVariant> shown =
      host.show(QUrl(kChangePasswordDialogQml),
                std::make_unique<ChangePasswordDialogVm>(deps.form, deps.services, std::move(email),
                                                         deps.credentialGeneration()),
                DialogHostVm::Options::guarded("change_password"));
  co_await shown;
}

Task<bool> showAuthBinaryConfirmDialog(DialogHostVm& host, QString cancelLabel,
                                       QString confirmLabel, std::string guardName, QString message,
                                       QString title, QColor textColor) {
  // Copied before the show() call, because argument order is unspecified there: the prefix could
  // otherwise be read after guardName had been moved away.
  const QString prefix = QString::fromStdString(guardName);
  Task<QVariant> shown = host.show(QUrl(kAuthBinaryConfirmDialogQml),
                                   std::make_unique<AuthBinaryConfirmDialogVm>(
                                       std::move(title), std::move(message), textColor,
                                       std::move(cancelLabel), std::move(confirmLabel), prefix),
                                   DialogHostVm::Options::guarded(std::move(guardName)));
  const QVariant value = co_await shown;
  // toBool() also converts numbers and strings, so the type is checked first. Confirm gives true;
  // cancel, or a close without a bool, gives false.
  co_return value.metaType() == QMetaType::fromType<bool>() && value.toBool();
}

SpinnerRoute pushSpinnerRoute(DialogHostVm& host, QColor color) {
  auto vm = std::make_unique<AuthSpinnerRouteVm>(color);
  // Taken before vm is moved into show(); afterwards the local pointer is null.
  QPointer<DialogVm> handle(vm.get());
  DialogHostVm::Options options;
  // Without this Escape would take the route away while the work behind it still runs.
  options.escapeCloses = false;
  async::detach(host.show(QUrl(kAuthSpinnerRouteQml), std::move(vm), std::move(options)), nullptr);
  return SpinnerRoute(handle);
}

void removeSpinnerRoute(SpinnerRoute& route) {
  if (route.active()) route.vm_->close();
  // Clearing the handle makes a second removal do nothing.
  route.vm_.clear();
}

namespace {

// The log-out sequence on the dialog host: the confirmation and the loading route in the
// host's theme.
class HostLogOutScreen final : public LogOutScreen {
 public:
  HostLogOutScreen(DialogHostVm& host, const LogOutDeps& deps)
      : host_(&host), texts_(deps.texts), mounted_(deps.mounted) {}

  bool mounted() override { return mounted_(); }
  Task<bool> confirm() override {
    // A host that has gone counts as a "no", so the user is not signed out without having been
    // asked.
    if (!host_) return Task<bool>::fromValue(false);
    const l10n::Translations& t = texts_.current();
    const QColor ink = host_->dark() ? QColor(Qt::white) : QColor(Qt::black);
    // "logout_confirm" is both the guard that refuses a second question and the id prefix, as in
    // logout_confirm_cancel.
    return showAuthBinaryConfirmDialog(*host_, q(t.cancel()), q(t.confirm()), "logout_confirm",
                                       q(t.logOutConfirmMessage()), q(t.logOutConfirm()), ink);
  }
  void pushSpinner() override {
    if (!host_) return;
    // The theme's contrast colour.
    const QColor dots = host_->dark() ? QColor(0xFD, 0xFC, 0xFF) : QColor(0x26, 0x1C, 0x4E);
    spinner_ = pushSpinnerRoute(*host_, dots);
  }
  void removeSpinner() override { removeSpinnerRoute(spinner_); }

 private:
  QPointer<DialogHostVm> host_;
  const AuthTexts& texts_;
  std::function<bool()> mounted_;
  SpinnerRoute spinner_;
};

}  // namespace

Task<bool> showLogOutConfirmDialog(LogOutDeps deps, DialogHostVm& host) {
  // Lives in this coroutine's frame, and the steps refer to it. That is why the task is awaited
  // here: returning it directly would destroy the screen while the sequence still used it.
  HostLogOutScreen screen(host, deps);
  Task<bool> run = runLogOut(LogOutSteps{deps.toasts, deps.texts, deps.session, screen});
  co_return co_await run;
}

}  // namespace korvix::screens
