// The account dialogs against the stand-in service over real HTTPS on loopback, through the app's
// own sender while no tunnel is up: registration with
// an e-mail code, log-out back to a guest, a refused and then a good sign-in, all through the
// dialogs as a user drives them.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <filesystem>

#include "app/async/qt/qt_executor.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/screens/auth/auth_test_support.h"
#include "app/screens/auth/qml/auth_dialogs_vm.h"
#include "app/screens/testing/ui_harness.h"
#include "app/shell/l10n/app_locale.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

// Plugins linked statically must be imported by name, or the linker may drop them and the QML
// modules would not be found at run time.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

// Each part is built from the ones before it: service, client, repository, session controller,
// then the services the dialogs call. The window comes last, and TearDown takes the parts down in
// the opposite order.
class AuthDevServiceUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but TearDown still runs; resetting pointers
    // that were never filled does nothing.
    ASSERT_TRUE(UiHarness::ensureApplication());
    ASSERT_EQ(service.startError(), "");
    api = std::make_unique<devservice::testing::ServiceClient>(ex, service.service(),
                                                               "kx-auth-device", "test-pc");
    account = std::make_unique<business::AccountRepository>(api->client, api->store);
    // The controller gets the same store as the repository and the client, so all three work on
    // one set of credentials.
    session = std::make_unique<business::ShellSessionController>(
        business::ShellSessionController::Dependencies{
            *account, api->store, *api->prefs, api->writes, isGr, business::KorvixApiEnv::prod});
    services = std::make_unique<SessionAuthServices>(*session, *account);
    ui = std::make_unique<UiHarness>(480, 600);
    ASSERT_TRUE(
        ui->load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)}}))
        << ui->lastError().toStdString();
  }
  void TearDown() override {
    // Dialogs are closed while the services they were opened with still exist, and the window goes
    // before those services.
    host.closeAll();
    ui.reset();
    services.reset();
    session.reset();
    account.reset();
    api.reset();
  }

  AuthFormContext form() { return AuthFormContext{ex, toasts, texts}; }
  SignInDeps signInDeps() {
    return SignInDeps{form(), *services, [] { return true; }};
  }
  // The newest toast's text, or an empty string when none is shown. The assertions print it, so a
  // failed step tells what the user would have read.
  QString lastToast() {
    const auto& v = toasts.shown().value();
    return v.empty() ? QString() : QString::fromStdString(v.back().message);
  }
  template <class T>
  bool finished(const async::Task<T>& t) {
    // The wait is bounded, so a flow that hangs fails the test. It tells only that the task ended,
    // not with what result, which callers check themselves.
    return ui->waitFor([&] { return t.done(); }, 20000);
  }

  // Members are destroyed in reverse order, so the service and the executor, declared first,
  // outlast everything built on them.
  devservice::testing::StandInService service{"korvix-auth-devservice"};
  async::QtExecutor ex;
  ToastQueue toasts{ex, nullptr};
  testing::TestTexts texts;
  std::unique_ptr<devservice::testing::ServiceClient> api;
  std::unique_ptr<business::AccountRepository> account;
  async::StateCell<bool> isGr{true};
  std::unique_ptr<business::ShellSessionController> session;
  std::unique_ptr<SessionAuthServices> services;
  // Declared before the window, which is given a pointer to it at load.
  DialogHostVm host;
  std::unique_ptr<UiHarness> ui;
};

