/*
 * Drives the dialog states, the sign-in flow and the log-out sequence on a virtual executor, with
 * a fake account behind the service interface, and checks the requests sent, the toasts shown and
 * how each dialog closes. A typical case starts an action, runs the executor until idle so that
 * the action waits at a service call, answers or fails that call, and then runs the task to
 * completion. Actions that first need a guest session take two such rounds. Log-out uses a fixture
 * that plays session and screen itself and records the order of their calls in one log.
 */
#include "app/screens/auth/account_dialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/screens/auth/auth_test_support.h"
#include "app/screens/widgets/dialog_guard.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccount;
using testing::signInResult;
using Args = std::vector<std::string>;

class AuthDialogsTest : public ::testing::Test {
 protected:
  // The context holds references to the fixture's executor, toasts and texts, so a state built
  // from it must not outlive the fixture.
  AuthFormContext context() { return AuthFormContext{ex, toasts, texts.get()}; }
  // The toasts on screen, oldest first, errors marked "!".
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    // The cast lets this const method call the queue's `shown()`; the value is only read here. An
    // error "Email is required" comes out as "!Email is required", a success text unchanged.
    for (const auto& t : const_cast<ToastQueue&>(toasts).shown().value()) {
      out.push_back((t.kind == AlertType::error ? "!" : "") + t.message);
    }
    return out;
  }
  // Moves virtual time on instead of removing toasts by hand; the tests rely on ten seconds being
  // enough to empty the list. A running countdown uses the same executor and loses those seconds
  // too.
  void clearToasts() { ex.advance(10s); }

  // Must stay declared before `toasts`, which is constructed with it.
  async::VirtualExecutor ex;
  ToastQueue toasts{ex, nullptr};
  testing::TestTexts texts;
  FakeAccount account;
  // The open flag handed to states built directly by a test. They receive it as a pointer to
  // const, so only the test can change it. Once set to false it stays so for every state that
  // shares it; a later dialog needs a new flag.
  std::shared_ptr<bool> open = std::make_shared<bool>(true);
};

TEST_F(AuthDialogsTest, SignInTrimsTheEmailNotThePasswordAndClosesWithTheResult) {
  std::vector<SignInPop> closed;
  // Collecting the pops, rather than keeping the last one, lets the test see that the dialog
  // closed exactly once.
  SignInDialogState s(context(), account.services(), open,
                      [&](SignInPop p) { closed.push_back(p); });
  struct Case {
    const char* email;
    const char* password;
    bool complete;
  };
  // "me@mail" is not accepted as a full address, the second case lacks only the password, and the
  // third shows that spaces around the address do not make the form incomplete.
  for (const Case& c : {Case{"me@mail", "x", false}, Case{"me@mail.c", "", false},
                        Case{"  me@mail.c ", "x", true}}) {
    s.email = c.email;
    s.password = c.password;
    EXPECT_EQ(s.canSubmit(), c.complete) << c.email;
  }
  s.password = "Secret1! ";
  auto t = s.submit();
  ex.runUntilIdle();
  EXPECT_TRUE(s.busy().busy());
  // Both fields are still complete; only the busy flag blocks a second submit while the first
  // waits.
  EXPECT_FALSE(s.canSubmit());
  ASSERT_EQ(account.signIn.calls, (std::vector<Args>{{"me@mail.c", "Secret1! "}}));
  auto result = signInResult("me@mail.c");
  account.signIn.answer(result);
  async::runToCompletion(ex, t);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].nav, SignInNav::signedIn);
  EXPECT_EQ(closed[0].result, result);
  EXPECT_TRUE(shown().empty());
}

