// The account dialogs without Qt: the state and actions of the sign-in, registration, password
// reset and change password dialogs, the flow that leads from the sign-in dialog to the other
// two and back, and the log-out sequence.
//
// A dialog state acts for one open dialog. Every action that waits checks afterwards that the
// dialog is still open (and the state still alive) and, if not, does nothing more: no toast, no
// closing, no flag change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/account/account_repository.h"
#include "app/screens/auth/form_kit.h"
#include "app/shell/connection/connection_state.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::l10n {
class Translations;
}
namespace korvix::business {
class ShellSessionController;
}

namespace korvix::screens {

// How the sign-in dialog was left.
enum class SignInNav { signedIn, register_, forgot };

// The sign-in dialog's result; `result` only with signedIn.
struct SignInPop {
  SignInNav nav = SignInNav::signedIn;
  business::SignInPtr result;
};

// The session actions of the account dialogs (the session controller's and the account
// repository's), behind one interface so that tests can stand in for them. It must outlive every
// dialog and flow it is given to.
class AuthServices {
 public:
  virtual async::Task<business::SignInPtr> signIn(std::string email, std::string password) = 0;
  virtual async::Task<business::SignInPtr> signUp(std::string code, std::string email,
                                                  std::string inviteCode, std::string password,
                                                  std::string repeatPassword) = 0;
  virtual async::Task<void> ensureGuestDeviceSession() = 0;
  virtual async::Task<void> sendEmailCode(
      std::string email, business::EmailCodeType type,
      std::optional<std::int64_t> expectedCredentialGeneration) = 0;
  virtual async::Task<void> resetPassword(std::string code, std::string email, std::string password,
                                          std::string repeatPassword) = 0;
  virtual async::Task<void> changePassword(std::string code,
                                           std::int64_t expectedCredentialGeneration,
                                           std::string password, std::string repeatPassword) = 0;

 protected:
  ~AuthServices() = default;
};

// The same over the app's controller and repository, which must outlive it.
class SessionAuthServices final : public AuthServices {
 public:
  SessionAuthServices(business::ShellSessionController& session,
                      business::AccountRepository& account)
      : session_(session), account_(account) {}

  async::Task<business::SignInPtr> signIn(std::string email, std::string password) override;
  async::Task<business::SignInPtr> signUp(std::string code, std::string email,
                                          std::string inviteCode, std::string password,
                                          std::string repeatPassword) override;
  async::Task<void> ensureGuestDeviceSession() override;
  async::Task<void> sendEmailCode(
      std::string email, business::EmailCodeType type,
      std::optional<std::int64_t> expectedCredentialGeneration) override;
  async::Task<void> resetPassword(std::string code, std::string email, std::string password,
                                  std::string repeatPassword) override;
  async::Task<void> changePassword(std::string code, std::int64_t expectedCredentialGeneration,
                                   std::string password, std::string repeatPassword) override;

 private:
  business::ShellSessionController& session_;
  business::AccountRepository& account_;
};

// The texts of the current language, which may change while a dialog is open.
class AuthTexts {
 public:
  virtual const l10n::Translations& current() const = 0;

 protected:
  ~AuthTexts() = default;
};

// What every account dialog shows through: the loop of its countdown, the app's toasts and the
// texts of the current language. The loop and the toasts must outlive the dialog.
struct AuthFormContext {
  async::Executor& executor;
  ToastQueue& toasts;
  const AuthTexts& texts;
};

// The open state of one dialog, as a token that outlives it (the dialog view model's), and the
// state's own life; both must hold for an action to touch the dialog after a wait.
class DialogLife {
 public:
  explicit DialogLife(std::shared_ptr<const bool> open) : open_(std::move(open)) {}
  ~DialogLife() { *alive_ = false; }
  DialogLife(const DialogLife&) = delete;
  DialogLife& operator=(const DialogLife&) = delete;

  struct Token {
    std::shared_ptr<const bool> open;
    std::shared_ptr<const bool> alive;
    bool holds() const { return *alive && *open; }
  };
  Token token() const { return Token{open_, alive_}; }
  bool isOpen() const { return *open_; }

 private:
  std::shared_ptr<const bool> open_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class SignInDialogState {
 public:
  SignInDialogState(AuthFormContext context, AuthServices& services,
                    std::shared_ptr<const bool> open, std::function<void(SignInPop)> close);

  std::string email;
  std::string password;  // as typed
  AuthBusyFlag& busy() { return busy_; }

  // A valid e-mail and a password: what enables the button and Enter in the password field.
  bool formComplete() const;
  bool canSubmit() const { return formComplete() && !busy_.busy(); }

  async::Task<void> submit();
  void forgotPassword() { close_(SignInPop{SignInNav::forgot, nullptr}); }
  void createAccount() { close_(SignInPop{SignInNav::register_, nullptr}); }

 private:
  static async::Task<void> run(SignInDialogState* self, DialogLife::Token life);

  AuthFormContext context_;
  AuthServices& services_;
  std::function<void(SignInPop)> close_;
  AuthBusyFlag busy_;
  DialogLife life_;
};

// The e-mail, the code row and the two flags that the registration and reset dialogs share.
class EmailCodeFormState {
 public:
  std::string email;
  std::string code;
  AuthBusyFlag& submitFlag() { return submitFlag_; }
  AuthBusyFlag& codeFlag() { return codeFlag_; }
  EmailCodeCountdown& countdown() { return countdown_; }

