/*
 * Runs the form logic of the account dialogs, the flow that leads from one sign-in dialog to the
 * next, and the log out. A submit copies the fields, validates them, sets a busy flag and calls a
 * service; after each wait it asks the life token whether the dialog is still open before it
 * touches the state again. When validation fails, the first message is shown and no service is
 * called. Success closes the dialog with the flag still set, while failure shows a toast and frees
 * the form. The flow and the log out reach dialogs and screen through an opener and a set of
 * steps.
 */
#include "app/screens/auth/account_dialogs.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/models/connection_phase.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "app/shell/gen/translations.h"

namespace korvix::screens {

namespace {

// The end of an e-mail code request of a dialog still open: the countdown and the success
// toast, or the failure's text; the code button is usable again either way.
void finishCodeRequest(AuthFormContext& context, EmailCodeCountdown& countdown,
                       AuthBusyFlag& codeFlag, const std::exception_ptr& failure) {
  // Both callers pass their outcome's error() whether the request failed or not, so a null pointer
  // stands for success here.
  if (!failure) {
    // Started on success alone: after a failure there is no countdown to sit out before another
    // try.
    countdown.start();
    showAuthSuccess(context.toasts,
                    context.texts.current().account().sendVerificationCodeSuccess());
  } else {
    showAuthError(context.toasts,
                  apiExceptionMessage(
                      failure, context.texts.current().account().sendVerificationCodeFailed()));
  }
  codeFlag.setBusy(false);
}

}  // namespace

using async::Task;
using business::SignInPtr;

// Sign-in, registration and the guest session go to session_, codes and password changes to
// account_. The callee's own task is returned, so its result and its errors reach the dialog
// unchanged.
Task<SignInPtr> SessionAuthServices::signIn(std::string email, std::string password) {
  return session_.signIn(std::move(email), std::move(password));
}

Task<SignInPtr> SessionAuthServices::signUp(std::string code, std::string email,
                                            std::string inviteCode, std::string password,
                                            std::string repeatPassword) {
  return session_.signUp(std::move(code), std::move(email), std::move(inviteCode),
                         std::move(password), std::move(repeatPassword));
}

Task<void> SessionAuthServices::ensureGuestDeviceSession() {
  return session_.ensureGuestDeviceSession();
}

Task<void> SessionAuthServices::sendEmailCode(std::string email, business::EmailCodeType type,
                                              std::optional<std::int64_t> generation) {
  return account_.sendEmailCode(std::move(email), type, generation);
}

Task<void> SessionAuthServices::resetPassword(std::string code, std::string email,
                                              std::string password, std::string repeatPassword) {
  return account_.resetPassword(std::move(code), std::move(email), std::move(password),
                                std::move(repeatPassword));
}

Task<void> SessionAuthServices::changePassword(std::string code, std::int64_t generation,
                                               std::string password, std::string repeatPassword) {
  return account_.changePassword(std::move(code), generation, std::move(password),
                                 std::move(repeatPassword));
}

namespace {

// Built anew for each check, so the messages follow the translations that are current at that
// moment.
AccountValidator validatorOf(const AuthFormContext& context) {
  return AccountValidator(AccountTexts::from(context.texts.current()));
}

std::string genericError(const AuthFormContext& context) {
  return context.texts.current().genericError();
}

}  // namespace

// ---- Sign-in ----

SignInDialogState::SignInDialogState(AuthFormContext context, AuthServices& services,
                                     std::shared_ptr<const bool> open,
                                     std::function<void(SignInPop)> close)
    : context_(std::move(context)),
      services_(services),
      close_(std::move(close)),
      life_(std::move(open)) {}

// Any non-empty password will do here; submit puts both fields through checkSignIn again.
bool SignInDialogState::formComplete() const {
  return AccountValidator::isValidEmail(email) && !password.empty();
}

// The coroutine gets the state as a plain pointer and the token by value. After a wait self may be
// dangling, so the token has to be asked first. The other dialogs' operations are built the same
// way.
Task<void> SignInDialogState::submit() { return run(this, life_.token()); }

Task<void> SignInDialogState::run(SignInDialogState* self, DialogLife::Token life) {
  const std::string email = trimmedField(self->email);
  // Taken exactly as typed, without trimmedField, because spaces at either end belong to the
  // password.
  const std::string password = self->password;
  const std::vector<std::string> messages =
      validatorOf(self->context_).checkSignIn(email, password);
  if (!messages.empty()) {
    showAuthError(self->context_.toasts, messages.front());
    co_return;
  }
  self->busy_.setBusy(true);
  Task<SignInPtr> signIn = self->services_.signIn(email, password);
  async::Outcome<SignInPtr> result = co_await async::outcomeOf(std::move(signIn));
  // A result for a closed dialog is dropped without a toast, even a successful one, since the
  // toast queue too is reached through self.
  if (!life.holds()) co_return;
  if (result) {
    // close_ may end the state, so the coroutine returns straight after it and does not clear the
    // busy flag.
    self->close_(SignInPop{SignInNav::signedIn, std::move(result).value()});
    co_return;
  }
  showAuthError(self->context_.toasts,
                apiExceptionMessage(result.error(), genericError(self->context_)));
  self->busy_.setBusy(false);
}

// ---- The e-mail code of registration and reset ----

EmailCodeFormState::EmailCodeFormState(AuthFormContext context, AuthServices& services,
                                       std::shared_ptr<const bool> open,
                                       business::EmailCodeType type)
    : context_(std::move(context)),
      services_(services),
      countdown_(context_.executor),
      life_(std::move(open)),
      type_(type) {}

AccountValidator EmailCodeFormState::validator() const { return validatorOf(context_); }

Task<void> EmailCodeFormState::sendCode() { return runSendCode(this, life_.token()); }

// Mails a code in two steps, first the guest session and then the e-mail. One outcome serves both:
// if the first step fails, the second is skipped and its error goes to the same toast.
Task<void> EmailCodeFormState::runSendCode(EmailCodeFormState* self, DialogLife::Token life) {
  // This copy is what gets checked and sent. The wait for the guest session lies between the two,
  // and the field may change in that time.
  const std::string email = trimmedField(self->email);
  const AccountTexts texts = AccountTexts::from(self->context_.texts.current());
  if (email.empty()) {
    showAuthError(self->context_.toasts, texts.emailEmpty);
    co_return;
  }
  if (!AccountValidator::isValidEmail(email)) {
    showAuthError(self->context_.toasts, texts.emailInvalid);
    co_return;
  }
  // Set after the checks, because their early returns would leave the button busy.
  self->codeFlag_.setBusy(true);
  Task<void> guest = self->services_.ensureGuestDeviceSession();
  async::Outcome<void> sent = co_await async::outcomeOf(std::move(guest));
  if (!life.holds()) co_return;
  if (sent) {
    // type_ comes from the derived dialog and selects registration or reset. No generation goes
    // along, unlike in the change password dialog.
    Task<void> send = self->services_.sendEmailCode(email, self->type_, std::nullopt);
    sent = co_await async::outcomeOf(std::move(send));
    // Asked a second time, as the dialog can close during either wait.
    if (!life.holds()) co_return;
  }
  finishCodeRequest(self->context_, self->countdown_, self->codeFlag_, sent.error());
}

// ---- Registration ----

RegisterDialogState::RegisterDialogState(AuthFormContext context, AuthServices& services,
                                         std::shared_ptr<const bool> open,
                                         std::function<void(SignInPtr)> close)
    : EmailCodeFormState(std::move(context), services, std::move(open),
                         business::EmailCodeType::register_),
      close_(std::move(close)) {}

Task<void> RegisterDialogState::submit() { return run(this, life_.token()); }

// Registers with a single request and asks for no guest session first. The invitation code takes
// no part in the local check, so an empty one goes to signUp as it is.
Task<void> RegisterDialogState::run(RegisterDialogState* self, DialogLife::Token life) {
  const std::string email = trimmedField(self->email);
  const std::string code = trimmedField(self->code);
  const std::string password = self->password;
  const std::string confirmation = self->confirmation;
  const std::string invitation = trimmedField(self->invitationCode);
  const std::vector<std::string> messages =
      self->validator().checkRegisterOrReset(code, email, password, confirmation);
  if (!messages.empty()) {
    showAuthError(self->context_.toasts, messages.front());
    co_return;
  }
  self->submitFlag_.setBusy(true);
  Task<SignInPtr> signUp = self->services_.signUp(code, email, invitation, password, confirmation);
  async::Outcome<SignInPtr> result = co_await async::outcomeOf(std::move(signUp));
  if (!life.holds()) co_return;
  if (result) {
    self->close_(std::move(result).value());
    co_return;
  }
  showAuthError(self->context_.toasts,
                apiExceptionMessage(result.error(), genericError(self->context_)));
  self->submitFlag_.setBusy(false);
}

// ---- Password reset ----

ForgetPasswordDialogState::ForgetPasswordDialogState(AuthFormContext context,
                                                     AuthServices& services,
                                                     std::shared_ptr<const bool> open,
                                                     std::function<void()> close)
    : EmailCodeFormState(std::move(context), services, std::move(open),
                         business::EmailCodeType::forgotPassword),
      close_(std::move(close)) {}

Task<void> ForgetPasswordDialogState::submit() { return run(this, life_.token()); }

// Resets the password in two steps like runSendCode, with the guest session first. The fields are
// copied before the first wait, so the values sent are the ones that were validated.
Task<void> ForgetPasswordDialogState::run(ForgetPasswordDialogState* self, DialogLife::Token life) {
  const std::string email = trimmedField(self->email);
  const std::string code = trimmedField(self->code);
  const std::string password = self->password;
  const std::string confirmation = self->confirmation;
  const std::vector<std::string> messages =
      self->validator().checkRegisterOrReset(code, email, password, confirmation);
  if (!messages.empty()) {
    showAuthError(self->context_.toasts, messages.front());
    co_return;
  }
  self->submitFlag_.setBusy(true);
  Task<void> guest = self->services_.ensureGuestDeviceSession();
  async::Outcome<void> outcome = co_await async::outcomeOf(std::move(guest));
  if (!life.holds()) co_return;
  // If the guest session failed, the reset is skipped and outcome still holds that error for the
  // toast at the end.
  if (outcome) {
    Task<void> reset = self->services_.resetPassword(code, email, password, confirmation);
    outcome = co_await async::outcomeOf(std::move(reset));
    if (!life.holds()) co_return;
  }
  if (outcome) {
    // Shown before close_, while self is sure to exist.
    showAuthSuccess(self->context_.toasts, self->context_.texts.current().resetPasswordSuccess());
    self->close_();
    co_return;
  }
  showAuthError(self->context_.toasts,
                apiExceptionMessage(outcome.error(), genericError(self->context_)));
  self->submitFlag_.setBusy(false);
}

// ---- The flow ----

namespace {

// The dialog's answer, or `none` as soon as the calling screen has gone; the open dialog is then
// closed.
template <class T>
Task<T> answerUnlessGone(Task<T> dialog, const std::optional<Task<void>>& gone, T none,
                         const std::shared_ptr<SignInDialogOpener>& opener) {
  // With no signal for the screen's end there is nothing to race against, so the dialog's own task
  // is the answer.
  if (!gone) return dialog;
  // Two callbacks compete to complete this promise. The dialog's callback owns it, while the one
  // on gone holds it weakly, so a gone task that outlives several dialogs does not keep their
  // promises alive.
  auto out = std::make_shared<async::Promise<T>>();
  Task<T> answer = out->task();
  dialog.onDone([dialog, out] { async::detail::forwardOutcome(dialog, *out); });
  std::weak_ptr<async::Promise<T>> pending = out;
  gone->onDone([pending, opener, none] {
    std::shared_ptr<async::Promise<T>> p = pending.lock();
    // The dialog answered first. closeOpen must not run then, because the flow may have opened
    // another dialog since.
    if (!p || p->completed()) return;
    // Set before the dialog is closed, so that its closing cannot put in a different answer first.
    p->setValue(none);
    opener->closeOpen();
  });
  return answer;
}

// Gives the reset dialog's void task a value, since answerUnlessGone needs one to pass on; the
// flow ignores which value it gets.
Task<bool> closedAsTrue(Task<void> dialog) {
  co_await dialog;
  co_return true;
}

}  // namespace

// Opens the sign-in dialog again and again until there is a result, the user dismisses it or the
// calling screen goes. For example, "forgot" opens the reset dialog and then sign-in again, while
// "register_" ends the flow if it brings a result and otherwise leads back to sign-in. A null
// result means that nobody was signed in through this flow or that its screen has gone.
Task<SignInPtr> runSignInFlow(std::shared_ptr<SignInDialogOpener> opener,
                              std::function<bool()> mounted, std::optional<Task<void>> gone) {
  // Both signs are asked, as gone is optional. The references are to the coroutine's own
  // parameters, which live as long as the flow does.
  const auto isGone = [&] { return !mounted() || (gone && gone->done()); };
  while (!isGone()) {
    Task<std::optional<SignInPop>> signIn =
        answerUnlessGone(opener->openSignIn(), gone, std::optional<SignInPop>(), opener);
    std::optional<SignInPop> pop = co_await signIn;
    // The screen may have gone while the answer was on its way; then even a completed sign-in is
    // returned as null.
    if (!pop || isGone()) co_return nullptr;
    switch (pop->nav) {
      case SignInNav::signedIn:
        co_return pop->result;
      case SignInNav::forgot: {
        Task<bool> reset =
            answerUnlessGone(closedAsTrue(opener->openForgetPassword()), gone, false, opener);
        // A finished and an abandoned reset are treated alike: the loop condition looks at the
        // screen, and sign-in opens again.
        co_await reset;
        break;
      }
      case SignInNav::register_: {
        Task<SignInPtr> registration =
            answerUnlessGone(opener->openRegister(), gone, SignInPtr(), opener);
        SignInPtr result = co_await registration;
        if (isGone()) co_return nullptr;
        if (result) co_return result;
        break;
      }
    }
  }
  co_return nullptr;
}

// ---- Change password ----

ChangePasswordDialogState::ChangePasswordDialogState(AuthFormContext context,
                                                     AuthServices& services, std::string email,
                                                     std::int64_t credentialGeneration,
                                                     std::shared_ptr<const bool> open,
                                                     std::function<void()> close)
    : context_(std::move(context)),
      services_(services),
      email_(std::move(email)),
      credentialGeneration_(credentialGeneration),
      close_(std::move(close)),
      countdown_(context_.executor),
      life_(std::move(open)) {}

Task<void> ChangePasswordDialogState::sendCode() { return runSendCode(this, life_.token()); }
Task<void> ChangePasswordDialogState::submit() { return runSubmit(this, life_.token()); }

Task<void> ChangePasswordDialogState::runSendCode(ChangePasswordDialogState* self,
                                                  DialogLife::Token life) {
  // The user is signed in: no guest session first, and the dialog's own e-mail.
  self->codeFlag_.setBusy(true);
  // The e-mail and the generation were fixed when the dialog was made. The code request and the
  // later change carry the same generation, even if the session's own has moved on.
  Task<void> send = self->services_.sendEmailCode(
      self->email_, business::EmailCodeType::changePassword, self->credentialGeneration_);
  const async::Outcome<void> sent = co_await async::outcomeOf(std::move(send));
  if (!life.holds()) co_return;
  finishCodeRequest(self->context_, self->countdown_, self->codeFlag_, sent.error());
}

Task<void> ChangePasswordDialogState::runSubmit(ChangePasswordDialogState* self,
                                                DialogLife::Token life) {
  const std::string code = trimmedField(self->code);
  const std::string password = self->password;
  const std::string confirmation = self->confirmation;
  const std::vector<std::string> messages =
      validatorOf(self->context_).checkChangePassword(code, password, confirmation);
  if (!messages.empty()) {
    showAuthError(self->context_.toasts, messages.front());
    co_return;
  }
  self->submitFlag_.setBusy(true);
  Task<void> change =
      self->services_.changePassword(code, self->credentialGeneration_, password, confirmation);
  const async::Outcome<void> changed = co_await async::outcomeOf(std::move(change));
  if (!life.holds()) co_return;
  if (changed) {
    // Closing may end the state; the toast's text and queue are taken first.
    ToastQueue& toasts = self->context_.toasts;
    std::string success = self->context_.texts.current().changePasswordSuccess();
    self->close_();
    showAuthSuccess(toasts, std::move(success));
    co_return;
  }
  showAuthError(self->context_.toasts,
                apiExceptionMessage(changed.error(), genericError(self->context_)));
  self->submitFlag_.setBusy(false);
}

// ---- Log out ----

namespace {

// Anything but a connection that has come fully down.
bool mayStillBeUp(const shell::ShellConnectionState& s) {
  // A failed stop counts as up even when the state no longer says running. An absent error code
  // compares unequal, so a plain stopped state gives false.
  return s.running() || s.switching ||
         s.errorCode == std::optional<std::string>(business::connection_error::kStopFailed);
}

}  // namespace

// Asks for confirmation, brings the connection down and then signs out to a guest session. The
// result is true once signOutToGuest has succeeded, even if the screen went away meanwhile. A
// refusal, a changed generation, a connection that stays up or a failed step gives false.
Task<bool> runLogOut(LogOutSteps steps) {
  // Read before the question, because the session can change while it is on screen. If it is 5
  // here and 6 after the answer, the user gets the generic error and nobody is signed out.
  const std::int64_t generation = steps.session.credentialGeneration();
  Task<bool> confirm = steps.screen.confirm();
  const bool confirmed = co_await confirm;
  if (!confirmed || !steps.screen.mounted()) co_return false;
  if (steps.session.credentialGeneration() != generation) {
    showAuthError(steps.toasts, steps.texts.current().genericError());
    co_return false;
  }

  // No path below returns early, so removeSpinner at the end is reached with the screen gone as
  // well. A new early return would have to remove the spinner itself.
  steps.screen.pushSpinner();
  bool signedOut = false;
  // Starts as success, so that with no connection to stop the sign-out goes straight ahead.
  async::Outcome<void> outcome = async::Outcome<void>::of();
  const shell::ShellConnectionState before = steps.session.connection();
  if (before.running() || before.switching) {
    Task<void> disconnect = steps.session.disconnect();
    outcome = co_await async::outcomeOf(std::move(disconnect));
  }
  if (outcome && steps.screen.mounted()) {
    // The state is read afresh, since a disconnect that reports success can still leave the
    // connection switching or with a stop error. The user then stays signed in.
    if (mayStillBeUp(steps.session.connection())) {
      showAuthError(steps.toasts, steps.texts.current().genericError());
    } else {
      Task<void> signOut = steps.session.signOutToGuest(generation);
      outcome = co_await async::outcomeOf(std::move(signOut));
      if (outcome) {
        if (steps.screen.mounted())
          showAuthSuccess(steps.toasts, steps.texts.current().logOutSuccess());
        // Stands outside the mounted test: the toast needs the screen, the returned value does
        // not.
        signedOut = true;
      }
    }
  }
  // Covers a failed disconnect and a failed sign-out. A connection that stayed up has shown its
  // toast already and leaves outcome successful, so no second one follows.
  if (!outcome && steps.screen.mounted()) {
    showAuthError(steps.toasts,
                  apiExceptionMessage(outcome.error(), steps.texts.current().genericError()));
  }
  steps.screen.removeSpinner();
  co_return signedOut;
}

}  // namespace korvix::screens