TEST_F(AuthDialogsTest, SignInFailuresShowOneMessageAndKeepTheDialog) {
  std::vector<SignInPop> closed;
  SignInDialogState s(context(), account.services(), open,
                      [&](SignInPop p) { closed.push_back(p); });
  // A validation failure sends nothing.
  async::runToCompletion(ex, s.submit());
  // Both fields are empty, but only the e-mail is reported: validation stops at the first failure,
  // so one press gives one toast.
  EXPECT_EQ(shown(), (Args{"!Email is required"}));
  EXPECT_TRUE(account.signIn.calls.empty());
  clearToasts();

  s.email = "me@mail.c";
  s.password = "wrong";
  auto t = s.submit();
  ex.runUntilIdle();
  account.signIn.fail("Incorrect email or password");
  async::runToCompletion(ex, t);
  EXPECT_EQ(shown(), (Args{"!Incorrect email or password"}));
  // The flag has to be cleared on failure, or the user could not try again; the second submit
  // below depends on it.
  EXPECT_FALSE(s.busy().busy());
  EXPECT_TRUE(closed.empty());
  EXPECT_EQ(s.email, "me@mail.c");
  clearToasts();

  auto t2 = s.submit();
  ex.runUntilIdle();
  account.signIn.fail("");  // no message of its own
  async::runToCompletion(ex, t2);
  // A failure with an empty message falls back to the general text, so the user never gets a blank
  // toast.
  EXPECT_EQ(shown(), (Args{"!Something went wrong. Please try again"}));
}

TEST_F(AuthDialogsTest, ClosedMeanwhileMeansNothingMore) {
  // Sign-in answered after the close icon.
  {
    bool closedWith = false;
    SignInDialogState s(context(), account.services(), open, [&](SignInPop) { closedWith = true; });
    s.email = "me@mail.c";
    s.password = "x";
    auto t = s.submit();
    ex.runUntilIdle();
    *open = false;
    account.signIn.fail("late");
    async::runToCompletion(ex, t);
    EXPECT_FALSE(closedWith);
    EXPECT_TRUE(shown().empty());
    // Still busy on purpose: once the dialog has closed, the action leaves the state as it was,
    // even its own flag.
    EXPECT_TRUE(s.busy().busy());
  }
  // A code request whose dialog closed during the guest session sends no code.
  {
    // The block above set the old flag to false, so this dialog needs a new one to count as open.
    open = std::make_shared<bool>(true);
    RegisterDialogState s(context(), account.services(), open, [](business::SignInPtr) {});
    s.email = "me@mail.c";
    auto t = s.sendCode();
    ex.runUntilIdle();
    *open = false;
    // The action is waiting for the guest session, the step before the code request. The check
    // after this wait is what keeps the request from going out.
    account.guest.answer();
    async::runToCompletion(ex, t);
    EXPECT_TRUE(account.sendCode.calls.empty());
    // The countdown starts only after a code has been sent, so it never began.
    EXPECT_EQ(s.countdown().remaining(), 0);
    EXPECT_TRUE(shown().empty());
  }
  // A reset that succeeded after the dialog went away (its state destroyed too).
  {
    open = std::make_shared<bool>(true);
    int closes = 0;
    // Held by pointer so that the state can be destroyed while its request is still waiting.
    auto s = std::make_unique<ForgetPasswordDialogState>(context(), account.services(), open,
                                                         [&] { ++closes; });
    s->email = "me@mail.c";
    s->code = "1234";
    s->password = s->confirmation = "Abcdef1!";
    auto t = s->submit();
    ex.runUntilIdle();
    // A reset gets its guest session first; only after this answer does the reset request itself
    // go out.
    account.guest.answer();
    ex.runUntilIdle();
    ASSERT_EQ(account.reset.waiting(), 1u);
    // `open` stays true here, so only the `alive` half of the life token can stop the action. The
    // token outlives the state and has to be checked before the state is touched, because the
    // state's memory is gone by then.
    s.reset();
    account.reset.answer();
    async::runToCompletion(ex, t);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(shown().empty());
  }
}