  // Requests a code for the typed e-mail; the countdown starts once it has been sent.
  async::Task<void> sendCode();
  // The dialog has closed: the countdown stops.
  void closed() { countdown_.dispose(); }

 protected:
  EmailCodeFormState(AuthFormContext context, AuthServices& services,
                     std::shared_ptr<const bool> open, business::EmailCodeType type);
  AccountValidator validator() const;

  AuthFormContext context_;
  AuthServices& services_;
  AuthBusyFlag submitFlag_;
  AuthBusyFlag codeFlag_;
  EmailCodeCountdown countdown_;
  DialogLife life_;

 private:
  static async::Task<void> runSendCode(EmailCodeFormState* self, DialogLife::Token life);
  business::EmailCodeType type_;
};

class RegisterDialogState : public EmailCodeFormState {
 public:
  // `close` with the new session's result.
  RegisterDialogState(AuthFormContext context, AuthServices& services,
                      std::shared_ptr<const bool> open,
                      std::function<void(business::SignInPtr)> close);

  std::string password;
  std::string confirmation;
  std::string invitationCode;

  async::Task<void> submit();

 private:
  static async::Task<void> run(RegisterDialogState* self, DialogLife::Token life);
  std::function<void(business::SignInPtr)> close_;
};

class ForgetPasswordDialogState : public EmailCodeFormState {
 public:
  // `close` without a result, once the password has been reset.
  ForgetPasswordDialogState(AuthFormContext context, AuthServices& services,
                            std::shared_ptr<const bool> open, std::function<void()> close);

  std::string password;
  std::string confirmation;

  async::Task<void> submit();

 private:
  static async::Task<void> run(ForgetPasswordDialogState* self, DialogLife::Token life);
  std::function<void()> close_;
};

// Where the sign-in flow opens its three dialogs, each under its guard name ("sign_in",
// "register", "forget_password"); a refused or dismissed dialog answers none.
class SignInDialogOpener {
 public:
  virtual ~SignInDialogOpener() = default;
  virtual async::Task<std::optional<SignInPop>> openSignIn() = 0;
  // The new session's result, or null.
  virtual async::Task<business::SignInPtr> openRegister() = 0;
  virtual async::Task<void> openForgetPassword() = 0;
  // Closes the dialog of the flow that is open, if any (the calling screen has gone).
  virtual void closeOpen() {}
};

// The sign-in dialog, and from it the registration or reset dialog and back, until a sign-in or
// registration succeeds (its result), the sign-in dialog is dismissed or refused, or the calling
// screen is gone (null). `gone`, when given, completes (either way) once the calling screen has
// gone: the flow then ends at once, without waiting for the open dialog, which it closes.
async::Task<business::SignInPtr> runSignInFlow(
    std::shared_ptr<SignInDialogOpener> opener, std::function<bool()> mounted,
    std::optional<async::Task<void>> gone = std::nullopt);

// ---- Change password ----

class ChangePasswordDialogState {
 public:
  // `credentialGeneration` is the one current when the dialog opened; every request carries it.
  ChangePasswordDialogState(AuthFormContext context, AuthServices& services, std::string email,
                            std::int64_t credentialGeneration, std::shared_ptr<const bool> open,
                            std::function<void()> close);

  const std::string& email() const { return email_; }
  std::int64_t credentialGeneration() const { return credentialGeneration_; }
  std::string code;
  std::string password;
  std::string confirmation;
  AuthBusyFlag& submitFlag() { return submitFlag_; }
  AuthBusyFlag& codeFlag() { return codeFlag_; }
  EmailCodeCountdown& countdown() { return countdown_; }

  async::Task<void> sendCode();
  async::Task<void> submit();
  void closed() { countdown_.dispose(); }

 private:
  static async::Task<void> runSendCode(ChangePasswordDialogState* self, DialogLife::Token life);
  static async::Task<void> runSubmit(ChangePasswordDialogState* self, DialogLife::Token life);

  AuthFormContext context_;
  AuthServices& services_;
  std::string email_;
  std::int64_t credentialGeneration_;
  std::function<void()> close_;
  AuthBusyFlag submitFlag_;
  AuthBusyFlag codeFlag_;
  EmailCodeCountdown countdown_;
  DialogLife life_;
};

// ---- Log out ----

// What the log-out sequence reads and changes of the session and the connection.
class LogOutSession {
 public:
  virtual std::int64_t credentialGeneration() const = 0;
  virtual shell::ShellConnectionState connection() const = 0;
  virtual async::Task<void> disconnect() = 0;
  virtual async::Task<void> signOutToGuest(std::int64_t expectedCredentialGeneration) = 0;

 protected:
  ~LogOutSession() = default;
};

// Where the log-out sequence shows itself.
class LogOutScreen {
 public:
  // The calling screen is still mounted.
  virtual bool mounted() = 0;
  // The confirmation dialog: true only when the user pressed "Confirm".
  virtual async::Task<bool> confirm() = 0;
  // The loading route that blocks the app while the sequence runs.
  virtual void pushSpinner() = 0;
  virtual void removeSpinner() = 0;

 protected:
  ~LogOutScreen() = default;
};

// Both must outlive the sequence.
struct LogOutSteps {
  ToastQueue& toasts;
  const AuthTexts& texts;
  LogOutSession& session;
  LogOutScreen& screen;
};

// Asks, takes a running connection down and signs out to a guest session for the credentials
// that were current when the confirmation opened. True only when the user has been signed out.
async::Task<bool> runLogOut(LogOutSteps steps);

}  // namespace korvix::screens
