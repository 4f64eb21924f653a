/*
 * Drives the account form kit and dialogs in real QML scenes with clicks and key presses, then
 * checks item state, accessible names, toasts and the arguments that reach fake account calls. The
 * first test loads a small root of its own; the others share a fixture whose dialog host is drawn
 * by a common dialog layer. A fake call stays waiting until the test answers it, which leaves time
 * to look at the busy state in between. Tasks and scene changes advance with the event loop, so
 * tests wait for a condition before they read a result.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "app/async/qt/qt_executor.h"
#include "app/screens/auth/auth_test_support.h"
#include "app/screens/auth/qml/auth_dialogs_vm.h"
#include "app/screens/auth/qml/form_kit_vm.h"
#include "app/screens/testing/ui_harness.h"

// Static QML plugins need this reference, or the linker may drop them and the imports in the
// scenes fail. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

// busy and send are required properties, so a load without them fails. The objectName values are
// what the test searches for. The column fits the 340-wide window with equal margins: 20 + 300 +
// 20.
constexpr char kKitRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Auth
Rectangle {
    id: root
    required property var busy
    required property var send
    property bool dark: false
    property string locale: "en"
    Component.onCompleted: Texts.locale = root.locale
    color: dark ? "#2A2250" : "#FFFFFF"
    Column {
        x: 20; y: 10; width: 300; spacing: 12
        AuthDialogTitle { width: parent.width; title: Texts.account.signIn
                          textColor: root.dark ? "#FFFFFF" : "#000000" }
        AuthEmailField { objectName: "kit_email"; width: parent.width; dark: root.dark
                         label: Texts.account.email; showPrefixIcon: true }
        AuthPasswordField { objectName: "kit_password"; width: parent.width; dark: root.dark
                            label: Texts.account.password; showPrefixIcon: true }
        AuthVerificationCodeRow { width: parent.width; dark: root.dark; sendState: root.send
                                  fieldObjectName: "kit_code"; sendObjectName: "kit_send" }
        AuthPrimaryButton { objectName: "kit_submit"; width: parent.width; busyFlag: root.busy
                            label: Texts.account.submit }
    }
})";

// Runs the kit once light in English and once dark in Chinese, going from idle to busy in each
// pass.
TEST(AuthFormKitUi, ControlsFollowTheirFlagsInBothThemesAndLanguages) {
  async::QtExecutor ex;
  // Both flags outlive the loop and are shared by the two passes, while the countdown is made anew
  // so that each pass starts with it not running.
  AuthBusyFlag busy, code;
  BusyFlagVm busyVm(busy);
  UiHarness ui(340, 300);
  for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "zhCn"}}) {
    ui.unload();
    EmailCodeCountdown countdown(ex);
    EmailCodeSendVm sendVm(countdown, code);
    ASSERT_TRUE(ui.load(kKitRoot, {{"busy", QVariant::fromValue<QObject*>(&busyVm)},
                                   {"send", QVariant::fromValue<QObject*>(&sendVm)},
                                   {"dark", dark},
                                   {"locale", QString::fromLatin1(locale)}}))
        << ui.lastError().toStdString();
    QQuickItem* submit = ui.waitForItem("kit_submit");
    QQuickItem* send = ui.find("kit_send");
    QQuickItem* password = ui.find("kit_password");
    ASSERT_TRUE(submit && send && password);
    // locale is a const char*; wrapping one side in std::string compares the text and not the
    // pointers.
    EXPECT_EQ(testing::accessibleName(submit),
              QString::fromUtf8(locale == std::string("en") ? "Submit" : "\u63d0\u4ea4"));
    EXPECT_TRUE(submit->isEnabled());
    ui.type(password, "Secret1!");
    // "Secret1!" has 8 characters, so 8 bullets (U+2022) are shown until the toggle reveals the
    // text.
    EXPECT_EQ(password->property("displayText").toString(), QString(8, QChar(0x2022)));
    ASSERT_TRUE(ui.click("kit_password_toggle"));
    EXPECT_EQ(password->property("displayText").toString(), "Secret1!");
    ui.type(ui.find("kit_email"), "me@example.com");
    ui.screenshot(QString("auth_kit_%1_%2").arg(dark ? "dark" : "light", locale));

    // Two separate causes: busy disables Submit, and the countdown alone disables the send button,
    // since the code flag is never set here.
    busy.setBusy(true);
    countdown.start();
    ui.settle();
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(send->isEnabled());
    // The label still shows the full 60, so it has to be read before the countdown's first step.
    EXPECT_EQ(testing::accessibleName(send),
              locale == std::string("en") ? QString("Resend(60)")
                                          : QString::fromUtf8("\u91cd\u65b0\u53d1\u9001(60)"));
    ui.screenshot(QString("auth_kit_busy_%1_%2").arg(dark ? "dark" : "light", locale));
    // The flag is shared, so leaving it set would make the next pass find Submit disabled at its
    // start.
    busy.setBusy(false);
    // countdown and sendVm end with this pass; the scene that binds to them has to go first.
    ui.unload();
  }
}

// The dialogs as the app shows them: through a dialog host drawn by the root's layer, over
// stand-in business calls.
class AuthDialogsUi : public ::testing::Test {
 protected:
  // A failed ASSERT can leave dialogs open. They are closed here, in the destructor body, while
  // the scene and the other members still exist.
  ~AuthDialogsUi() override {
    host.closeAll();
    ui.unload();
  }
  // The old scene goes before texts is replaced, and the theme and texts are set before the new
  // one loads. An ASSERT in a helper returns from the helper alone, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE.
  void show(bool dark, const char* locale) {
    ui.unload();
    host.setDark(dark);
    texts = std::make_unique<testing::TestTexts>(
        locale == std::string("en") ? l10n::AppLocale::en : l10n::AppLocale::zhCn);
    ASSERT_TRUE(ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                                    {"locale", QString::fromLatin1(locale)}}))
        << ui.lastError().toStdString();
  }
  // Needs an earlier show(): texts is null until then.
  AuthFormContext form() { return AuthFormContext{ex, toasts, texts->get()}; }
  SignInDeps signInDeps() {
    // gone is left out and mounted is always true, so these flows end through their dialogs and
    // not because a screen went away.
    return SignInDeps{form(), account.services(), [] { return true; }};
  }
  QString shot(const char* name, bool dark, const char* locale) {
    return ui.screenshot(QString("%1_%2_%3").arg(name, dark ? "dark" : "light", locale));
  }
  // Empty when no toast is up, so a comparison fails with a readable message instead of reading
  // past an empty list.
  QString lastToast() {
    const auto& v = toasts.shown().value();
    return v.empty() ? QString() : QString::fromStdString(v.back().message);
  }
  // Polls, because a closed dialog's items can remain in the scene for a moment.
  bool waitGone(const char* name) {
    return ui.waitFor([&] { return ui.find(name) == nullptr; });
  }

  // Members are destroyed in reverse order: the window goes before the host it draws, and the
  // executor after everything that was given it.
  async::QtExecutor ex;
  ToastQueue toasts{ex, nullptr};
  std::unique_ptr<testing::TestTexts> texts;
  testing::FakeAccount account;
  DialogHostVm host;
  UiHarness ui{480, 600};
};

// Walks one flow through its detours: a refused second flow, the reset dialog and the registration
// dialog, each returning to sign-in, and finally a sign-in that succeeds.
TEST_F(AuthDialogsUi, SignInFlowThroughResetAndRegistrationBackToAFreshSignIn) {
  ASSERT_NO_FATAL_FAILURE(show(false, "en"));
  async::Task<business::SignInPtr> flow = showSignInDialog(signInDeps(), host);
  QQuickItem* email = ui.waitForItem("sign_in_email");
  ASSERT_TRUE(email);
  QQuickItem* submit = ui.find("sign_in_submit");
  EXPECT_EQ(testing::accessibleName(submit), "Sign In");
  shot("auth_sign_in", false, "en");

  // No dot after the at sign: the button stays off and Enter does nothing.
  ui.type(email, "me@mail");
  ui.type(ui.find("sign_in_password"), "x");
  EXPECT_FALSE(submit->isEnabled());
  // The key goes to the window and so to the focused item, the password field typed into last.
  QTest::keyClick(&ui.window(), Qt::Key_Return);
  // Gives a wrongly started request time to show up before the test asserts that there was none.
  ui.settle();
  EXPECT_TRUE(account.signIn.calls.empty());

  // A second flow while this one shows its sign-in dialog ends with none.
  async::Task<business::SignInPtr> second = showSignInDialog(signInDeps(), host);
  ASSERT_TRUE(ui.waitFor([&] { return second.done(); }));
  EXPECT_EQ(second.result(), nullptr);
  // Still one: the refused flow neither opened a dialog nor closed the first one.
  EXPECT_EQ(host.openCount(), 1);

  // Forgot Password → the reset dialog alone; its close icon → an empty sign-in dialog.
  ASSERT_TRUE(ui.click("sign_in_forgot_password"));
  ASSERT_TRUE(ui.waitForItem("forget_password_email"));
  ASSERT_TRUE(waitGone("sign_in_email"));
  EXPECT_EQ(host.openCount(), 1);
  ASSERT_TRUE(ui.click("forget_password_close"));
  email = ui.waitForItem("sign_in_email");
  ASSERT_TRUE(email);
  // "me@mail" from before is gone, because each return to sign-in makes a new view model with a
  // new state.
  EXPECT_EQ(email->property("text").toString(), "");

  // Create Account → the registration dialog; closed → back to sign-in.
  ASSERT_TRUE(ui.click("sign_in_create_account"));
  ASSERT_TRUE(ui.waitForItem("register_email"));
  ASSERT_TRUE(ui.click("register_close"));
  email = ui.waitForItem("sign_in_email");
  ASSERT_TRUE(email);

  // Signing in: the e-mail trimmed, the password as typed, busy dots meanwhile.
  ui.type(email, "  me@mail.c ");
  QQuickItem* password = ui.find("sign_in_password");
  ui.type(password, "Secret1! ");
  // Looked up again, since the earlier pointer belonged to the first sign-in dialog, which has
  // been destroyed.
  submit = ui.find("sign_in_submit");
  EXPECT_TRUE(submit->isEnabled());
  QTest::keyClick(&ui.window(), Qt::Key_Return);  // Enter in the password field submits
  ASSERT_TRUE(ui.waitFor([&] { return account.signIn.waiting() == 1; }));
  EXPECT_EQ(account.signIn.calls.back(), (std::vector<std::string>{"me@mail.c", "Secret1! "}));
  EXPECT_FALSE(submit->isEnabled());
  shot("auth_sign_in_busy", false, "en");
  auto result = testing::signInResult("me@mail.c");
  account.signIn.answer(result);
  ASSERT_TRUE(ui.waitFor([&] { return flow.done(); }));
  // Compares pointers: the very result of the account call has passed through the dialog's
  // QVariant and out of the flow.
  EXPECT_EQ(flow.result(), result);
  EXPECT_TRUE(waitGone("sign_in_email"));
  EXPECT_TRUE(toasts.shown().value().empty());
  // The guard is free again, so a later flow could open its dialog.
  EXPECT_FALSE(host.isOpen("sign_in"));
}

// Takes the screenshots of every dialog in the four theme and language pairs, and checks on the
// way how each one ends when it is closed without success.
TEST_F(AuthDialogsUi, DialogsInBothThemesAndLanguages) {
  for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "zhCn"},
                                     std::pair{true, "en"}, std::pair{false, "zhCn"}}) {
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    async::Task<business::SignInPtr> flow = showSignInDialog(signInDeps(), host);
    ASSERT_TRUE(ui.waitForItem("sign_in_email"));
    shot("auth_sign_in", dark, locale);
    ASSERT_TRUE(ui.click("sign_in_create_account"));
    ASSERT_TRUE(ui.waitForItem("register_email"));
    ui.settle();
    shot("auth_register", dark, locale);
    ASSERT_TRUE(ui.click("register_close"));
    ASSERT_TRUE(ui.click(ui.waitForItem("sign_in_forgot_password")));
    ASSERT_TRUE(ui.waitForItem("forget_password_email"));
    ui.settle();
    shot("auth_forget_password", dark, locale);
    ASSERT_TRUE(ui.click("forget_password_close"));
    ASSERT_TRUE(ui.click(ui.waitForItem("sign_in_close")));
    ASSERT_TRUE(ui.waitFor([&] { return flow.done(); }));
    // Closing the sign-in dialog itself ends the flow with null; closing registration or reset
    // before only led back to it.
    EXPECT_EQ(flow.result(), nullptr);

    ChangePasswordDeps deps{form(), account.services(), [] { return std::int64_t{5}; }};
    async::Task<void> change = showChangePasswordDialog(deps, host, "me@mail.c");
    ASSERT_TRUE(ui.waitForItem("change_password_code"));
    ui.settle();
    shot("auth_change_password", dark, locale);
    // A code requested: the button counts down, and the typed fields keep their labels.
    QQuickItem* send = ui.find("change_password_send_code");
    ASSERT_TRUE(ui.click(send));
    ASSERT_TRUE(
        ui.waitFor([&] { return account.guest.waiting() + account.sendCode.waiting() > 0; }));
    // A guest call may or may not precede the code request, so the wait above accepts either one
    // and guest is answered only when it is there.
    if (account.guest.waiting() > 0) account.guest.answer();
    ASSERT_TRUE(ui.waitFor([&] { return account.sendCode.waiting() == 1; }));
    account.sendCode.answer();
    ASSERT_TRUE(ui.waitFor([&] { return testing::accessibleName(send).contains("60"); }));
    ui.type(ui.find("change_password_code"), "123456");
    ui.type(ui.find("change_password_password"), "Abcdef1!");
    EXPECT_TRUE(ui.find("change_password_code_label"));
    ui.settle();
    shot("auth_change_password_counting", dark, locale);
    // The queue belongs to the fixture and lasts through all four passes, so this pass's messages
    // are cleared before the next.
    toasts.dismissAll();
    ASSERT_TRUE(ui.click("change_password_close"));
    ASSERT_TRUE(ui.waitFor([&] { return change.done(); }));

    // Opens the question directly, without the log-out sequence, so cancelling can be checked on
    // the returned bool alone.
    async::Task<bool> asked = showAuthBinaryConfirmDialog(
        host, QString::fromStdString(texts->catalogue->cancel()),
        QString::fromStdString(texts->catalogue->confirm()), "logout_confirm",
        QString::fromStdString(texts->catalogue->logOutConfirmMessage()),
        QString::fromStdString(texts->catalogue->logOutConfirm()),
        dark ? QColor(Qt::white) : QColor(Qt::black));
    ASSERT_TRUE(ui.waitForItem("logout_confirm_confirm"));
    ui.settle();
    shot("auth_logout_confirm", dark, locale);
    ASSERT_TRUE(ui.click("logout_confirm_cancel"));
    ASSERT_TRUE(ui.waitFor([&] { return asked.done(); }));
    EXPECT_FALSE(asked.result());
  }
}

// Follows a registration from an empty form to the end of the flow, through the two calls behind
// the code button.
TEST_F(AuthDialogsUi, RegistrationCodeRowCountsDownAndSubmitEndsTheFlow) {
  ASSERT_NO_FATAL_FAILURE(show(false, "en"));
  async::Task<business::SignInPtr> flow = showSignInDialog(signInDeps(), host);
  ASSERT_TRUE(ui.click(ui.waitForItem("sign_in_create_account")));
  QQuickItem* send = ui.waitForItem("register_send_code");
  ASSERT_TRUE(send);
  EXPECT_EQ(testing::accessibleName(send), "Send Code");

  ASSERT_TRUE(ui.click(send));
  // The empty e-mail is answered with a toast and starts no countdown, so the same button can be
  // clicked again below.
  EXPECT_EQ(lastToast(), "Email is required");
  ui.type(ui.find("register_email"), "new@mail.c");
  ASSERT_TRUE(ui.click(send));
  ASSERT_TRUE(ui.waitFor([&] { return account.guest.waiting() == 1; }));
  // Already off during the request, before the countdown has begun; later the countdown keeps it
  // off.
  EXPECT_FALSE(send->isEnabled());
  account.guest.answer();
  ASSERT_TRUE(ui.waitFor([&] { return account.sendCode.waiting() == 1; }));
  account.sendCode.answer();
  ASSERT_TRUE(ui.waitFor([&] { return testing::accessibleName(send) == "Resend(60)"; }));
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(lastToast(), "Verification code has been sent. Please check your email");

  ui.type(ui.find("register_code"), "123456");
  ui.type(ui.find("register_password"), "Abcdef1!");
  ui.type(ui.find("register_confirm_password"), "Abcdef1!");
  ui.type(ui.find("register_invitation_code"), " INV ");
  shot("auth_register_counting", false, "en");
  ASSERT_TRUE(ui.click("register_submit"));
  ASSERT_TRUE(ui.waitFor([&] { return account.signUp.waiting() == 1; }));
  // The invitation code arrives trimmed, " INV " as "INV", after the code and the e-mail and
  // before the password and its confirmation.
  EXPECT_EQ(account.signUp.calls.back(),
            (std::vector<std::string>{"123456", "new@mail.c", "INV", "Abcdef1!", "Abcdef1!"}));
  auto result = testing::signInResult("new@mail.c");
  account.signUp.answer(result);
  ASSERT_TRUE(ui.waitFor([&] { return flow.done(); }));
  EXPECT_EQ(flow.result(), result);
  // Success ends the whole flow: it does not go back to the sign-in dialog as the close icon does.
  EXPECT_EQ(host.openCount(), 0);
}

// Holds the sequence open at the stop step with a promise, to look at the loading route before the
// sign-out has run.
TEST_F(AuthDialogsUi, LogOutHoldsTheLoadingRouteUntilTheSignOutHasRun) {
  ASSERT_NO_FATAL_FAILURE(show(true, "en"));
  shell::ShellConnectionState connection;
  connection.phase = shell::ShellConnectionPhase::connected;
  async::Promise<void> stopped;
  std::vector<std::int64_t> signOuts;
  testing::StubLogOutSession session;
  session.generation = [] { return std::int64_t{9}; };
  // Captures connection by reference, so the phase set later in the test is what the sequence
  // reads then.
  session.state = [&] { return connection; };
  session.stop = [&] { return stopped.task(); };
  session.signOut = [&](std::int64_t g) {
    signOuts.push_back(g);
    return async::Task<void>::completed();
  };
  LogOutDeps deps{
      .toasts = toasts, .texts = texts->get(), .mounted = [] { return true; }, .session = session};
  async::Task<bool> loggedOut = showLogOutConfirmDialog(deps, host);
  // A second confirmation while one is open is refused.
  async::Task<bool> refused = showLogOutConfirmDialog(deps, host);
  ASSERT_TRUE(ui.waitFor([&] { return refused.done(); }));
  EXPECT_FALSE(refused.result());

  ASSERT_TRUE(ui.click(ui.waitForItem("logout_confirm_confirm")));
  QQuickItem* dots = ui.waitForItem("auth_spinner_dots");
  ASSERT_TRUE(dots);
  QTest::keyClick(&ui.window(), Qt::Key_Escape);  // cannot be dismissed
  ui.settle();
  EXPECT_TRUE(ui.find("auth_spinner_dots"));
  shot("auth_logout_spinner", true, "en");
  // The stop has not completed, so no sign-out may have been made yet.
  EXPECT_TRUE(signOuts.empty());

  // Set before the promise completes, so that a read of the state after the stop finds it idle.
  connection.phase = shell::ShellConnectionPhase::idle;
  stopped.setValue();
  ASSERT_TRUE(ui.waitFor([&] { return loggedOut.done(); }));
  EXPECT_TRUE(loggedOut.result());
  // Exactly one sign-out, with the generation 9 that the session reported.
  EXPECT_EQ(signOuts, (std::vector<std::int64_t>{9}));
  EXPECT_TRUE(waitGone("auth_spinner_dots"));
  EXPECT_EQ(lastToast(), "Successfully logged out. Come back soon!");
}

}  // namespace
}  // namespace korvix::screens