TEST_F(AuthDialogsTest, SendCodeChecksTheEmailThenCountsDownAfterTheRequest) {
  RegisterDialogState s(context(), account.services(), open, [](business::SignInPtr) {});
  async::runToCompletion(ex, s.sendCode());
  EXPECT_EQ(shown(), (Args{"!Email is required"}));
  s.email = "me@mail";
  async::runToCompletion(ex, s.sendCode());
  // The toast from the first attempt may still be on screen, so only the newest is compared.
  EXPECT_EQ(shown().back(), "!Invalid email address. Please try again");
  // The address is checked before anything is sent, so an invalid one does not even ask for a
  // guest session.
  EXPECT_TRUE(account.guest.calls.empty());
  EXPECT_EQ(s.countdown().remaining(), 0);
  clearToasts();

  s.email = " me@mail.c ";
  auto t = s.sendCode();
  ex.runUntilIdle();
  EXPECT_TRUE(s.codeFlag().busy());
  EXPECT_FALSE(s.submitFlag().busy());  // the two flags do not block each other
  account.guest.answer();
  ex.runUntilIdle();
  // The entries follow the order of `sendEmailCode`: the trimmed e-mail, the code type and the
  // credential generation, where "-" means that none was given. The type is 10 for registration,
  // 20 for a reset and 30 for a password change.
  ASSERT_EQ(account.sendCode.calls, (std::vector<Args>{{"me@mail.c", "10", "-"}}));
  account.sendCode.answer();
  async::runToCompletion(ex, t);
  // The count begins at 60 when the request has succeeded, not when the button is pressed.
  EXPECT_EQ(s.countdown().remaining(), 60);
  EXPECT_FALSE(s.codeFlag().busy());
  EXPECT_EQ(shown(), (Args{"Verification code has been sent. Please check your email"}));
  ex.advance(60s);
  EXPECT_EQ(s.countdown().remaining(), 0);

  // A failed request: the fallback text, no countdown.
  ForgetPasswordDialogState r(context(), account.services(), open, [] {});
  r.email = "me@mail.c";
  auto t2 = r.sendCode();
  ex.runUntilIdle();
  account.guest.answer();
  ex.runUntilIdle();
  EXPECT_EQ(account.sendCode.calls.back(), (Args{"me@mail.c", "20", "-"}));
  account.sendCode.fail("");
  async::runToCompletion(ex, t2);
  // An empty failure message gets a text of its own here, not the general one that a failed
  // sign-in shows.
  EXPECT_EQ(shown().back(), "!Failed to send verification code. Please try again later");
  // With no countdown and the flag cleared, the user can ask for another code at once.
  EXPECT_EQ(r.countdown().remaining(), 0);
  EXPECT_FALSE(r.codeFlag().busy());
}

TEST_F(AuthDialogsTest, RegisterAndResetSubmitTrimmedFieldsAndPasswordsAsTyped) {
  std::vector<business::SignInPtr> registered;
  RegisterDialogState reg(context(), account.services(), open,
                          [&](business::SignInPtr r) { registered.push_back(r); });
  async::runToCompletion(ex, reg.submit());
  EXPECT_EQ(shown(), (Args{"!Email is required"}));
  clearToasts();

  reg.email = " new@mail.c";
  reg.code = " 123456 ";
  reg.password = reg.confirmation = "Abcdef1! ";
  // An invitation code of blanks only is trimmed to "" and sent as empty; it does not stop the
  // registration.
  reg.invitationCode = "   ";
  auto t = reg.submit();
  ex.runUntilIdle();
  EXPECT_TRUE(reg.submitFlag().busy());
  // The request is already out although no guest session was answered: registering does not wait
  // for one, unlike the reset below. The code and e-mail are trimmed, while both passwords keep
  // their trailing space.
  ASSERT_EQ(account.signUp.calls,
            (std::vector<Args>{{"123456", "new@mail.c", "", "Abcdef1! ", "Abcdef1! "}}));
  auto result = signInResult("new@mail.c");
  account.signUp.answer(result);
  async::runToCompletion(ex, t);
  EXPECT_EQ(registered, (std::vector<business::SignInPtr>{result}));
  EXPECT_TRUE(shown().empty());

  int resets = 0;
  ForgetPasswordDialogState fp(context(), account.services(), open, [&] { ++resets; });
  fp.email = "me@mail.c ";
  fp.code = "42 ";
  fp.password = fp.confirmation = "Newpass1!";
  auto t2 = fp.submit();
  ex.runUntilIdle();
  // Makes sure the submit is waiting for the guest session before that is answered.
  ASSERT_EQ(account.guest.waiting(), 1u);
  account.guest.answer();
  ex.runUntilIdle();
  ASSERT_EQ(account.reset.calls,
            (std::vector<Args>{{"42", "me@mail.c", "Newpass1!", "Newpass1!"}}));
  account.reset.answer();
  async::runToCompletion(ex, t2);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(shown(), (Args{"Password reset successfully!"}));
}

