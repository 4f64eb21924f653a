/*
 * Runs the countdown behind the send-code button, checks the account forms' fields and turns
 * failures into text and toasts. The countdown is a chain of one-second timers on the executor:
 * start() sets the count and arms one timer, and each tick arms the next until the count reaches
 * zero. The validator collects catalogue messages in a list, and an empty list means that no check
 * failed. It works on its own copy of the texts, so a validator keeps the language it was built
 * with. Everything here reports through return values, the observable count or the toast queue.
 */
#include "app/screens/auth/form_kit.h"

#include <chrono>
#include <utility>

#include "app/business/errors/errors.h"
#include "app/shell/gen/translations.h"
#include "support/text/text.h"

namespace korvix::screens {

// ---- EmailCodeCountdown ----

void EmailCodeCountdown::start() {
  if (disposed_) return;
  // The member holds one timer id only. Without this cancel the old timer would still fire after a
  // restart, and two chains would count down together.
  if (timer_) executor_.cancel(std::exchange(timer_, async::TimerId{}));
  remaining_.set(kSeconds);
  arm();
}

void EmailCodeCountdown::dispose() {
  // Nothing resets this flag, so a later start() returns at once. A second call, such as the
  // destructor's after an explicit one, finds no timer and changes nothing.
  disposed_ = true;
  if (timer_) executor_.cancel(std::exchange(timer_, async::TimerId{}));
}

void EmailCodeCountdown::arm() {
  // The callback holds a bare `this`, so the timer must not outlive the object; the destructor
  // cancels it through dispose().
  timer_ = executor_.postAfter(std::chrono::seconds(1), [this]() {
    // This timer has fired, so its id is dropped first: after the last tick running() is false,
    // and dispose() has no spent id to cancel.
    timer_ = async::TimerId{};
    tick();
  });
}

void EmailCodeCountdown::tick() {
  if (remaining_.value() > 1) {
    // Armed before the value changes, because listeners run inside set(): one that calls start()
    // or dispose() then finds the new timer and can cancel it. At 2 the tick arms once more and
    // sets 1; at 1 it arms nothing and sets 0.
    arm();
    remaining_.set(remaining_.value() - 1);
  } else {
    remaining_.set(0);
  }
}

EmailCodeSendButtonState emailCodeSendButton(int remaining, bool codeBusy) {
  EmailCodeSendButtonState s;
  // The two conditions are independent: (60, false) gives a disabled button counting 60, while (0,
  // true) gives one that is disabled without counting.
  s.counting = remaining > 0;
  s.seconds = s.counting ? remaining : 0;
  s.enabled = !codeBusy && !s.counting;
  return s;
}

// ---- Texts ----

AccountTexts AccountTexts::from(const l10n::Translations& texts) {
  const auto& a = texts.account();
  AccountTexts t;
  t.emailEmpty = a.emailEmpty();
  t.emailInvalid = a.emailInvalid();
  t.verificationCodeEmpty = a.verificationCodeEmpty();
  t.passwordEmpty = a.passwordEmpty();
  t.passwordTooShort = a.passwordTooShort();
  t.passwordWeak = a.passwordWeak();
  t.confirmPasswordEmpty = a.confirmPasswordEmpty();
  t.passwordNotSame = a.passwordNotSame();
  return t;
}

// ---- AccountValidator ----

namespace {

constexpr std::size_t kMinPasswordLength = 8;

bool isWhiteSpace(char32_t r) { return text::IsSpace(r); }

}  // namespace

std::string trimmedField(std::string_view s) { return std::string(text::TrimSpace(s)); }

bool AccountValidator::isValidEmail(std::string_view textIn) {
  // Decoding to code points lets white space outside ASCII be recognised as one character.
  const std::u32string runes = text::Utf8ToRunes(text::TrimSpace(textIn));
  // One "@" with a non-empty name before it, no white space anywhere.
  std::size_t at = std::u32string::npos;
  for (std::size_t i = 0; i < runes.size(); ++i) {
    if (isWhiteSpace(runes[i])) return false;
    if (runes[i] == U'@') {
      if (at != std::u32string::npos) return false;
      at = i;
    }
  }
  if (at == std::u32string::npos || at == 0) return false;
  // The domain needs a dot with at least one character on each side.
  const std::size_t domainStart = at + 1;
  const std::size_t domainLength = runes.size() - domainStart;
  // The first and last domain characters are skipped, as a dot there has nothing on one side.
  // "b.c" matches at index 1 and ".com" nowhere. Writing `i + 1 <` avoids the unsigned wrap that
  // `domainLength - 1` would give for an empty domain.
  for (std::size_t i = 1; i + 1 < domainLength; ++i) {
    if (runes[domainStart + i] == U'.') return true;
  }
  return false;
}

std::size_t AccountValidator::utf16Length(std::string_view s) {
  std::size_t units = 0;
  // Code points above 0xFFFF take a surrogate pair in UTF-16, so an emoji such as U+1F600 counts
  // as two.
  for (char32_t r : text::Utf8ToRunes(s)) units += r > 0xFFFF ? 2 : 1;
  return units;
}

bool AccountValidator::isPasswordStrong(std::string_view s) {
  if (utf16Length(s) < kMinPasswordLength) return false;
  bool upper = false, lower = false, digit = false, special = false;
  for (char32_t r : text::Utf8ToRunes(s)) {
    if (r >= U'A' && r <= U'Z') {
      upper = true;
    } else if (r >= U'a' && r <= U'z') {
      lower = true;
    } else if (r >= U'0' && r <= U'9') {
      digit = true;
    } else if (!isWhiteSpace(r)) {
      special = true;
    }
  }
  return upper && lower && digit && special;
}

void AccountValidator::checkEmail(std::string_view email, std::vector<std::string>& out) const {
  // Nothing is trimmed here: a text of blanks is not empty and would be reported as invalid
  // instead.
  if (email.empty()) {
    out.push_back(texts_.emailEmpty);
  } else if (!isValidEmail(email)) {
    out.push_back(texts_.emailInvalid);
  }
}

void AccountValidator::checkNewPassword(std::string_view code, std::string_view password,
                                        std::string_view confirmation,
                                        std::vector<std::string>& out) const {
  if (code.empty()) out.push_back(texts_.verificationCodeEmpty);
  // The order matters: isPasswordStrong() also refuses short passwords, so testing it before the
  // length would report them as weak.
  if (password.empty()) {
    out.push_back(texts_.passwordEmpty);
  } else if (utf16Length(password) < kMinPasswordLength) {
    out.push_back(texts_.passwordTooShort);
  } else if (!isPasswordStrong(password)) {
    out.push_back(texts_.passwordWeak);
  }
  if (confirmation.empty()) {
    out.push_back(texts_.confirmPasswordEmpty);
  } else if (confirmation != password) {
    out.push_back(texts_.passwordNotSame);
  }
}

std::vector<std::string> AccountValidator::checkSignIn(std::string_view email,
                                                       std::string_view password) const {
  std::vector<std::string> out;
  checkEmail(email, out);
  if (password.empty()) out.push_back(texts_.passwordEmpty);
  return out;
}

std::vector<std::string> AccountValidator::checkRegisterOrReset(
    std::string_view code, std::string_view email, std::string_view password,
    std::string_view confirmation) const {
  std::vector<std::string> out;
  checkEmail(email, out);
  checkNewPassword(code, password, confirmation, out);
  return out;
}

std::vector<std::string> AccountValidator::checkChangePassword(
    std::string_view code, std::string_view password, std::string_view confirmation) const {
  std::vector<std::string> out;
  checkNewPassword(code, password, confirmation, out);
  return out;
}

// ---- Failures and toasts ----

std::string apiExceptionMessage(std::exception_ptr error, std::string fallback) {
  // std::rethrow_exception must not be given a null pointer, so that case is answered first.
  if (!error) return fallback;
  try {
    std::rethrow_exception(error);
  } catch (const business::ApiException& e) {
    if (!e.message().empty()) return e.message();
  } catch (...) {
  }
  // Reached for an ApiException without text and for every other exception type, whose own wording
  // is not shown.
  return fallback;
}

void showAuthSuccess(ToastQueue& toasts, std::string message) {
  toasts.show(CustomToast{std::move(message), AlertType::success});
}

void showAuthError(ToastQueue& toasts, std::string message) {
  toasts.show(CustomToast{std::move(message), AlertType::error});
}

}  // namespace korvix::screens
