// The network recovery dialog's logic: it explains the reset, runs it on confirmation, shows
// the outcome, and meanwhile shows the current user's system proxy settings with a way to clear
// them after a second confirmation. Qt-free; the view model adapts it for QML. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/engine/korvix_engine.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::shell {

// The route name the dialog is shown under; session-expiry handling leaves it open.
inline constexpr const char* kNetworkRecoveryRoute = "korvix.system.network_recovery";

enum class RecoverStep { confirm, running, done, failed };

struct RecoverNetworkDialogState {
  RecoverStep step = RecoverStep::confirm;
  std::optional<std::string> failureText;
  std::optional<business::UserProxySettings> proxy;
  bool inspecting = false;
  bool inspectFailed = false;
  bool clearing = false;
  bool clearFailed = false;
  std::optional<std::string> backupPath;
  friend bool operator==(const RecoverNetworkDialogState&,
                         const RecoverNetworkDialogState&) = default;
};

// Where the cleared values were saved, as the user reads it: the saved key's path below the
// current user's registry root.
std::string registryBackupLocation(const std::string& pathBelowUserRoot);
// The engine's backup answer in this platform's own form: a registry key on Windows; elsewhere
// the engine answers the backup file's path, shown as it is.
std::string platformBackupLocation(const std::string& answer);

// The lines describing the settings, joined by line feeds.
std::string proxyDescription(const l10n::Translations& texts,
                             const business::UserProxySettings& proxy);

struct RecoverNetworkDialogDeps {
  business::KorvixEngine engine;
  std::function<const l10n::Translations&()> texts;
  // The reset itself (the connection controller's network recovery or a wrapper of it).
  std::function<async::Task<bool>()> reset;
  // The text shown when the reset yields false; optional, absent gives the default text.
  std::function<async::Task<std::optional<std::string>>()> failureMessage = {};
  // The second confirmation before clearing: given its body, true only for an explicit yes.
  std::function<async::Task<bool>(std::string body)> confirmClear = {};
  // Turns the engine's backup answer into the location shown; the platform's own form.
  std::function<std::string(const std::string&)> backupLocation = platformBackupLocation;
};

class RecoverNetworkDialog : public std::enable_shared_from_this<RecoverNetworkDialog> {
 public:
  static std::shared_ptr<RecoverNetworkDialog> create(RecoverNetworkDialogDeps deps);

  // Starts the proxy inspection without waiting for it.
  void open();
  // After this nothing touches the state any more.
  void close() { open_ = false; }
  bool isOpen() const { return open_; }
  // The system's back or escape action may close the dialog.
  bool dismissible() const;

  // "Reset network" and "Retry".
  async::Task<void> run();
  // "Clear these proxy settings".
  async::Task<void> clearProxy();

  async::StateCell<RecoverNetworkDialogState>& state() { return state_; }
  const RecoverNetworkDialogState& value() const { return state_.value(); }

 private:
  using Self = std::shared_ptr<RecoverNetworkDialog>;
  explicit RecoverNetworkDialog(RecoverNetworkDialogDeps deps) : deps_(std::move(deps)) {}
  template <class F>
  void update(F fn) {
    state_.update(std::move(fn));
  }
  static async::Task<void> inspect(Self self);
  static async::Task<void> runImpl(Self self);
  static async::Task<void> clearImpl(Self self);

  RecoverNetworkDialogDeps deps_;
  async::StateCell<RecoverNetworkDialogState> state_;
  bool open_ = false;
};

}  // namespace korvix::shell