// The dialogs of the flow as the app's dialog host shows them: one per guard name, closed by
// their state or by the close icon.
class FakeOpener final : public SignInDialogOpener {
 public:
  explicit FakeOpener(AuthDialogsTest* test, AuthFormContext context, AuthServices& services)
      : context_(context), services_(services) {
    (void)test;
  }

  async::Task<std::optional<SignInPop>> openSignIn() override {
    // A name that is already open is refused with an answer that is ready at once, so the flow
    // does not wait for a dialog that never appears.
    if (!guard.tryOpen("sign_in")) return async::Task<std::optional<SignInPop>>::fromValue({});
    auto open = std::make_shared<bool>(true);
    auto promise = std::make_shared<async::Promise<std::optional<SignInPop>>>();
    // The dialog's state and the close icon both end here. The flag makes a second close do
    // nothing, so the promise is set only once. The guard is released before the promise is set,
    // so that the name is free again when the flow goes on to open its next dialog.
    signInClose = [this, open, promise](std::optional<SignInPop> pop) {
      if (!*open) return;
      *open = false;
      guard.release("sign_in");
      promise->setValue(pop);
    };
    // Each opening replaces the earlier state, which is why a dialog that is opened again starts
    // with empty fields.
    signIn = std::make_unique<SignInDialogState>(context_, services_, open,
                                                 [this](SignInPop p) { signInClose(p); });
    // Counted after the guard check, so refused openings are not included.
    ++signInOpens;
    return promise->task();
  }
  async::Task<business::SignInPtr> openRegister() override {
    if (!guard.tryOpen("register")) return async::Task<business::SignInPtr>::fromValue(nullptr);
    auto open = std::make_shared<bool>(true);
    auto promise = std::make_shared<async::Promise<business::SignInPtr>>();
    // Works like the sign-in closer; null stands for a dialog closed without registering.
    registerClose = [this, open, promise](business::SignInPtr r) {
      if (!*open) return;
      *open = false;
      guard.release("register");
      promise->setValue(r);
    };
    registration = std::make_unique<RegisterDialogState>(
        context_, services_, open, [this](business::SignInPtr r) { registerClose(r); });
    return promise->task();
  }
  async::Task<void> openForgetPassword() override {
    if (!guard.tryOpen("forget_password")) return async::Task<void>::completed();
    auto open = std::make_shared<bool>(true);
    auto promise = std::make_shared<async::Promise<void>>();
    resetClose = [this, open, promise]() {
      if (!*open) return;
      *open = false;
      guard.release("forget_password");
      promise->setValue();
    };
    reset = std::make_unique<ForgetPasswordDialogState>(context_, services_, open,
                                                        [this] { resetClose(); });
    return promise->task();
  }

  // The guard is asked first because a closer is an empty function until its dialog has been
  // opened once, and calling an empty one would throw.
  void closeOpen() override {
    if (guard.isOpen("sign_in")) signInClose(std::nullopt);
    if (guard.isOpen("register")) registerClose(nullptr);
    if (guard.isOpen("forget_password")) resetClose();
  }

