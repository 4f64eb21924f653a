/*
 * Tests the form kit without a window or real waiting: a virtual executor moves time only when a
 * test advances it, and the messages come from the built language catalogues. The validator tests
 * run tables of inputs and then compare whole message lists, so a missing, extra or misplaced
 * message fails. The countdown tests follow the values a listener hears together with the number
 * of pending timers. The last test covers the failure text and how long each toast stays.
 */
#include "app/screens/auth/form_kit.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;

AccountValidator validator() {
  // The catalogue is a temporary that lives until the end of this statement, which is enough
  // because the texts are copied into strings.
  return AccountValidator(AccountTexts::from(*l10n::buildSync(l10n::AppLocale::en)));
}

TEST(AccountValidator, EmailAndPasswordRules) {
  struct Case {
    const char* text;
    bool email;
  };
  const Case emails[] = {
      {"a@b.c", true},
      {"  user@mail.example.org \t", true},  // blanks at the ends are trimmed
      {"first.last+tag@sub.domain.io", true},
      {"a@.b.c", true},  // a later dot has something on both sides
      {"us er@mail.com", false},
      {"a@b@c.com", false},
      {"user@localhost", false},
      {"user@domain.", false},
      {"user@.com", false},
      {"@mail.com", false},
      {"user@", false},
      {"", false},
      {"user@ma\u3000il.com", false},  // ideographic space counts as white space
      {"\u7528\u6237@\u4f8b\u5b50.\u4e2d\u56fd", true},
  };
  for (const auto& c : emails) {
    // The input is printed on failure, as the line number is the same for every row.
    EXPECT_EQ(AccountValidator::isValidEmail(c.text), c.email) << c.text;
  }

  struct Pw {
    const char* text;
    bool strong;
  };
  // The four rows from "abcdef1!" to "Abcdefg1" each lack one kind of character and have 8 code
  // units, so their length cannot be the reason for the refusal.
  const Pw passwords[] = {
      {"Abcdef1!", true},
      {"Abcdef1 ", false},      // white space is not a special character
      {"Abcdef1\u00e9", true},  // an accented letter is
      {"Abcde1!", false},       // 7 code units
      {"abcdef1!", false},
      {"ABCDEF1!", false},
      {"Abcdefg!", false},
      {"Abcdefg1", false},
      {"Ab1\U0001F600xyz", true},  // the emoji is two code units and
                                   // special: 9 units
      {"Ab1\U0001F600", false},    // 5 code units
  };
  for (const auto& c : passwords) {
    EXPECT_EQ(AccountValidator::isPasswordStrong(c.text), c.strong) << c.text;
  }
  // Two units for the emoji and one each for the accented letter and the "a" make 4; the UTF-8
  // text has 7 bytes.
  EXPECT_EQ(AccountValidator::utf16Length("\U0001F600\u00e9a"), 4u);
}

TEST(AccountValidator, ChecksListOneMessagePerFieldInOrder) {
  const AccountValidator v = validator();
  // A reference into the validator, so it is valid only as long as `v` is.
  const AccountTexts& t = v.texts();
  using L = std::vector<std::string>;

  // Register with everything empty: the first message is the e-mail's.
  const L all = v.checkRegisterOrReset("", "", "", "");
  EXPECT_EQ(all,
            (L{t.emailEmpty, t.verificationCodeEmpty, t.passwordEmpty, t.confirmPasswordEmpty}));
  // Seven characters of all four kinds are too short, not weak.
  EXPECT_EQ(v.checkRegisterOrReset("1234", "a@b.c", "Ab1!xyz", "Ab1!xyz"), (L{t.passwordTooShort}));
  // The password has 8 units but only lower-case letters, so it is weak, not short. The
  // confirmation matches and adds no third message.
  EXPECT_EQ(v.checkRegisterOrReset("1234", "bad", "abcdefgh", "abcdefgh"),
            (L{t.emailInvalid, t.passwordWeak}));
  // The passwords differ only by a blank at the end, which shows that they are compared untrimmed.
  EXPECT_EQ(v.checkRegisterOrReset("1234", "a@b.c", "Abcdef1!", "Abcdef1! "),
            (L{t.passwordNotSame}));
  EXPECT_TRUE(v.checkRegisterOrReset("1234", "a@b.c", "Abcdef1!", "Abcdef1!").empty());

  // Sign-in asks only that a password is there.
  EXPECT_TRUE(v.checkSignIn("a@b.c", "x").empty());
  EXPECT_EQ(v.checkSignIn("", ""), (L{t.emailEmpty, t.passwordEmpty}));
  // The domain "b" has no dot.
  EXPECT_EQ(v.checkSignIn("a@b", "x"), (L{t.emailInvalid}));

  // Change password has no e-mail; a code of blanks arrives trimmed, so empty.
  EXPECT_EQ(v.checkChangePassword(trimmedField("   "), "Abcdef1!", "Abcdef1!"),
            (L{t.verificationCodeEmpty}));
  // The confirmation is compared even when the password is empty, hence one message for each of
  // the two fields.
  EXPECT_EQ(v.checkChangePassword("1", "", "x"), (L{t.passwordEmpty, t.passwordNotSame}));

  // The checks above compare against the same texts the validator holds and would pass with any
  // distinct wording; these literals tie them to the catalogue and its language.
  EXPECT_EQ(t.emailEmpty, "Email is required");
  EXPECT_EQ(AccountTexts::from(*l10n::buildSync(l10n::AppLocale::zhCn)).emailEmpty,
            "\u8bf7\u8f93\u5165\u90ae\u7bb1");
}

