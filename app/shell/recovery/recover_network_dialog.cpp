/*
 * Runs the network reset, the proxy inspection and the proxy clearing as coroutines that write
 * their results into one state cell. Opening starts an inspection; its reading supplies the text
 * the user confirms and the token that clearing sends, and a clearing that was attempted ends with
 * a fresh inspection. Each coroutine holds a shared pointer to the dialog, so it outlives its
 * callers, and looks at open_ after a wait before it touches the state, so a result that arrives
 * after closing is dropped.
 */
#include "app/shell/recovery/recover_network_dialog.h"

#include "app/async/combinators.h"
#include "app/shell/gen/translations.h"

namespace korvix::shell {

std::string proxyDescription(const l10n::Translations& texts,
                             const business::UserProxySettings& proxy) {
  std::string out;
  // The separator goes in front of a line only when something precedes it, so none is left over at
  // either end.
  auto add = [&out](const std::string& line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  if (proxy.enabled) add(texts.drawer().windowsProxyEnabled());
  if (!proxy.server.empty()) add(texts.drawer().windowsProxyServer() + ": " + proxy.server);
  if (!proxy.pacUrl.empty()) add(texts.drawer().windowsProxyPac() + ": " + proxy.pacUrl);
  return out;
}

std::string registryBackupLocation(const std::string& pathBelowUserRoot) {
  return "HKCU\\" + pathBelowUserRoot;
}

std::string platformBackupLocation(const std::string& answer) {
#ifdef _WIN32
  return registryBackupLocation(answer);
#else
  return answer;
#endif
}

std::shared_ptr<RecoverNetworkDialog> RecoverNetworkDialog::create(RecoverNetworkDialogDeps deps) {
  return std::shared_ptr<RecoverNetworkDialog>(new RecoverNetworkDialog(std::move(deps)));
}

void RecoverNetworkDialog::open() {
  // Must be set before the inspection starts, because inspect drops its result when it finds the
  // dialog closed.
  open_ = true;
  async::detach(inspect(shared_from_this()), nullptr);
}

bool RecoverNetworkDialog::dismissible() const {
  return value().step != RecoverStep::running && !value().clearing;
}

async::Task<void> RecoverNetworkDialog::inspect(Self self) {
  self->update([](RecoverNetworkDialogState& s) {
    s.inspecting = true;
    s.inspectFailed = false;
  });
  auto reading = self->deps_.engine.inspectUserProxy();
  async::Outcome<std::optional<business::UserProxySettings>> read =
      co_await async::outcomeOf(std::move(reading));
  // Taken before the outcome is moved from. Afterwards a failure and an answer without settings
  // both read as nullopt, and proxy alone could not tell them apart.
  const bool failed = !read;
  const std::optional<business::UserProxySettings> proxy = std::move(read).valueOr(std::nullopt);
  if (!self->open_) co_return;
  self->update([&](RecoverNetworkDialogState& s) {
    s.inspecting = false;
    // A failed reading leaves the proxy of an earlier one in place.
    if (failed) {
      s.inspectFailed = true;
    } else {
      s.proxy = proxy;
    }
  });
}

async::Task<void> RecoverNetworkDialog::run() { return runImpl(shared_from_this()); }

async::Task<void> RecoverNetworkDialog::runImpl(Self self) {
  // Done and failed steps pass, which is what lets a retry start from here.
  if (self->value().step == RecoverStep::running || self->value().clearing) co_return;
  self->update([](RecoverNetworkDialogState& s) { s.step = RecoverStep::running; });
  auto reset = self->deps_.reset();
  async::Outcome<bool> done = co_await async::outcomeOf(std::move(reset));
  // A reset that throws counts the same as one that yields false.
  const bool ok = std::move(done).valueOr(false);
  if (!self->open_) co_return;
  std::optional<std::string> failure;
  // The step stays at running while the text is fetched, so the dialog cannot be dismissed before
  // the outcome is shown.
  if (!ok && self->deps_.failureMessage) {
    auto message = self->deps_.failureMessage();
    // A message that cannot be read leaves none.
    async::Outcome<std::optional<std::string>> text = co_await async::outcomeOf(std::move(message));
    failure = std::move(text).valueOr(std::nullopt);
    if (!self->open_) co_return;
  }
  self->update([&](RecoverNetworkDialogState& s) {
    s.step = ok ? RecoverStep::done : RecoverStep::failed;
    s.failureText = ok ? std::nullopt : failure;
  });
}

async::Task<void> RecoverNetworkDialog::clearProxy() { return clearImpl(shared_from_this()); }

async::Task<void> RecoverNetworkDialog::clearImpl(Self self) {
  // A reference to the live state, so it is read only before the first wait; shown is a copy that
  // stays valid across the waits.
  const auto& s0 = self->value();
  if (!s0.proxy || !s0.proxy->hasProxy() || s0.clearing || s0.step == RecoverStep::running) {
    co_return;
  }
  // The token names the reading the user saw; the engine refuses when the settings changed.
  const business::UserProxySettings shown = *s0.proxy;
  const l10n::Translations& t = self->deps_.texts();
  const std::string body = proxyDescription(t, shown) + "\n\n" + t.drawer().windowsProxyConfirm();
  auto asked = self->deps_.confirmClear(body);
  async::Outcome<bool> answer = co_await async::outcomeOf(std::move(asked));
  // A confirmation that fails counts as no.
  const bool yes = std::move(answer).valueOr(false);
  if (!yes || !self->open_) co_return;
  self->update([](RecoverNetworkDialogState& s) {
    s.clearing = true;
    s.clearFailed = false;
  });
  auto cleared = self->deps_.engine.clearUserProxy(shown.token);
  async::Outcome<std::string> done = co_await async::outcomeOf(std::move(cleared));
  // Stays empty when the engine refuses or fails, which selects clearFailed below.
  std::optional<std::string> path;
  if (done) path = std::move(done).value();
  if (!self->open_) co_return;
  self->update([&](RecoverNetworkDialogState& s) {
    s.clearing = false;
    if (path) {
      s.backupPath = self->deps_.backupLocation(*path);
    } else {
      s.clearFailed = true;
    }
  });
  // Show what is left.
  auto again = inspect(self);
  co_await again;
}

}  // namespace korvix::shell