  // Shared by all flows that use this opener, which is how a second flow gets refused.
  DialogGuard guard;
  int signInOpens = 0;
  // The states stay here after their dialogs close, so a set pointer does not mean an open dialog;
  // ask the guard for that.
  std::unique_ptr<SignInDialogState> signIn;
  std::unique_ptr<RegisterDialogState> registration;
  std::unique_ptr<ForgetPasswordDialogState> reset;
  std::function<void(std::optional<SignInPop>)> signInClose;
  std::function<void(business::SignInPtr)> registerClose;
  std::function<void()> resetClose;

 private:
  AuthFormContext context_;
  AuthServices& services_;
};

TEST_F(AuthDialogsTest, FlowGoesToResetAndRegistrationAndBackToAFreshSignIn) {
  auto opener = std::make_shared<FakeOpener>(this, context(), account.services());
  bool mounted = true;
  auto flow = runSignInFlow(opener, [&] { return mounted; });
  ex.runUntilIdle();
  ASSERT_TRUE(opener->signIn);
  EXPECT_TRUE(opener->guard.isOpen("sign_in"));

  // A second flow while the first shows its sign-in dialog ends with none at once.
  auto second = runSignInFlow(opener, [] { return true; });
  // The guard refuses the second sign-in dialog and the flow takes that like a dismissal, leaving
  // the first flow's dialog untouched.
  EXPECT_EQ(async::runToCompletion(ex, second), nullptr);
  EXPECT_EQ(opener->signInOpens, 1);

  // Forgot → reset → a fresh sign-in dialog.
  opener->signIn->email = "typed@mail.c";
  opener->signIn->forgotPassword();
  ex.runUntilIdle();
  EXPECT_FALSE(opener->guard.isOpen("sign_in"));
  ASSERT_TRUE(opener->reset);
  opener->reset->email = "me@mail.c";
  opener->reset->code = "1";
  opener->reset->password = opener->reset->confirmation = "Abcdef1!";
  auto submitted = opener->reset->submit();
  ex.runUntilIdle();
  account.guest.answer();
  ex.runUntilIdle();
  account.reset.answer();
  ex.runUntilIdle();
  // The reset closed its own dialog, and the flow then opened sign-in again without any further
  // action.
  EXPECT_EQ(opener->signInOpens, 2);
  EXPECT_TRUE(opener->signIn->email.empty());
  EXPECT_EQ(shown(), (Args{"Password reset successfully!"}));
  clearToasts();

  // Create Account, then the close icon: back to a fresh sign-in.
  opener->signIn->createAccount();
  ex.runUntilIdle();
  ASSERT_TRUE(opener->guard.isOpen("register"));
  // Null from registration leads back to sign-in; it does not end the flow.
  opener->registerClose(nullptr);
  ex.runUntilIdle();
  EXPECT_EQ(opener->signInOpens, 3);

  // Registering ends the flow with the new session's result and no toast.
  opener->signIn->createAccount();
  ex.runUntilIdle();
  auto& reg = *opener->registration;
  reg.email = "new@mail.c";
  reg.code = "9";
  reg.password = reg.confirmation = "Abcdef1!";
  auto r = reg.submit();
  ex.runUntilIdle();
  auto result = signInResult("new@mail.c");
  account.signUp.answer(result);
  // The flow hands on the very result that registration received, so no further sign-in is needed
  // and the count stays at 3.
  EXPECT_EQ(async::runToCompletion(ex, flow), result);
  EXPECT_EQ(opener->signInOpens, 3);
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(opener->guard.isOpen("register"));
}

