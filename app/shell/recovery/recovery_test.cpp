/*
 * Checks the conflict texts and the dialog against a scripted engine channel on a virtual
 * executor, so the tests decide when pending work advances. The rig wires a dialog to that channel
 * and keeps the reset result, the failure text and the confirmation answer in fields that its
 * callbacks read when called. Clearing does nothing until a reading has arrived, so the clearing
 * tests script the replies, open the dialog and run until idle before they call it.
 */
#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/shell/gen/translations.h"
#include "app/shell/recovery/network_conflict.h"
#include "app/shell/recovery/recover_network_dialog.h"

namespace korvix::shell {
namespace {

using business::FakeEngineChannel;
using Reply = FakeEngineChannel::Reply;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

// An inspection reply in the channel's map form. Tests give each reply its own token to tell the
// readings apart.
EncodableValue proxyReply(bool enabled, std::string server, std::string pac, std::string token) {
  EncodableMap m;
  m[EncodableValue("enabled")] = EncodableValue(enabled);
  m[EncodableValue("server")] = EncodableValue(std::move(server));
  m[EncodableValue("pacUrl")] = EncodableValue(std::move(pac));
  m[EncodableValue("token")] = EncodableValue(std::move(token));
  return EncodableValue(std::move(m));
}

TEST(NetworkConflict, ListErrorsAndTexts) {
  struct Case {
    std::optional<std::string> code;
    bool network;
  };
  // An absent code is no network error, but an empty one is. Capitals and surrounding spaces do
  // not prevent a match, as " Timeout " shows.
  for (const Case& c : {Case{std::nullopt, false}, Case{"", true}, Case{" Timeout ", true},
                        Case{"NODES_FAILED", true}, Case{"request timed out", true},
                        Case{"network error", true}, Case{"unauthorized", false}}) {
    EXPECT_EQ(isWindowsNetworkListError(c.code), c.network) << c.code.value_or("(absent)");
  }
  l10n::Translations t;
  // An error outside the network group gets no label at all, not even the general hint.
  EXPECT_EQ(windowsNetworkFailureLabel(t, std::string("unauthorized"), std::nullopt), std::nullopt);
  EXPECT_EQ(windowsNetworkFailureLabel(t, std::string("timeout"), std::nullopt),
            t.networkErrorRecoverHint());
  // Either member of the snapshot is enough for the other-VPN text: 1 with false and 0 with true
  // both give it, while 0 with false falls back to the hint.
  EXPECT_EQ(windowsNetworkFailureCopy(t, business::NetworkConflictSnapshot{1, false}),
            t.networkConflictOtherVpn());
  EXPECT_EQ(windowsNetworkFailureCopy(t, business::NetworkConflictSnapshot{0, true}),
            t.networkConflictOtherVpn());
  EXPECT_EQ(windowsNetworkFailureCopy(t, business::NetworkConflictSnapshot{0, false}),
            t.networkErrorRecoverHint());
}

TEST(NetworkConflict, AFailingProbeReadsAsNoConflict) {
  async::VirtualExecutor ex;
  FakeEngineChannel channel{ex};
  business::KorvixEngine engine{
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex)};
  channel.script("inspectNetworkConflict", Reply::error("inspect_failed", "x"));
  // The probe has to complete with a plain snapshot instead of failing, so that the text chosen
  // from it is the general hint.
  auto snap = async::runToCompletion(ex, probeWindowsNetworkConflict(engine));
  EXPECT_EQ(snap, (business::NetworkConflictSnapshot{0, false}));
  l10n::Translations t;
  EXPECT_EQ(windowsNetworkFailureCopy(t, snap), t.networkErrorRecoverHint());
}

// The member order matters: the channel is built on ex, and the engine on both. The callbacks
// capture this, so a rig has to stay where it was constructed; tests change its fields afterwards
// and the callbacks see the new values.
struct DialogRig {
  async::VirtualExecutor ex;
  FakeEngineChannel channel{ex};
  business::KorvixEngine engine{
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex)};
  l10n::Translations texts;
  bool resetResult = true;
  std::optional<std::string> failureText;
  bool answer = true;
  std::vector<std::string> asked;
  std::shared_ptr<RecoverNetworkDialog> dialog;

