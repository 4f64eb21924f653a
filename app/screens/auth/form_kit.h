// The account form kit: the pieces every account dialog (and the feedback, drawer and payment
// dialogs) is built from, without Qt: the busy flag that disables a button while its request
// runs, the 60-second countdown of the e-mail code button, the field checks with their messages,
// the text of a failure and the two toasts.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::screens {

// An observable bool, false at creation; listeners hear only real changes.
class AuthBusyFlag {
 public:
  bool busy() const { return cell_.value(); }
  void setBusy(bool busy) { cell_.set(busy); }
  async::Subscription subscribe(std::function<void(const bool&)> listener) {
    return cell_.subscribe(std::move(listener));
  }

 private:
  async::StateCell<bool> cell_{false};
};

// The seconds left before another e-mail code may be requested: 60 right after start(), down
// by one each second, 0 when none runs. Ticks come from a timer of the given loop.
class EmailCodeCountdown {
 public:
  static constexpr int kSeconds = 60;

  explicit EmailCodeCountdown(async::Executor& executor) : executor_(executor) {}
  ~EmailCodeCountdown() { dispose(); }
  EmailCodeCountdown(const EmailCodeCountdown&) = delete;
  EmailCodeCountdown& operator=(const EmailCodeCountdown&) = delete;

  // Restarts at 60 seconds; a running countdown's timer is replaced, never doubled.
  void start();
  // Cancels the timer for good (the dialog that owns it has closed); start() then does nothing.
  void dispose();

  int remaining() const { return remaining_.value(); }
  bool counting() const { return remaining_.value() > 0; }
  bool running() const { return static_cast<bool>(timer_); }
  async::Subscription subscribe(std::function<void(const int&)> listener) {
    return remaining_.subscribe(std::move(listener));
  }

 private:
  void arm();
  void tick();

  async::Executor& executor_;
  async::StateCell<int> remaining_{0};
  async::TimerId timer_;
  bool disposed_ = false;
};

// What the send-code button shows: usable only while no code request of its dialog runs and
// no countdown runs; while counting it reads "Resend(<seconds>)".
struct EmailCodeSendButtonState {
  bool enabled = true;
  bool counting = false;
  int seconds = 0;
};
EmailCodeSendButtonState emailCodeSendButton(int remaining, bool codeBusy);

// The messages of the field checks, from the text catalogue.
struct AccountTexts {
  std::string emailEmpty;
  std::string emailInvalid;
  std::string verificationCodeEmpty;
  std::string passwordEmpty;
  std::string passwordTooShort;
  std::string passwordWeak;
  std::string confirmPasswordEmpty;
  std::string passwordNotSame;

  static AccountTexts from(const l10n::Translations& texts);
};

// The field checks of the account forms. Callers pass e-mail and code trimmed and passwords as
// typed. Lengths count UTF-16 code units, as the fields do.
class AccountValidator {
 public:
  explicit AccountValidator(AccountTexts texts) : texts_(std::move(texts)) {}

  // The trimmed text is one name, one "@" and a domain that has a dot with something on both
  // sides, with no white space and no second "@" anywhere.
  static bool isValidEmail(std::string_view text);
  // At least 8 code units with an upper-case and a lower-case ASCII letter, an ASCII digit and
  // a special character (anything else that is not white space, accented letters included).
  static bool isPasswordStrong(std::string_view text);
  // Length in UTF-16 code units.
  static std::size_t utf16Length(std::string_view text);

  // Every failing field's message, in field order; a field gives at most one.
  std::vector<std::string> checkSignIn(std::string_view email, std::string_view password) const;
  std::vector<std::string> checkRegisterOrReset(std::string_view code, std::string_view email,
                                                std::string_view password,
                                                std::string_view confirmation) const;
  std::vector<std::string> checkChangePassword(std::string_view code, std::string_view password,
                                               std::string_view confirmation) const;

  const AccountTexts& texts() const { return texts_; }

 private:
  void checkEmail(std::string_view email, std::vector<std::string>& out) const;
  void checkNewPassword(std::string_view code, std::string_view password,
                        std::string_view confirmation, std::vector<std::string>& out) const;

  AccountTexts texts_;
};

// The trimmed text (white space at both ends removed), as the forms take e-mails and codes.
std::string trimmedField(std::string_view text);

// The message of an ApiException that has one, else `fallback`; never throws.
std::string apiExceptionMessage(std::exception_ptr error, std::string fallback);

// A success toast (3 s) and an error toast (5 s); the queue holds both back while the session is
// marked expired.
void showAuthSuccess(ToastQueue& toasts, std::string message);
void showAuthError(ToastQueue& toasts, std::string message);

}  // namespace korvix::screens