TEST_F(AuthDialogsTest, FlowStopsAtOnceWhenTheScreenGoesWhileADialogIsUp) {
  for (const std::string where : {"sign_in", "register", "forget_password"}) {
    SCOPED_TRACE(where);
    auto opener = std::make_shared<FakeOpener>(this, context(), account.services());
    // Held by pointer so that the test can destroy it. A promise destroyed without a value
    // completes its task with an error, which `gone` accepts as the signal just like a normal
    // completion.
    auto screen = std::make_unique<async::Promise<void>>();
    // `mounted` keeps answering true, so only `gone` can end this flow.
    auto flow = runSignInFlow(
        opener, [] { return true; }, screen->task());
    ex.runUntilIdle();
    if (where == "register") opener->signIn->createAccount();
    if (where == "forget_password") opener->signIn->forgotPassword();
    ex.runUntilIdle();
    ASSERT_TRUE(opener->guard.isOpen(where));
    screen.reset();  // the screen goes: its promise breaks
    ex.runUntilIdle();
    // Nobody answered the dialog; the flow finished on the signal alone and closed the dialog
    // itself.
    ASSERT_TRUE(flow.done());
    EXPECT_EQ(flow.result(), nullptr);
    EXPECT_FALSE(opener->guard.isOpen(where));
    // Closing the registration or reset dialog normally leads back to sign-in. After the screen
    // has gone it must not, so the first opening stays the only one.
    EXPECT_EQ(opener->signInOpens, 1);
  }
}

TEST_F(AuthDialogsTest, FlowEndsWithNoneWhenDismissedOrTheScreenIsGone) {
  auto opener = std::make_shared<FakeOpener>(this, context(), account.services());
  // The screen is checked before the first dialog, so nothing opens at all.
  EXPECT_EQ(async::runToCompletion(ex, runSignInFlow(opener, [] { return false; })), nullptr);
  EXPECT_EQ(opener->signInOpens, 0);

  auto dismissed = runSignInFlow(opener, [] { return true; });
  ex.runUntilIdle();
  opener->signInClose(std::nullopt);
  EXPECT_EQ(async::runToCompletion(ex, dismissed), nullptr);

  // The screen went away while the reset dialog was up: no new sign-in dialog.
  bool mounted = true;
  auto gone = runSignInFlow(opener, [&] { return mounted; });
  ex.runUntilIdle();
  opener->signIn->forgotPassword();
  ex.runUntilIdle();
  // Set before the dialog closes, because the flow looks at it when it resumes after that close.
  mounted = false;
  opener->resetClose();
  EXPECT_EQ(async::runToCompletion(ex, gone), nullptr);
  // The opener is shared by the runs in this test: one opening from the dismissed flow and one
  // from this flow, with none added after the reset.
  EXPECT_EQ(opener->signInOpens, 2);

  // Signed in from the dialog: the pop's result.
  auto signedIn = runSignInFlow(opener, [] { return true; });
  ex.runUntilIdle();
  opener->signIn->email = "me@mail.c";
  opener->signIn->password = "x";
  auto s = opener->signIn->submit();
  ex.runUntilIdle();
  auto result = signInResult("me@mail.c");
  account.signIn.answer(result);
  EXPECT_EQ(async::runToCompletion(ex, signedIn), result);
}

TEST_F(AuthDialogsTest, ChangePasswordUsesTheDialogsEmailAndGeneration) {
  int closes = 0;
  ChangePasswordDialogState s(context(), account.services(), "me@mail.c", 7, open,
                              [&] { ++closes; });
  auto code = s.sendCode();
  ex.runUntilIdle();
  EXPECT_TRUE(account.guest.calls.empty());  // signed in: no guest session
  // The generation passed to the constructor, 7, travels with the request, so the business layer
  // can refuse it if the session has changed since the dialog opened.
  ASSERT_EQ(account.sendCode.calls, (std::vector<Args>{{"me@mail.c", "30", "7"}}));
  account.sendCode.answer();
  async::runToCompletion(ex, code);
  EXPECT_EQ(s.countdown().remaining(), 60);
  clearToasts();

  s.code = "   ";
  s.password = s.confirmation = "Abcdef1!";
  async::runToCompletion(ex, s.submit());
  // The code "   " is empty once trimmed and is reported as missing before any request goes out.
  EXPECT_EQ(shown(), (Args{"!Verification code is required"}));
  clearToasts();

  // The session changed while the dialog was open: the business layer's refusal is shown.
  s.code = " 55 ";
  auto stale = s.submit();
  ex.runUntilIdle();
  // The request carries the trimmed code, the generation and both passwords, but no e-mail.
  ASSERT_EQ(account.change.calls, (std::vector<Args>{{"55", "7", "Abcdef1!", "Abcdef1!"}}));
  account.change.fail("credentials changed");
  async::runToCompletion(ex, stale);
  EXPECT_EQ(shown(), (Args{"!credentials changed"}));
  EXPECT_FALSE(s.submitFlag().busy());
  clearToasts();

  // The failed attempt left the fields and the open dialog as they were, so the same values can be
  // submitted again.
  auto ok = s.submit();
  ex.runUntilIdle();
  account.change.answer();
  async::runToCompletion(ex, ok);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(shown(), (Args{"Password changed successfully!"}));
}