  explicit DialogRig(bool withFailureMessage = false) {
    RecoverNetworkDialogDeps d{engine, [this]() -> const l10n::Translations& { return texts; },
                               [this] { return async::Task<bool>::fromValue(resetResult); }};
    // Left unset by default, because a missing callback and one that yields nothing are separate
    // paths through the reset.
    if (withFailureMessage) {
      d.failureMessage = [this] {
        return async::Task<std::optional<std::string>>::fromValue(failureText);
      };
    }
    d.confirmClear = [this](std::string body) {
      // Recording the body shows both whether the question came up and what it said.
      asked.push_back(body);
      return async::Task<bool>::fromValue(answer);
    };
    dialog = RecoverNetworkDialog::create(std::move(d));
  }
  size_t count(const std::string& method) const {
    size_t n = 0;
    for (const auto& c : channel.calls()) n += c.method == method;
    return n;
  }
};

TEST(RecoverDialog, ResetStepsAndFailureTexts) {
  struct Case {
    bool result;
    bool withMessage;
    std::optional<std::string> message;
    RecoverStep step;
  };
  // The second and third rows reach the same empty failure text in two ways: without a callback,
  // and with one that yields nothing.
  for (const Case& c : {Case{true, false, std::nullopt, RecoverStep::done},
                        Case{false, false, std::nullopt, RecoverStep::failed},
                        Case{false, true, std::nullopt, RecoverStep::failed},
                        Case{false, true, std::string("engine busy"), RecoverStep::failed}}) {
    DialogRig r(c.withMessage);
    // The inspection started by open needs a reply as well, though this test does not look at it.
    r.channel.setDefault("inspectUserProxy", Reply::success());
    r.resetResult = c.result;
    r.failureText = c.message;
    r.dialog->open();
    async::runToCompletion(r.ex, r.dialog->run());
    EXPECT_EQ(r.dialog->value().step, c.step);
    EXPECT_EQ(r.dialog->value().failureText, c.message);
  }
}

TEST(RecoverDialog, RunningBlocksASecondRunAndDismissal) {
  DialogRig r;
  r.channel.setDefault("inspectUserProxy", Reply::success());
  // The rig's own reset finishes at once, so this test builds another dialog on the rig's engine
  // whose reset waits for the promise. That keeps the running step observable.
  auto pending = std::make_shared<async::Promise<bool>>();
  RecoverNetworkDialogDeps d{r.engine, [&]() -> const l10n::Translations& { return r.texts; },
                             [pending] { return pending->task(); }};
  d.confirmClear = [](std::string) { return async::Task<bool>::fromValue(true); };
  auto dialog = RecoverNetworkDialog::create(std::move(d));
  dialog->open();
  auto first = dialog->run();
  r.ex.runUntilIdle();
  EXPECT_EQ(dialog->value().step, RecoverStep::running);
  EXPECT_FALSE(dialog->dismissible());
  auto second = dialog->run();  // ignored
  pending->setValue(true);
  // Both tasks are run out before the step is read, so neither can change it afterwards.
  async::runToCompletion(r.ex, first);
  async::runToCompletion(r.ex, second);
  EXPECT_EQ(dialog->value().step, RecoverStep::done);
  EXPECT_TRUE(dialog->dismissible());
}

TEST(RecoverDialog, InspectionOnOpen) {
  DialogRig none;
  none.channel.script("inspectUserProxy", Reply::success(proxyReply(false, "", "", "t0")));
  none.dialog->open();
  // Checked before the executor runs: the flag is set during open itself, ahead of any reply.
  EXPECT_TRUE(none.dialog->value().inspecting);
  none.ex.runUntilIdle();
  ASSERT_TRUE(none.dialog->value().proxy);
  EXPECT_FALSE(none.dialog->value().proxy->hasProxy());  // no heading, no clear button
  // The reading names no proxy, so clearProxy returns before it asks.
  async::runToCompletion(none.ex, none.dialog->clearProxy());
  EXPECT_TRUE(none.asked.empty());

  DialogRig failing;
  failing.channel.script("inspectUserProxy", Reply::error("inspect_failed", "x"));
  failing.dialog->open();
  failing.ex.runUntilIdle();
  EXPECT_TRUE(failing.dialog->value().inspectFailed);
  // A failure has to end the inspecting flag too, or the dialog would go on showing an inspection
  // in progress.
  EXPECT_FALSE(failing.dialog->value().inspecting);
}

