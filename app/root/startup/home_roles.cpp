/*
 * Answers what the home page and the node picker ask by forwarding each call to the container's
 * controllers and repositories, to the parts of the home binding, or to the window's callbacks.
 * Both classes hold references rather than copies, so state is read afresh on each call, and the
 * container and the binding have to outlive them. Tasks mostly go back to the caller as they come,
 * so waiting for them and handling their failures is the caller's part.
 */
#include "app/root/startup/home_roles.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>
#include <utility>

#include "app/async/combinators.h"
#include "app/root/home/home_wiring.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/home_binding.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/recovery/network_conflict.h"

namespace korvix::app {

async::Task<void> HomePageRoles::connect(std::string nodeKey) {
  return p_.connectionController().connect(std::move(nodeKey));
}

async::Task<void> HomePageRoles::disconnect() { return p_.connectionController().disconnect(); }

async::Task<void> HomePageRoles::reconnect(std::string nodeKey) {
  return p_.connectionController().reconnect(std::move(nodeKey));
}

// The gate is a shared pointer that may be empty; without one, both this call and the dispose
// below do nothing.
void HomePageRoles::syncSignalGate(shell::ShellConnectionPhase phase) {
  if (h_.gate) h_.gate->sync(phase);
}

void HomePageRoles::disposeSignalGate() {
  if (h_.gate) h_.gate->dispose();
}

bool HomePageRoles::sessionExpired() { return p_.authSessionCoordinator().sessionExpired(); }

bool HomePageRoles::handlingExpiredSession() {
  return p_.authSessionCoordinator().handlingUnauthorized();
}

bool HomePageRoles::recoveryBlocked() { return p_.authSessionCoordinator().recoveryBlocked(); }

// The write goes straight to the auth flags' cell, while the matching read above goes through the
// session coordinator.
void HomePageRoles::setRecoveryBlocked(bool blocked) {
  p_.authFlags().authRecoveryBlocked.set(blocked);
}

async::Task<void> HomePageRoles::bootstrapShell() {
  return p_.sessionController().bootstrapShell();
}

async::Task<void> HomePageRoles::refreshUser() { return p_.sessionController().refreshUser(); }

// The unsigned cast matches the one NodePickerHost applies to the generation of a picked node, so
// the page can compare the two: a list opened at generation 7 carries 7, and a later 8 here tells
// that the credentials have changed since.
std::uint64_t HomePageRoles::credentialGeneration() {
  return static_cast<std::uint64_t>(
      business::SessionTransactions::of(p_.tokenStore()).credentialGeneration());
}

bool HomePageRoles::identityChanging() {
  return business::SessionTransactions::of(p_.tokenStore()).identityChangeInProgress();
}

async::Task<std::optional<screens::PickedNode>> HomePageRoles::pickNode(
    bool isVip, std::optional<business::NodeSummary> selected) {
  return h_.picker->pick(isVip, std::move(selected));
}

void HomePageRoles::selectNode(business::NodeSummary node) {
  p_.sessionController().selectNode(std::move(node));
}

// Nobody waits for the prewarm: it is detached with an empty failure handler, so a list that could
// not be loaded ahead goes unreported here.
void HomePageRoles::prewarmNodes() {
  async::detach(h_.nodeList.prewarm(), [](std::exception_ptr) {});
}

async::Task<void> HomePageRoles::signIn() { return h_.screens->signIn(); }

async::Task<void> HomePageRoles::openPremiumSheet() { return h_.screens->openPremiumSheet(); }

void HomePageRoles::nudgePayPoll() { h_.screens->nudgePayPoll(); }

async::Task<std::optional<business::NotifyPop>> HomePageRoles::fetchPop() {
  return p_.notifyRepository().fetchPop();
}

void HomePageRoles::showNotice(business::NotifyPop pop) { h_.pops.show(pop); }

async::Task<std::optional<business::AppUpgradeInfo>> HomePageRoles::fetchUpgrade() {
  return p_.systemRepository().fetchUpgrade();
}

async::Task<void> HomePageRoles::showUpgrade(business::AppUpgradeInfo info) {
  return h_.screens->showUpgrade(std::move(info));
}

// The texts are looked up and copied when the question is asked, so the dialog speaks the language
// of that moment.
async::Task<bool> HomePageRoles::confirmDiagnostics() {
  const l10n::Translations& t = p_.translations();
  return h_.confirm.ask(QString::fromStdString(t.about().shareConnectDiagPromptTitle()),
                        QString::fromStdString(t.about().shareConnectDiagPromptMessage()),
                        QString::fromStdString(t.about().shareConnectDiagConfirm()));
}

// The window's callbacks are called without a check, here and in the other methods that use them,
// so each has to be set: calling an empty std::function throws std::bad_function_call.
async::Task<std::optional<std::string>> HomePageRoles::shareDiagnostics() {
  return window_.shareDiagnostics();
}

void HomePageRoles::toast(screens::CustomToast toast) { h_.toasts.show(std::move(toast)); }

void HomePageRoles::notifyDesktop(std::string body) { window_.notifyDesktop(std::move(body)); }

std::string HomePageRoles::text(const std::string& key) {
  return root::catalogueText(p_.translations(), key);
}

std::string HomePageRoles::diagSavedText(const std::string& file) {
  return root::diagSavedToast(p_.translations(), file);
}

std::string HomePageRoles::connectionErrorText(const std::string& code) {
  return shell::userFacingConnectionError(p_.translations(), code);
}

bool HomePageRoles::offerDiagnostics(const std::string& code) {
  return diag::shouldPromptConnectDiagShare(code);
}

void HomePageRoles::afterNextFrame(async::Callback fn) { window_.afterNextFrame(std::move(fn)); }

async::Task<void> HomePageRoles::setTheme(theme::AppThemeMode mode) {
  return p_.themeMode().setMode(mode);
}

async::Task<void> HomePageRoles::changeLocale(l10n::AppLocale locale) {
  return p_.localeController().changeLocale(locale);
}

void HomePageRoles::dismissNotice() { h_.pops.dismiss(); }

void HomePageRoles::openNoticeDetail(screens::HomeNotice notice) {
  h_.screens->openNoticeDetail(notice);
}

// The app version, device values and language are taken at once, when the dialog asks; only the
// network type comes as a task, which is handed over together with the filled part. The Chinese
// flag is true for zhCn alone, so en gives false.
async::Task<screens::DeviceHeaderInput> HomePageRoles::readDeviceHeaders() {
  screens::DeviceHeaderInput in;
  in.appVersion = p_.shellApiEnvironment().appVersion;
  in.deviceName = p_.shellApiEnvironment().deviceName;
  in.deviceId = p_.deviceImei();
  in.chinese = p_.localeController().locale() == l10n::AppLocale::zhCn;
  return screens::withNetworkType(std::move(in), window_.networkType());
}

// The text is set before the method returns, so the task is already complete. QGuiApplication's
// clipboard needs the application object and belongs to the GUI thread.
async::Task<void> HomePageRoles::copyToClipboard(std::string text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return async::Task<void>::completed();
}

// Reads the same token store's transactions as the page's role does, so picker and page see one
// generation; here it stays signed, as the picker's interface wants it.
std::int64_t NodePickerSessionRoles::credentialGeneration() {
  return business::SessionTransactions::of(p_.tokenStore()).credentialGeneration();
}

bool NodePickerSessionRoles::identityChanging() {
  return business::SessionTransactions::of(p_.tokenStore()).identityChangeInProgress();
}

l10n::AppLocale NodePickerSessionRoles::locale() { return p_.localeController().locale(); }

// None means that the session is not known yet, which differs from false for a known user without
// VIP: before the bootstrap even the default state's flag is held back.
std::optional<bool> NodePickerSessionRoles::vipNow() {
  const business::ShellSessionState& s = p_.sessionController().current();
  if (!s.bootstrapped) return std::nullopt;
  return s.isVip();
}

bool NodePickerSessionRoles::isNetworkListError(const std::string& code) {
  return shell::isWindowsNetworkListError(code);
}

// The code is taken by value because this is a coroutine: it is read again after the wait, when a
// caller's string could be gone. The object itself must live that long too, since the translations
// are reached through it after the probe. An empty string means that no label fits the code and
// the snapshot.
async::Task<std::string> NodePickerSessionRoles::networkFailureLabel(std::string code) {
  async::Task<business::NetworkConflictSnapshot> probing =
      shell::probeWindowsNetworkConflict(p_.engine());
  business::NetworkConflictSnapshot snapshot = co_await probing;
  co_return shell::windowsNetworkFailureLabel(p_.translations(), code, snapshot).value_or("");
}

}  // namespace korvix::app