TEST(EmailCodeCountdown, CountsFromSixtyToZeroOncePerSecondAndRestartsWithoutASecondTimer) {
  async::VirtualExecutor ex;
  EmailCodeCountdown countdown(ex);
  std::vector<int> seen;
  // The subscription is kept in a variable so that it lasts for the whole test.
  auto sub = countdown.subscribe([&](const int& v) { seen.push_back(v); });
  EXPECT_EQ(countdown.remaining(), 0);

  countdown.start();
  EXPECT_EQ(countdown.remaining(), 60);
  ex.advance(10s);
  EXPECT_EQ(countdown.remaining(), 50);
  countdown.start();  // restart while running
  EXPECT_EQ(countdown.remaining(), 60);
  // The restart cancelled the first timer; a second one here would make the count fall twice a
  // second.
  EXPECT_EQ(ex.pendingTimers(), 1u);
  // After 59 ticks the count is 1 and the last timer is still pending, so the button must still
  // count.
  ex.advance(59s);
  EXPECT_EQ(countdown.remaining(), 1);
  EXPECT_TRUE(countdown.counting());
  ex.advance(1s);
  EXPECT_EQ(countdown.remaining(), 0);
  EXPECT_FALSE(countdown.running());
  EXPECT_EQ(ex.pendingTimers(), 0u);
  // One value from the first start, ten ticks down to 50, one from the restart and sixty ticks
  // down to 0 make 72. Index 10 is therefore the tenth tick and index 11 the restart.
  ASSERT_EQ(seen.size(), 1u + 10 + 1 + 60);
  EXPECT_EQ(seen.front(), 60);
  EXPECT_EQ(seen[10], 50);
  EXPECT_EQ(seen[11], 60);
  EXPECT_EQ(seen.back(), 0);

  // Disposed (its dialog closed) mid-count: the timer is gone and start does nothing more.
  countdown.start();
  ex.advance(3s);
  countdown.dispose();
  EXPECT_EQ(ex.pendingTimers(), 0u);
  countdown.start();
  // Disposing keeps the last value, 60 - 3 = 57, instead of setting it to 0, so the count alone
  // does not tell whether a timer runs.
  EXPECT_EQ(countdown.remaining(), 57);
  EXPECT_EQ(ex.pendingTimers(), 0u);
}

TEST(EmailCodeCountdown, SendButtonWaitsForTheCountdownAndTheCodeRequest) {
  async::VirtualExecutor ex;
  EmailCodeCountdown countdown(ex);
  AuthBusyFlag codeFlag;
  int changes = 0;
  auto sub = codeFlag.subscribe([&](const bool&) { ++changes; });
  auto button = [&] { return emailCodeSendButton(countdown.remaining(), codeFlag.busy()); };
  EXPECT_TRUE(button().enabled);
  EXPECT_FALSE(button().counting);

  countdown.start();
  codeFlag.setBusy(true);  // a second request of the same dialog
  // Setting the same value again must not reach the listener, so `changes` stays at 1.
  codeFlag.setBusy(true);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(button().seconds, 60);
  EXPECT_FALSE(button().enabled);
  // The countdown is over, so from here only the busy flag can hold the button back.
  ex.advance(60s);
  EXPECT_FALSE(button().counting);
  EXPECT_FALSE(button().enabled);  // the request still runs
  codeFlag.setBusy(false);
  EXPECT_TRUE(button().enabled);
}

TEST(FormKit, FailureTextAndToasts) {
  auto api = [](std::string message) {
    return std::make_exception_ptr(business::ApiException("api_400", std::move(message), 400));
  };
  EXPECT_EQ(apiExceptionMessage(api("Wrong password"), "fallback"), "Wrong password");
  EXPECT_EQ(apiExceptionMessage(api(""), "fallback"), "fallback");
  // Text of an exception that is not an ApiException must not reach the user.
  EXPECT_EQ(apiExceptionMessage(std::make_exception_ptr(std::runtime_error("x")), "fallback"),
            "fallback");
  EXPECT_EQ(apiExceptionMessage(nullptr, "fallback"), "fallback");

  async::VirtualExecutor ex;
  ToastQueue toasts(ex, nullptr);
  showAuthSuccess(toasts, "ok");
  showAuthError(toasts, "no");
  ASSERT_EQ(toasts.shown().value().size(), 2u);
  EXPECT_EQ(toasts.shown().value()[0].kind, AlertType::success);
  EXPECT_EQ(toasts.shown().value()[1].kind, AlertType::error);
  // Both toasts run their time from the moment they were shown, not one after the other: at 3 s
  // the success toast is gone, and the error toast follows at 5 s.
  ex.advance(3s);
  ASSERT_EQ(toasts.shown().value().size(), 1u);
  EXPECT_EQ(toasts.shown().value()[0].message, "no");
  ex.advance(2s);
  EXPECT_TRUE(toasts.shown().value().empty());
}

}  // namespace
}  // namespace korvix::screens