TEST(RecoverDialog, ClearingAsksFirstAndSendsTheInspectionsToken) {
  DialogRig r;
  // The inspection replies are used in order: t1 when the dialog opens, t2 after the clearing.
  r.channel.script("inspectUserProxy",
                   Reply::success(proxyReply(false, "", "http://wpad.example/proxy.pac", "t1")));
  r.channel.script("inspectUserProxy", Reply::success(proxyReply(false, "", "", "t2")));
  r.channel.script("clearUserProxy",
                   Reply::success(EncodableValue("Software\\Korvix\\ProxyBackups\\1")));
  r.dialog->open();
  r.ex.runUntilIdle();
  EXPECT_EQ(proxyDescription(r.texts, *r.dialog->value().proxy),
            "Automatic proxy URL: http://wpad.example/proxy.pac");

  // A no returns before the engine call and before the second inspection, so the replies scripted
  // for both remain for the confirmed attempt below.
  r.answer = false;
  async::runToCompletion(r.ex, r.dialog->clearProxy());
  EXPECT_EQ(r.count("clearUserProxy"), 0u);
  ASSERT_EQ(r.asked.size(), 1u);
  EXPECT_EQ(r.asked[0], "Automatic proxy URL: http://wpad.example/proxy.pac\n\n" +
                            r.texts.drawer().windowsProxyConfirm());

  r.answer = true;
  async::runToCompletion(r.ex, r.dialog->clearProxy());
  // The token sent is t1, from the reading whose text was confirmed.
  EXPECT_EQ(r.channel.lastArguments("clearUserProxy"),
            EncodableValue(EncodableMap{{EncodableValue("token"), EncodableValue("t1")}}));
#ifdef _WIN32
  EXPECT_EQ(r.dialog->value().backupPath, "HKCU\\Software\\Korvix\\ProxyBackups\\1");
#else
  // Here the engine answers the backup file's path, which is shown as it is.
  EXPECT_EQ(r.dialog->value().backupPath, "Software\\Korvix\\ProxyBackups\\1");
#endif
  EXPECT_FALSE(r.dialog->value().clearFailed);
  EXPECT_EQ(r.dialog->value().proxy->token, "t2");  // inspected again
}

TEST(RecoverDialog, ChangedSettingsRefuseTheClearingAndShowAgain) {
  DialogRig r;
  r.channel.script("inspectUserProxy", Reply::success(proxyReply(true, "10.0.0.1:3128", "", "t1")));
  r.channel.script("inspectUserProxy", Reply::success(proxyReply(true, "10.9.9.9:8080", "", "t2")));
  r.channel.script("clearUserProxy", Reply::error("proxy_repair_failed", "token mismatch"));
  r.dialog->open();
  r.ex.runUntilIdle();
  EXPECT_EQ(proxyDescription(r.texts, *r.dialog->value().proxy),
            "Manual proxy is enabled\nProxy server: 10.0.0.1:3128");
  async::runToCompletion(r.ex, r.dialog->clearProxy());
  // A refusal sets no backup location, yet the follow-up inspection still runs, so the new server
  // stands beside the failure flag.
  EXPECT_TRUE(r.dialog->value().clearFailed);
  EXPECT_FALSE(r.dialog->value().backupPath);
  EXPECT_EQ(r.dialog->value().proxy->server, "10.9.9.9:8080");
}

TEST(RecoverDialog, ClosingWhileClearingTouchesNothing) {
  DialogRig r;
  r.channel.script("inspectUserProxy", Reply::success(proxyReply(true, "p:1", "", "t1")));
  // The held reply keeps the clearing in flight, so the dialog can be closed between the engine
  // call and its answer.
  r.channel.script("clearUserProxy", Reply::hold());
  r.dialog->open();
  r.ex.runUntilIdle();
  auto t = r.dialog->clearProxy();
  r.ex.runUntilIdle();
  EXPECT_TRUE(r.dialog->value().clearing);
  EXPECT_FALSE(r.dialog->dismissible());
  // This has to be a copy: value() returns a reference to the live state, and comparing that with
  // itself would prove nothing.
  const auto before = r.dialog->value();
  r.dialog->close();
  r.channel.answer(r.channel.heldCalls().at(0), Reply::success(EncodableValue("K\\1")));
  async::runToCompletion(r.ex, t);
  // The copy was taken with clearing set, so equality means that even this flag is not reset after
  // closing.
  EXPECT_EQ(r.dialog->value(), before);
  // The one call comes from open; a second would mean the coroutine went on past its check for a
  // closed dialog.
  EXPECT_EQ(r.count("inspectUserProxy"), 1u);
}

}  // namespace
}  // namespace korvix::shell