// The fixture is both the session and the screen of the sequence. Both sides write to one log, so
// a test can check the order across them, such as the spinner going up before the disconnect.
class LogOutTest : public AuthDialogsTest, public LogOutSession, public LogOutScreen {
 protected:
  LogOutSteps steps() { return LogOutSteps{toasts, texts.get(), *this, *this}; }

  std::int64_t credentialGeneration() const override { return generation; }
  shell::ShellConnectionState connection() const override { return connection_; }
  // Either the screen goes away and the connection stays as it was, or the connection takes the
  // state the test prepared. The call itself succeeds in both cases, so the sequence has to read
  // the connection again to learn whether it is down.
  async::Task<void> disconnect() override {
    log.push_back("disconnect");
    if (unmountOnDisconnect) {
      mounted_ = false;
    } else {
      connection_ = afterDisconnect;
    }
    return async::Task<void>::completed();
  }
  // Logs the generation it was given, so the test sees which credentials the sign-out was meant
  // for. The failure arrives through the task and is not thrown from the call.
  async::Task<void> signOutToGuest(std::int64_t g) override {
    log.push_back("signOut " + std::to_string(g));
    if (signOutFails) {
      return async::Task<void>::fromError(
          std::make_exception_ptr(business::ApiException("stale_session", "credentials changed")));
    }
    return async::Task<void>::completed();
  }
  bool mounted() override { return mounted_; }
  async::Task<bool> confirm() override {
    log.push_back("confirm");
    // Stands for a session that changes while the user is being asked. The step is added to
    // `generation` and stays there for later runs.
    generation += generationStepWhileAsking;
    return async::Task<bool>::fromValue(confirmed);
  }
  void pushSpinner() override { log.push_back("spinner"); }
  void removeSpinner() override { log.push_back("/spinner"); }

  Args log;
  bool mounted_ = true;
  bool unmountOnDisconnect = false;
  bool confirmed = true;
  bool signOutFails = false;
  std::int64_t generation = 3;
  std::int64_t generationStepWhileAsking = 0;
  shell::ShellConnectionState connection_;
  shell::ShellConnectionState afterDisconnect;
};

// Builds on a default state, so a case that needs another field, such as `switching`, sets it
// afterwards.
shell::ShellConnectionState phase(shell::ShellConnectionPhase p,
                                  std::optional<std::string> error = std::nullopt) {
  shell::ShellConnectionState s;
  s.phase = p;
  s.errorCode = std::move(error);
  return s;
}

