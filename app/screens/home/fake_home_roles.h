// Stand-ins of the home page's roles for its tests: each records what the page asked for in
// `calls` (or `toasts`, `desktop`, `frames`) and answers from the knobs below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/screens/home/device_headers.h"
#include "app/screens/home/home_page_controller.h"

namespace korvix::screens {

// One object plays all five roles, so `calls` keeps the order of requests across them. Answers are
// ready when a call returns, except for a held picker and the premium sheet, which wait for their
// promises. Knobs are read at the time of the call, so set them beforehand; `pickedFor` is read
// later, when the picker's answer arrives.
class FakeHomeRoles : public HomeConnectionControl,
                      public HomeSessionControl,
                      public HomeNodeChoice,
                      public HomeNavigation,
                      public HomeFeedback {
 public:
  // One entry per recorded request, in order, with its argument after a space: connecting to "n1"
  // adds "connect n1". Fetches, the picker and the premium sheet leave no entry.
  std::vector<std::string> calls;
  std::vector<CustomToast> toasts;
  std::vector<std::string> desktop;
  // Callbacks wait here and are not run, so a test plays the next frame by calling them itself.
  std::vector<async::Callback> frames;

  // What the fetches, the picker, the question and the export answer.
  std::optional<business::NotifyPop> pop;
  std::optional<business::AppUpgradeInfo> upgrade;
  // None stands for a picker that ended without a choice.
  std::optional<business::NodeSummary> picked;
  bool holdPicker = false;  // the picker answers through `picker`
  async::Promise<std::optional<business::NodeSummary>> picker;
  // The generation the picker's answer was listed for; none: the one at its opening.
  std::optional<std::uint64_t> pickedFor;
  async::Promise<void> premiumSheet;  // the premium sheet closes when it completes
  bool confirm = true;
  std::optional<std::string> diagName;
  // The page can change this too, through setRecoveryBlocked, so a test can both set it and read
  // back what the page left.
  bool blocked = false;
  bool bootstrapFails = false;
  std::exception_ptr bootstrapError;  // what a failing bootstrap fails with; none: "down"
  // Reported as the credential generation and stamped on picked nodes. If a held picker opens at 1
  // and the test then sets 2, the answer still carries 1 while credentialGeneration gives 2; with
  // `pickedFor` at 5 it carries 5.
  std::uint64_t generation = 1;
  // Runs before "disconnect" is recorded, so a test can change or inspect the state as it was when
  // the request arrived.
  std::function<void()> onDisconnect;
  // The last phase handed to the signal gate; it stays at `failed` until the first sync.
  ShellConnectionPhase gatePhase = ShellConnectionPhase::failed;
  bool gateDisposed = false;

  async::Task<void> connect(std::string nodeKey) override { return record("connect " + nodeKey); }
  async::Task<void> disconnect() override {
    if (onDisconnect) onDisconnect();
    return record("disconnect");
  }
  async::Task<void> reconnect(std::string nodeKey) override {
    return record("reconnect " + nodeKey);
  }
  void syncSignalGate(ShellConnectionPhase phase) override { gatePhase = phase; }
  void disposeSignalGate() override { gateDisposed = true; }

  bool sessionExpired() override { return false; }
  bool handlingExpiredSession() override { return false; }
  bool recoveryBlocked() override { return blocked; }
  void setRecoveryBlocked(bool b) override { blocked = b; }
  async::Task<void> bootstrapShell() override {
    // Recorded before the outcome is chosen, so failed attempts count as well.
    calls.push_back("bootstrap");
    if (bootstrapFails) {
      // The failure travels in the returned task; the call itself doesn't throw.
      return async::Task<void>::fromError(
          bootstrapError ? bootstrapError : std::make_exception_ptr(std::runtime_error("down")));
    }
    return async::Task<void>::completed();
  }
  async::Task<void> refreshUser() override { return record("refresh"); }
  std::uint64_t credentialGeneration() override { return generation; }
  bool identityChanging() override { return false; }

  // Both arguments are ignored. The generation is passed on by value here, which fixes it at the
  // opening even if the test changes it before the answer.
  async::Task<std::optional<PickedNode>> pickNode(bool,
                                                  std::optional<business::NodeSummary>) override {
    auto answer = holdPicker ? picker.task()
                             : async::Task<std::optional<business::NodeSummary>>::fromValue(picked);
    return stamped(std::move(answer), generation);
  }
  // The parameters are taken by value because they must survive the wait. The object itself must
  // outlive the task too, as `pickedFor` is read after the wait.
  async::Task<std::optional<PickedNode>> stamped(
      async::Task<std::optional<business::NodeSummary>> answer, std::uint64_t atOpening) {
    std::optional<business::NodeSummary> node = co_await answer;
    // No choice gives no stamp either: the result is empty as a whole.
    if (!node) co_return std::nullopt;
    co_return PickedNode{*node, pickedFor.value_or(atOpening)};
  }
  void selectNode(business::NodeSummary n) override { calls.push_back("select " + n.key); }
  void prewarmNodes() override { calls.push_back("prewarm"); }

  async::Task<void> signIn() override { return record("signIn"); }
  async::Task<void> openPremiumSheet() override { return premiumSheet.task(); }
  void nudgePayPoll() override { calls.push_back("nudge"); }
  async::Task<std::optional<business::NotifyPop>> fetchPop() override {
    return async::Task<std::optional<business::NotifyPop>>::fromValue(pop);
  }
  void showNotice(business::NotifyPop p) override { calls.push_back("notice " + p.title); }
  async::Task<std::optional<business::AppUpgradeInfo>> fetchUpgrade() override {
    return async::Task<std::optional<business::AppUpgradeInfo>>::fromValue(upgrade);
  }
  async::Task<void> showUpgrade(business::AppUpgradeInfo u) override {
    return record("upgrade " + u.latestVersion);
  }
  async::Task<bool> confirmDiagnostics() override {
    // The question is recorded whatever the answer, so a refusal shows as "confirm?" with no
    // "share" after it.
    calls.push_back("confirm?");
    return async::Task<bool>::fromValue(confirm);
  }
  async::Task<std::optional<std::string>> shareDiagnostics() override {
    calls.push_back("share");
    return async::Task<std::optional<std::string>>::fromValue(diagName);
  }

  void toast(CustomToast t) override { toasts.push_back(std::move(t)); }
  void notifyDesktop(std::string body) override { desktop.push_back(std::move(body)); }
  // The key stands in for its text, so tests compare keys and need no translations.
  std::string text(const std::string& key) override { return key; }
  std::string diagSavedText(const std::string& file) override { return "saved " + file; }
  // "silent" has no text; "connect_failed" offers the report.
  std::string connectionErrorText(const std::string& code) override {
    // The code "timeout" gives "T:timeout", which shows that the text came from this lookup.
    return code == "silent" ? "" : "T:" + code;
  }
  bool offerDiagnostics(const std::string& code) override { return code == "connect_failed"; }
  void afterNextFrame(async::Callback fn) override { frames.push_back(std::move(fn)); }

  // Compares whole entries: after "connect n1", asking for "connect" gives false.
  bool called(const std::string& what) const {
    for (const std::string& c : calls) {
      if (c == what) return true;
    }
    return false;
  }

 protected:
  // Not a coroutine, so the entry is in `calls` as soon as the call returns, even if nobody awaits
  // the task.
  async::Task<void> record(std::string what) {
    calls.push_back(std::move(what));
    return async::Task<void>::completed();
  }
};

// The device headers dialog's roles, answered by the functions a test sets; unset ones answer
// nothing (an empty text, no report).
struct StubDeviceHeaders final : DeviceHeaderRoles {
  // Calling an empty std::function throws, so each method below tests its function before using
  // it.
  std::function<async::Task<DeviceHeaderInput>()> readInput;
  std::function<async::Task<void>(std::string text)> copy;
  std::function<async::Task<std::optional<std::string>>()> share;
  std::function<void(CustomToast)> toasts;
  std::function<std::string(const std::string& key)> texts;
  std::function<std::string(const std::string& file)> savedText;

  async::Task<DeviceHeaderInput> readDeviceHeaders() override {
    // An unset reader gives a default-built input, so the dialog still opens.
    return readInput ? readInput() : async::Task<DeviceHeaderInput>::fromValue({});
  }
  async::Task<void> copyToClipboard(std::string text) override {
    return copy ? copy(std::move(text)) : async::Task<void>::completed();
  }
  async::Task<std::optional<std::string>> shareDiagnostics() override {
    return share ? share() : async::Task<std::optional<std::string>>::fromValue(std::nullopt);
  }
  void toast(CustomToast t) override {
    // Without a function the toast is dropped.
    if (toasts) toasts(std::move(t));
  }
  // Without `texts` the key itself comes back, and likewise the bare file name without
  // `savedText`.
  std::string text(const std::string& key) override { return texts ? texts(key) : key; }
  std::string diagSavedText(const std::string& file) override {
    return savedText ? savedText(file) : file;
  }
};

}  // namespace korvix::screens
