/*
 * Runs the session-expired dialog from the rejected request to the new sign-in, in an offscreen
 * window with real QML. The fixture joins the real coordinator, hosting and dialog host to a
 * scripted service and a fake connection. An unauthorized answer reaches the coordinator, the
 * expiry flag goes up, and after a frame the old dialogs are swept and the expired one appears.
 * Two loops are involved, Qt's and the executor's, so anything that crosses between them is
 * awaited with pumpUntil. load() has to come before any item is looked up.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/expiry/fake_session_expiry.h"
#include "app/screens/testing/ui_harness.h"
#include "app/root/session/session_expiry_hosting.h"
#include "app/business/shell_session/shell_session_test_fixture.h"

// Statically linked QML plugins have to be imported by name, or the import lines in the QML below
// would not resolve.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_SessionPlugin)

namespace korvix::app {
namespace {

using business::FakeEngineChannel;
using screens::DialogHostVm;
using screens::testing::accessibleName;
using screens::testing::UiHarness;
using Phase = business::SessionConnectionControl::Phase;
using business::testing::FakeSessionConnection;

// The app root's background and dialog layer, whose look changes while the dialog stays up.
constexpr char kRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Widgets
Item {
    id: root
    required property var host
    property string locale: "en"
    Binding { target: Texts; property: "locale"; value: root.locale }
    Rectangle { anchors.fill: parent; color: root.host.dark ? "#1B1536" : "#F4F1FC" }
    DialogLayer { anchors.fill: parent; host: root.host }
})";

// Another screen's dialog: a title and a field, closed by its icon.
constexpr char kOtherDialog[] = R"(
import QtQuick
import QtQuick.Controls.Basic
import Korvix.Widgets
HostedDialog {
  id: d
  title: d.vm.objectName
  bodyWidth: 240
  bodyHeight: 60
  closeObjectName: d.vm.objectName + "_close"
  TextField { objectName: d.vm.objectName + "_field"; width: 200 }
})";

// The real coordinator and host over the scripted service and a fake connection, the hosting
// over a dialog host drawn by a root like the app's, in one offscreen window.
struct ExpiryUi : business::testing::SessionFixture {
  // The members are declared in order of need: the channel serves the engine, the engine the
  // connection, the connection the coordinator. Reordering them would hand out references to
  // objects not yet built.
  FakeEngineChannel channel{ex};
  std::shared_ptr<business::MethodChannelKorvixEngine> platform =
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex);
  FakeSessionConnection connection{business::KorvixEngine(platform), *client};
  business::AuthSessionFlags flags;
  business::AuthSessionCoordinator coordinator{store, *session, connection, flags};
  screens::ToastQueue toasts{ex, [this] { return flags.authSessionExpired.value(); }};
  DialogHostVm dialogs;
  UiHarness ui{480, 420};
  QTemporaryDir dir;
  int signIns = 0;
  std::vector<std::string> debugLines;
  std::unique_ptr<SessionExpiryHosting> hosting;
  QQuickItem* root = nullptr;

  ExpiryUi() {
    channel.setDefault("stop", FakeEngineChannel::Reply::success());
    // The route by which a rejected request becomes an expiry: the fixture's client reports the
    // session's stamp and the coordinator takes over.
    onUnauthorized = [this](business::SessionStamp s) {
      return coordinator.onSessionUnauthorized(s);
    };
    // Written to disk because showOther() loads the dialog through a local file URL.
    QFile f(dir.filePath("OtherDialog.qml"));
    if (f.open(QIODevice::WriteOnly)) f.write(kOtherDialog);
    hosting = makeSessionExpiryHosting(SessionExpiryHostingDeps{
        flags, coordinator, *session,
        QtSessionExpiryUiDeps{dialogs, toasts, screens::afterNextFrameOf(&ui.window()),
                              [] { return true; },
                              [this] {
                                ++signIns;
                                return async::Task<void>::completed();
                              },
                              [] { return false; }},
        [this](const std::string& line) { debugLines.push_back(line); }});
  }
  ~ExpiryUi() {
    // Goes first, while the dialog host, flags and coordinator it refers to still exist. The
    // remaining dialogs are then closed and the QML root unloaded, and the last run lets leftover
    // continuations finish before the members are destroyed.
    hosting.reset();
    dialogs.closeAll();
    ui.unload();
    ex.runUntilIdle();
  }

  void load() {
    root = ui.load(kRoot, {{"host", QVariant::fromValue<QObject*>(&dialogs)}});
    // An ASSERT leaves only this function, so a failed load is reported but the calling test
    // carries on.
    ASSERT_TRUE(root) << ui.lastError().toStdString();
  }
  // Changes the look of dialogs that are already open, without showing them again.
  void look(bool dark, const char* locale) {
    dialogs.setDark(dark);
    root->setProperty("locale", QString::fromLatin1(locale));
    ui.settle();
  }
  async::Task<QVariant> showOther(const char* name, DialogHostVm::Options options) {
    auto vm = std::make_unique<screens::DialogVm>();
    // The QML derives its names from this one: "sign_in" gives a field called "sign_in_field" and
    // a close icon called "sign_in_close".
    vm->setObjectName(name);
    return dialogs.show(QUrl::fromLocalFile(dir.filePath("OtherDialog.qml")), std::move(vm),
                        std::move(options));
  }
  // A signed-in user, connected, whose next request meets an expired session.
  void expireSignedInSession() {
    run(session->bootstrapShell());
    run(session->signIn("a@example.test", "pw"));
    // Read after the sign-in, so it is the signed-in user's token that the service turns down, not
    // an earlier one.
    service.expired.insert(*token());
    connection.phaseValue = Phase::connected;
    EXPECT_EQ(codeOf(session->refreshUser()), "unauthorized");
    // Runs only the executor, not Qt's loop, so on return the flag is up but the dialog is still
    // waiting for a frame.
    if (auto done = coordinator.recoveryDone()) run(*done);
  }
  // Runs the Qt loop and the app's loop together until `condition` holds.
  bool pumpUntil(const std::function<bool()>& condition) {
    // The executor is drained before each check, so the condition sees the results of work that
    // the last Qt events started.
    return ui.waitFor([&] {
      ex.runUntilIdle();
      return condition();
    });
  }
  QQuickItem* waitForItem(const char* name) {
    QQuickItem* hit = nullptr;
    // The result can be ignored: if the wait gives up, the last lookup has left the pointer null,
    // which callers test for.
    pumpUntil([&] { return (hit = ui.find(QString::fromLatin1(name))) != nullptr; });
    return hit;
  }
  // The expired dialog's phase, from the host's top-most row.
  QString phase() {
    QAbstractItemModel* rows = dialogs.dialogs();
    // Rows are in opening order with the newest last; with none open the phase is an empty string.
    if (rows->rowCount() == 0) return QString();
    const QModelIndex top = rows->index(rows->rowCount() - 1, 0);
    // The model is known only by its interface here, so the role's number is looked up from its
    // name.
    QObject* vm = rows->data(top, rows->roleNames().key("vm")).value<QObject*>();
    return vm ? vm->property("phase").toString() : QString();
  }
  std::size_t stops() const {
    std::size_t n = 0;
    for (const auto& c : channel.calls()) n += c.method == "stop" ? 1 : 0;
    return n;
  }
};

TEST(SessionExpiryUi, ExpiryClearsTheOldSessionsDialogsAndAsksToSignInAgain) {
  ExpiryUi f;
  f.load();
  // One guarded and one forced dialog: the sweep must close the first and spare the second.
  async::Task<QVariant> signIn = f.showOther("sign_in", DialogHostVm::Options::guarded("sign_in"));
  async::Task<QVariant> upgrade =
      f.showOther("upgrade", DialogHostVm::Options().forced(business::kForceUpgradeRoute));
  ASSERT_TRUE(f.waitForItem("sign_in_field"));
  ASSERT_TRUE(f.waitForItem("upgrade_field"));
  f.toasts.show({"Connected", screens::AlertType::success});
  // Both dialogs were registered by the bridge as they opened, without the test adding them.
  ASSERT_EQ(f.hosting->popups().open().size(), 2u);

  f.expireSignedInSession();
  EXPECT_TRUE(f.flags.authSessionExpired.value());
  // Nothing happens before the window's next frame.
  EXPECT_FALSE(signIn.done());
  EXPECT_FALSE(f.ui.find("session_expired_confirm"));

  QQuickItem* confirm = f.waitForItem("session_expired_confirm");
  ASSERT_TRUE(confirm);
  EXPECT_TRUE(signIn.done());
  // A swept dialog ends with an empty value, so whoever awaits it sees no answer rather than a
  // broken task.
  EXPECT_EQ(signIn.result(), QVariant());
  EXPECT_FALSE(f.dialogs.isOpen("sign_in"));
  EXPECT_FALSE(upgrade.done());
  EXPECT_TRUE(f.ui.find("upgrade_field"));
  EXPECT_TRUE(f.toasts.shown().value().empty());
  // Only the force-upgrade dialog is left in the list; the expired dialog is never in it.
  std::vector<std::string> listed;
  for (const auto& e : f.hosting->popups().open()) listed.push_back(e.name);
  EXPECT_EQ(listed, std::vector<std::string>{business::kForceUpgradeRoute});
  // The whole expiry sends the engine one stop, not one per dialog or per step.
  EXPECT_EQ(f.stops(), 1u);
  EXPECT_EQ(accessibleName(confirm), "Confirm");
  EXPECT_EQ(f.ui.find("session_expired_message")->property("text").toString(),
            "Session expired, please sign in again");
  EXPECT_FALSE(f.ui.find("session_expired_failure"));
  EXPECT_FALSE(f.ui.find("session_expired_progress"));

  // A tap outside and the escape key leave it up.
  QTest::mouseClick(&f.ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::keyClick(&f.ui.window(), Qt::Key_Escape);
  f.ui.settle();
  // Both loops get a turn before the check, so a close that was merely queued would show up.
  f.ex.runUntilIdle();
  EXPECT_TRUE(f.ui.find("session_expired_confirm"));
  // The spared upgrade dialog and the expired one.
  EXPECT_EQ(f.dialogs.openCount(), 2);

  // Starting the shell may already have sent such requests, so the press is measured as a
  // difference of one.
  const auto inits = f.count("device/init");
  ASSERT_TRUE(f.ui.click(confirm));
  ASSERT_TRUE(f.pumpUntil([&] { return f.signIns == 1; }));
  EXPECT_EQ(f.count("device/init"), inits + 1);
  EXPECT_FALSE(f.flags.authSessionExpired.value());
  // Waited for, since the item can stay in the window for a while after the sign-in flow has been
  // asked for.
  EXPECT_TRUE(f.pumpUntil([&] { return f.ui.find("session_expired_confirm") == nullptr; }));
  // Down from two to one: the upgrade dialog has outlived both the sweep and the recovery.
  EXPECT_EQ(f.dialogs.openCount(), 1);
  EXPECT_FALSE(f.hosting->host().showingExpiredDialog());
}

TEST(SessionExpiryUi, FailedPressesShowTheirRetryStateInBothThemesAndLanguages) {
  ExpiryUi f;
  // Set before the session expires, so the stop fails during the expiry itself and again at the
  // first press.
  f.connection.outcome = FakeSessionConnection::StopOutcome::stopFailed;
  f.load();
  f.expireSignedInSession();
  ASSERT_TRUE(f.waitForItem("session_expired_confirm"));
  auto shoot = [&](const char* state) {
    for (const screens::testing::UiLook& look : screens::testing::kUiLooks) {
      f.look(look.dark, look.locale);
      f.ui.screenshot(QString("session_expired_%1_%2").arg(state, look.suffix()));
    }
    // Back to the light English look, because the checks after each round of pictures compare
    // English texts.
    f.look(false, "en");
  };
  shoot("initial");

  // The old connection still cannot be stopped.
  ASSERT_TRUE(f.ui.click("session_expired_confirm"));
  ASSERT_TRUE(f.pumpUntil([&] { return f.phase() == "stopFailed"; }));
  EXPECT_EQ(accessibleName(f.ui.find("session_expired_confirm")), "Retry");
  EXPECT_EQ(f.ui.find("session_expired_failure")->property("text").toString(),
            "The connection has not closed safely. Please retry");
  EXPECT_TRUE(f.flags.authRecoveryBlocked.value());
  // The line carries a code and nothing about the user or the session.
  EXPECT_EQ(f.debugLines, std::vector<std::string>{"AuthSessionRecovery failed code=stop_failed"});
  shoot("stop_failed");

  // The stop works now, the new session does not start: the general failure.
  f.connection.outcome = FakeSessionConnection::StopOutcome::stopped;
  // A 502 to device/init fails the step after the stop, which separates the general failure from
  // stopFailed.
  f.service.overrides["device/init"] = [](const business::ApiHttpRequest&) {
    return business::FakeRequestSender::answer(502, "");
  };
  ASSERT_TRUE(f.ui.click("session_expired_confirm"));
  ASSERT_TRUE(f.pumpUntil([&] { return f.phase() == "failed"; }));
  EXPECT_EQ(f.ui.find("session_expired_failure")->property("text").toString(),
            "Something went wrong. Please try again");
  // The block is lifted once the old connection has stopped, even though the press as a whole
  // failed.
  EXPECT_FALSE(f.flags.authRecoveryBlocked.value());
  // The fixture's chineseTexts answers false throughout, so the Chinese expected below has to come
  // from the QML locale.
  f.look(true, "zhCn");
  EXPECT_EQ(accessibleName(f.ui.find("session_expired_confirm")), QString::fromUtf8("重试"));
  EXPECT_EQ(f.ui.find("session_expired_failure")->property("text").toString(),
            QString::fromUtf8("网络出错，请稍后重试"));
  f.ui.screenshot("session_expired_failed_dark_zhCn");

  // While a press runs: the progress bar and the disabled Confirm, no failure line.
  f.service.overrides.clear();
  f.service.hold.insert("device/init");
  ASSERT_TRUE(f.ui.click("session_expired_confirm"));
  // With the request held, the busy state lasts until the test answers it, so the checks below do
  // not race the recovery.
  ASSERT_TRUE(f.pumpUntil([&] { return f.sender.heldCount() == 1; }));
  EXPECT_EQ(f.phase(), "busy");
  QQuickItem* confirm = f.ui.find("session_expired_confirm");
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_EQ(accessibleName(confirm), QString::fromUtf8("确认"));
  EXPECT_TRUE(f.ui.find("session_expired_progress"));
  EXPECT_FALSE(f.ui.find("session_expired_failure"));
  // The condition never holds, so this waits out its full time limit.
  f.ui.waitFor([] { return false; }, 400);  // the bar on its way across
  f.ui.screenshot("session_expired_busy_dark_zhCn");
  // Cleared before the answer is given, so a further device/init would not be held as well.
  f.service.hold.clear();
  f.sender.completeHeld(f.service.guestInit().response);
  ASSERT_TRUE(f.pumpUntil([&] { return f.signIns == 1; }));
  // No other dialog was opened in this test, so the count goes down to zero.
  EXPECT_TRUE(f.pumpUntil([&] { return f.dialogs.openCount() == 0; }));
}

}  // namespace
}  // namespace korvix::app