TEST_F(LogOutTest, TakesTheConnectionDownFirstAndSignsOutOnlyWhenItIsDown) {
  using P = shell::ShellConnectionPhase;
  struct Case {
    const char* name;
    shell::ShellConnectionState before, after;
    bool result;
    Args log;
    std::string toast;
  };
  // The phase is idle but a switch is under way, which still has to be taken down before signing
  // out.
  shell::ShellConnectionState switching = phase(P::idle);
  switching.switching = true;
  // Whether a disconnect is needed depends on the state before: idle and an earlier
  // "connect_failed" go straight to the sign-out. After a disconnect, idle lets the sign-out go
  // ahead, while "stop_failed", connected or connecting ends the sequence with an error. The
  // spinner is removed in every case.
  const Case cases[] = {
      {"idle",
       phase(P::idle),
       {},
       true,
       {"confirm", "spinner", "signOut 3", "/spinner"},
       "Successfully logged out. Come back soon!"},
      {"connected",
       phase(P::connected),
       phase(P::idle),
       true,
       {"confirm", "spinner", "disconnect", "signOut 3", "/spinner"},
       "Successfully logged out. Come back soon!"},
      {"switching",
       switching,
       phase(P::idle),
       true,
       {"confirm", "spinner", "disconnect", "signOut 3", "/spinner"},
       "Successfully logged out. Come back soon!"},
      {"stop failed",
       phase(P::connected),
       phase(P::failed, "stop_failed"),
       false,
       {"confirm", "spinner", "disconnect", "/spinner"},
       "!Something went wrong. Please try again"},
      {"still connected",
       phase(P::connecting),
       phase(P::connected),
       false,
       {"confirm", "spinner", "disconnect", "/spinner"},
       "!Something went wrong. Please try again"},
      {"still connecting",
       phase(P::connecting),
       phase(P::connecting),
       false,
       {"confirm", "spinner", "disconnect", "/spinner"},
       "!Something went wrong. Please try again"},
      {"failed earlier",
       phase(P::failed, "connect_failed"),
       {},
       true,
       {"confirm", "spinner", "signOut 3", "/spinner"},
       "Successfully logged out. Come back soon!"},
  };
  for (const Case& c : cases) {
    log.clear();
    // Each case expects exactly one toast, so the one from the case before has to expire first.
    clearToasts();
    connection_ = c.before;
    afterDisconnect = c.after;
    EXPECT_EQ(async::runToCompletion(ex, runLogOut(steps())), c.result) << c.name;
    EXPECT_EQ(log, c.log) << c.name;
    EXPECT_EQ(shown(), (Args{c.toast})) << c.name;
  }
}

TEST_F(LogOutTest, CancelStaleCredentialsAndAFailedSignOut) {
  confirmed = false;
  EXPECT_FALSE(async::runToCompletion(ex, runLogOut(steps())));
  // Cancelling is silent: no spinner, no request and no toast.
  EXPECT_EQ(log, (Args{"confirm"}));
  EXPECT_TRUE(shown().empty());

  // The session changed while the confirmation was open: nothing is sent.
  log.clear();
  confirmed = true;
  generationStepWhileAsking = 1;
  EXPECT_FALSE(async::runToCompletion(ex, runLogOut(steps())));
  // The generation was 3 when the question opened and 4 when it was answered, so the sequence
  // stops before the spinner. Going on would sign out a session the user was not asked about.
  EXPECT_EQ(log, (Args{"confirm"}));
  EXPECT_EQ(shown(), (Args{"!Something went wrong. Please try again"}));
  clearToasts();

  log.clear();
  generationStepWhileAsking = 0;
  signOutFails = true;
  EXPECT_FALSE(async::runToCompletion(ex, runLogOut(steps())));
  // The generation is still 4 from the run above. It did not move during this question, so the
  // sign-out is sent with 4, and the spinner comes down although the request failed.
  EXPECT_EQ(log, (Args{"confirm", "spinner", "signOut 4", "/spinner"}));
  EXPECT_EQ(shown(), (Args{"!credentials changed"}));
  clearToasts();

  // The screen went away during the disconnect: the spinner goes, nothing else happens.
  log.clear();
  signOutFails = false;
  connection_ = phase(shell::ShellConnectionPhase::connected);
  afterDisconnect = phase(shell::ShellConnectionPhase::idle);
  unmountOnDisconnect = true;
  EXPECT_FALSE(async::runToCompletion(ex, runLogOut(steps())));
  // The spinner blocks the whole app, so it has to be removed even when the calling screen has
  // gone. The sign-out is not sent.
  EXPECT_EQ(log, (Args{"confirm", "spinner", "disconnect", "/spinner"}));
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace korvix::screens