TEST_F(AuthDevServiceUi, RegisterLogOutAndSignInThroughTheDialogs) {
  ASSERT_TRUE(api->sender.authorityTrusted());
  // Registration: a code for the typed e-mail (a guest device session is made first), then the
  // form; the flow ends signed in.
  async::Task<business::SignInPtr> flow = showSignInDialog(signInDeps(), host);
  // Registration is opened from the sign-in dialog, and the task of that first dialog is the one
  // that later delivers the new account.
  ASSERT_TRUE(ui->click(ui->waitForItem("sign_in_create_account")));
  // The blanks around the address are deliberate: the account must come back without them.
  ui->type(ui->waitForItem("register_email"), " ann@korvix.test ");
  QQuickItem* send = ui->find("register_send_code");
  ASSERT_TRUE(ui->click(send));
  ASSERT_TRUE(ui->waitFor([&] { return testing::accessibleName(send) == "Resend(60)"; }, 20000))
      << lastToast().toStdString();
  // Requesting the code has made a session although nobody has signed in yet.
  ASSERT_TRUE(session->current().session);  // the guest
  ui->type(ui->find("register_code"), "123456");
  ui->type(ui->find("register_password"), "Abcdef1!");
  ui->type(ui->find("register_confirm_password"), "Abcdef1!");
  ASSERT_TRUE(ui->click("register_submit"));
  ASSERT_TRUE(finished(flow));
  // A finished flow can carry a null result, so this is checked before the pointer is used.
  ASSERT_NE(flow.result(), nullptr) << lastToast().toStdString();
  EXPECT_EQ(flow.result()->userInfo.email, "ann@korvix.test");
  EXPECT_TRUE(session->current().loggedIn);

  // Log out while idle: confirmed, no connection to stop, back to a guest.
  testing::StubLogOutSession idle;
  // Only the credential generation and the sign-out are wired to the real client and controller.
  // The connection state and the disconnect keep the stub's defaults, idle and done at once, as no
  // tunnel exists here.
  idle.generation = [this] { return api->client.credentialGeneration(); };
  idle.signOut = [this](std::int64_t g) { return session->signOutToGuest(g); };
  // The session is an abstract type and can only be referred to, so `idle` has to live until the
  // log-out task has finished.
  LogOutDeps logOut{
      .toasts = toasts, .texts = texts, .mounted = [] { return true; }, .session = idle};
  async::Task<bool> out = showLogOutConfirmDialog(logOut, host);
  ASSERT_TRUE(ui->click(ui->waitForItem("logout_confirm_confirm")));
  ASSERT_TRUE(finished(out));
  EXPECT_TRUE(out.result()) << lastToast().toStdString();
  EXPECT_FALSE(session->current().loggedIn);
  EXPECT_EQ(lastToast(), "Successfully logged out. Come back soon!");

  // A wrong password shows the service's message and keeps the dialog; the right one signs in.
  async::Task<business::SignInPtr> again = showSignInDialog(signInDeps(), host);
  QQuickItem* password = ui->waitForItem("sign_in_password");
  ASSERT_TRUE(password);
  ui->type(ui->find("sign_in_email"), "ann@korvix.test");
  // Differs from the right password in its last character only. Sign-in checks just that a
  // password is there, so this one gets past the form and the service has to refuse it.
  ui->type(password, "Abcdef1?");
  ASSERT_TRUE(ui->click("sign_in_submit"));
  ASSERT_TRUE(ui->waitFor(
      [&] {
        // The kind is tested, not just the presence of a toast, because the success toast of the
        // log-out may still be showing.
        return !toasts.shown().value().empty() &&
               toasts.shown().value().back().kind == AlertType::error;
      },
      20000));
  // The refusal must leave the flow open; the same password field is then used again for the
  // second try.
  EXPECT_FALSE(again.done());
  // Emptied first, so that nothing of the refused password is left in the field.
  ui->clearText(password);
  ui->type(password, "Abcdef1!");
  ASSERT_TRUE(ui->click(ui->waitForItem("sign_in_submit")));
  ASSERT_TRUE(finished(again));
  ASSERT_NE(again.result(), nullptr);
  EXPECT_TRUE(session->current().loggedIn);
  // The e-mail is read from the session, not from the dialog's result, so the sign-in is shown to
  // have reached the controller.
  EXPECT_EQ(session->current().session->email, "ann@korvix.test");
}

}  // namespace
}  // namespace korvix::screens
