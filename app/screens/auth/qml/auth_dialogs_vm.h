// The view models of the account dialogs, shown through the app's dialog host, and the entry
// points that open them: the sign-in flow, the change password dialog, the yes/no dialog of the
// account actions, the log-out sequence and its loading route.
#pragma once

#include <QColor>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/async/task.h"
#include "app/screens/auth/account_dialogs.h"
#include "app/screens/auth/qml/form_kit_vm.h"
#include "app/screens/widgets/dialog_host.h"

Q_DECLARE_METATYPE(korvix::screens::SignInPop)
Q_DECLARE_METATYPE(korvix::business::SignInPtr)

namespace korvix::screens {

// Where the dialogs' QML components live.
inline constexpr char kSignInDialogQml[] = "qrc:/Korvix/Auth/SignInDialog.qml";
inline constexpr char kRegisterDialogQml[] = "qrc:/Korvix/Auth/RegisterDialog.qml";
inline constexpr char kForgetPasswordDialogQml[] = "qrc:/Korvix/Auth/ForgetPasswordDialog.qml";
inline constexpr char kChangePasswordDialogQml[] = "qrc:/Korvix/Auth/ChangePasswordDialog.qml";
inline constexpr char kAuthBinaryConfirmDialogQml[] =
    "qrc:/Korvix/Auth/AuthBinaryConfirmDialog.qml";
inline constexpr char kAuthSpinnerRouteQml[] = "qrc:/Korvix/Auth/AuthSpinnerRoute.qml";

class SignInDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(bool formComplete READ formComplete NOTIFY changed)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
  Q_PROPERTY(korvix::screens::BusyFlagVm* busyFlag READ busyFlag CONSTANT)
 public:
  SignInDialogVm(AuthFormContext context, AuthServices& services);

  QString email() const { return QString::fromStdString(state_.email); }
  QString password() const { return QString::fromStdString(state_.password); }
  void setEmail(const QString& v);
  void setPassword(const QString& v);
  bool formComplete() const { return state_.formComplete(); }
  bool canSubmit() const { return state_.canSubmit(); }
  BusyFlagVm* busyFlag() { return &busyVm_; }

  // The button and Enter in the password field; nothing unless canSubmit.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void forgotPassword() { state_.forgotPassword(); }
  Q_INVOKABLE void createAccount() { state_.createAccount(); }

  SignInDialogState& state() { return state_; }

 signals:
  void changed();

 private:
  SignInDialogState state_;
  BusyFlagVm busyVm_;
  async::Subscription busySub_;
};

// The registration and reset dialogs: the same fields but the invitation code.
class EmailCodeDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
  Q_PROPERTY(QString invitationCode READ invitationCode WRITE setInvitationCode NOTIFY changed)
  Q_PROPERTY(korvix::screens::BusyFlagVm* submitFlag READ submitFlag CONSTANT)
  Q_PROPERTY(korvix::screens::EmailCodeSendVm* codeSend READ codeSend CONSTANT)
 public:
  QString email() const { return QString::fromStdString(form_->email); }
  QString code() const { return QString::fromStdString(form_->code); }
  QString password() const { return QString::fromStdString(*password_); }
  QString confirmation() const { return QString::fromStdString(*confirmation_); }
  QString invitationCode() const {
    return invitation_ ? QString::fromStdString(*invitation_) : QString();
  }
  void setEmail(const QString& v);
  void setCode(const QString& v);
  void setPassword(const QString& v);
  void setConfirmation(const QString& v);
  void setInvitationCode(const QString& v);
  BusyFlagVm* submitFlag() { return submitVm_.get(); }
  EmailCodeSendVm* codeSend() { return codeSendVm_.get(); }

  // The send-code button (nothing while a code request runs or the countdown counts) and the
  // Submit button (nothing while a submission runs).
  Q_INVOKABLE void sendCode();
  Q_INVOKABLE void submit();

 signals:
  void changed();

 protected:
  EmailCodeDialogVm() = default;
  // Called once by the subclass, after it has made its state.
  void bind(EmailCodeFormState& form, std::string& password, std::string& confirmation,
            std::string* invitation, std::function<async::Task<void>()> submit);

 private:
  EmailCodeFormState* form_ = nullptr;
  std::string* password_ = nullptr;
  std::string* confirmation_ = nullptr;
  std::string* invitation_ = nullptr;
  std::function<async::Task<void>()> submit_;
  std::unique_ptr<BusyFlagVm> submitVm_;
  std::unique_ptr<EmailCodeSendVm> codeSendVm_;
};

// Closes with the new session's result (a business::SignInPtr).
class RegisterDialogVm : public korvix::screens::EmailCodeDialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
 public:
  RegisterDialogVm(AuthFormContext context, AuthServices& services);
  RegisterDialogState& state() { return *state_; }

 private:
  std::unique_ptr<RegisterDialogState> state_;
};

// Closes with none.
class ForgetPasswordDialogVm : public korvix::screens::EmailCodeDialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
 public:
  ForgetPasswordDialogVm(AuthFormContext context, AuthServices& services);
  ForgetPasswordDialogState& state() { return *state_; }

 private:
  std::unique_ptr<ForgetPasswordDialogState> state_;
};

class ChangePasswordDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
  Q_PROPERTY(korvix::screens::BusyFlagVm* submitFlag READ submitFlag CONSTANT)
  Q_PROPERTY(korvix::screens::EmailCodeSendVm* codeSend READ codeSend CONSTANT)
 public:
  ChangePasswordDialogVm(AuthFormContext context, AuthServices& services, std::string email,
                         std::int64_t credentialGeneration);

  QString email() const { return QString::fromStdString(state_.email()); }
  QString code() const { return QString::fromStdString(state_.code); }
  QString password() const { return QString::fromStdString(state_.password); }
  QString confirmation() const { return QString::fromStdString(state_.confirmation); }
  void setCode(const QString& v);
  void setPassword(const QString& v);
  void setConfirmation(const QString& v);
  BusyFlagVm* submitFlag() { return &submitVm_; }
  EmailCodeSendVm* codeSend() { return &codeSendVm_; }

  Q_INVOKABLE void sendCode();
  Q_INVOKABLE void submit();

  ChangePasswordDialogState& state() { return state_; }

 signals:
  void changed();

 private:
  ChangePasswordDialogState state_;
  BusyFlagVm submitVm_;
  EmailCodeSendVm codeSendVm_;
};

// A yes/no question of the account actions; closes with true only through its confirm button.
class AuthBinaryConfirmDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QColor textColor READ textColor CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString confirmLabel READ confirmLabel CONSTANT)
  Q_PROPERTY(QString objectPrefix READ objectPrefix CONSTANT)
 public:
  AuthBinaryConfirmDialogVm(QString title, QString message, QColor textColor, QString cancelLabel,
                            QString confirmLabel, QString objectPrefix);
  QString title() const { return title_; }
  QString message() const { return message_; }
  QColor textColor() const { return textColor_; }
  QString cancelLabel() const { return cancelLabel_; }
  QString confirmLabel() const { return confirmLabel_; }
  // The prefix of the controls' semantic ids: the guard name.
  QString objectPrefix() const { return objectPrefix_; }

  Q_INVOKABLE void confirm() { close(true); }
  Q_INVOKABLE void cancel() { close(false); }

 private:
  QString title_, message_;
  QColor textColor_;
  QString cancelLabel_, confirmLabel_, objectPrefix_;
};

// The loading route: centred dots that the user cannot dismiss.
class AuthSpinnerRouteVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QColor color READ color CONSTANT)
 public:
  explicit AuthSpinnerRouteVm(QColor color) : color_(color) {}
  QColor color() const { return color_; }

 private:
  QColor color_;
};

// ---- Entry points ----

// What the sign-in flow needs; `mounted` tells whether the calling screen is still there.
struct SignInDeps {
  AuthFormContext form;
  // Outlives the flow.
  AuthServices& services;
  std::function<bool()> mounted;
  // Completes (either way) once the calling screen has gone: the flow ends at once and closes
  // its open dialog.
  std::optional<async::Task<void>> gone = std::nullopt;
};

// The sign-in dialog, and from it registration and password reset, until a sign-in or
// registration succeeds (its result) or the flow ends without one (null). A call while a
// sign-in dialog is up ends with null at once.
async::Task<business::SignInPtr> showSignInDialog(SignInDeps deps, DialogHostVm& host);

struct ChangePasswordDeps {
  AuthFormContext form;
  // Outlives the flow.
  AuthServices& services;
  // The HTTP client's credential generation, read once when the dialog opens.
  std::function<std::int64_t()> credentialGeneration;
};

// The change password dialog for the signed-in user's e-mail; completes when it closes.
async::Task<void> showChangePasswordDialog(ChangePasswordDeps deps, DialogHostVm& host,
                                           std::string email);

// True only when the user pressed the confirm label; false when the guard refused, the close icon
// or the cancel label was used, or the dialog went away otherwise.
async::Task<bool> showAuthBinaryConfirmDialog(DialogHostVm& host, QString cancelLabel,
                                              QString confirmLabel, std::string guardName,
                                              QString message, QString title, QColor textColor);

// The loading route that the log-out sequence holds while it runs.
class SpinnerRoute {
 public:
  SpinnerRoute() = default;
  explicit SpinnerRoute(QPointer<DialogVm> vm) : vm_(std::move(vm)) {}
  bool active() const { return vm_ && vm_->isOpen(); }

 private:
  friend void removeSpinnerRoute(SpinnerRoute& route);
  QPointer<DialogVm> vm_;
};
// Shows the route; its dots in `color`.
SpinnerRoute pushSpinnerRoute(DialogHostVm& host, QColor color);
// Removes the route when it is still up; otherwise nothing.
void removeSpinnerRoute(SpinnerRoute& route);

struct LogOutDeps {
  ToastQueue& toasts;
  const AuthTexts& texts;
  std::function<bool()> mounted;
  // Outlives the sequence.
  LogOutSession& session;
};

// "Confirm Log Out?", then the log-out sequence. True when the user has been signed out.
async::Task<bool> showLogOutConfirmDialog(LogOutDeps deps, DialogHostVm& host);

}  // namespace korvix::screens
