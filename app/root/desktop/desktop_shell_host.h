// The app's frame on the desktop: closing hides to the tray (and quits where there is no tray),
// the window-visibility flag, the tray icon's menu and its actions. The window and the tray are
// reached through small interfaces (a Qt adapter in the app's Qt layer, fakes in tests).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/serial_queue.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/root/desktop/quit_and_alerts.h"
#include "app/root/desktop/tray_menu.h"

namespace korvix::desktop {

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void setSkipTaskbar(bool skip) = 0;
  // Without a tray to come back from, a close minimises instead of hiding.
  virtual void minimize() = 0;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // False when the system has no tray or the icon is not on it; asked at every close.
  virtual bool available() const = 0;
  virtual void setTooltip(const std::string& text) = 0;
  virtual void setMenu(const TrayMenu& menu) = 0;
  virtual void popUpMenu() = 0;
  virtual void destroy() = 0;
};

enum class WindowEvent { close, focus, blur, minimize, restore };

// What the tray menu shows and changes: the language, the theme and the stored proxy mode.
class TraySettings {
 public:
  virtual ~TraySettings() = default;
  virtual const l10n::Translations& texts() = 0;
  virtual l10n::AppLocale locale() = 0;
  virtual theme::AppThemeMode theme() = 0;
  virtual void changeLocale(l10n::AppLocale locale) = 0;
  virtual void setTheme(theme::AppThemeMode mode) = 0;
  virtual engine_wire::RoutingMode storedRoutingMode() = 0;
  // False when the write failed.
  virtual bool storeRoutingMode(engine_wire::RoutingMode mode) = 0;
};

// The session and the running connection, as a proxy mode chosen in the tray applies to them.
class TrayConnection {
 public:
  virtual ~TrayConnection() = default;
  // The session's credential generation and whether an identity change is in progress.
  virtual uint64_t credentialGeneration() = 0;
  virtual bool identityChanging() = 0;
  // Connected (or switching) and the node key to reconnect on; "" when not connected.
  virtual std::string reconnectNodeKey() = 0;
  // The mode the running connection was started with; nullopt when not connected.
  virtual std::optional<engine_wire::RoutingMode> runningRoutingMode() = 0;
  virtual async::Task<void> reconnect(std::string nodeKey) = 0;
};

// What the tray's entries and the window's focus start elsewhere in the app.
class ShellActions {
 public:
  virtual ~ShellActions() = default;
  // Opens the network recovery dialog; completes when it closes.
  virtual async::Task<void> openRecoveryDialog() = 0;
  virtual void quit() = 0;
  // On focus while a payment poll runs.
  virtual void nudgePaymentPoll() = 0;
};

struct DesktopShellDeps {
  async::Executor& executor;
  DesktopWindow& window;
  TrayIcon& tray;
  TraySettings& settings;
  TrayConnection& connection;
  ShellActions& actions;
};

class DesktopShellHost : public std::enable_shared_from_this<DesktopShellHost> {
 public:
  static std::shared_ptr<DesktopShellHost> create(DesktopShellDeps deps);

  // After the first frame: tooltip and menu.
  void start();
  void dispose() { mounted_ = false; }

  void onWindowEvent(WindowEvent e);
  void showWindow();
  void hideWindow();

  // Coalesced: only the latest queued request writes the tray; completes when this request ran
  // or was overtaken.
  async::Task<void> syncTrayMenu();
  async::Task<void> openTrayMenu();
  void onTrayLeftClick() { showWindow(); }
  void onTrayMenuItemClick(int32_t id);
  async::Task<void> setProxyModeFromTray(engine_wire::RoutingMode mode);
  async::Task<void> recoverNetworkFromTray();

  async::StateCell<bool>& windowVisible() { return visible_; }
  bool recoveryBusy() const { return recoveryBusy_; }

 private:
  explicit DesktopShellHost(DesktopShellDeps deps) : deps_(std::move(deps)) {}
  void setWindowVisible(bool v) { visible_.set(v); }
  static async::Task<void> syncRequest(std::shared_ptr<DesktopShellHost> self, uint64_t n);
  static async::Task<void> awaitLatest(std::shared_ptr<DesktopShellHost> self,
                                       async::Task<void> mine);
  static async::Task<void> setProxyModeImpl(std::shared_ptr<DesktopShellHost> self,
                                            engine_wire::RoutingMode mode);
  static async::Task<void> recoverImpl(std::shared_ptr<DesktopShellHost> self);
  static async::Task<void> openMenuImpl(std::shared_ptr<DesktopShellHost> self);

  DesktopShellDeps deps_;
  bool mounted_ = true;
  bool recoveryBusy_ = false;
  uint64_t menuRequests_ = 0;
  async::SerialQueue menuQueue_;
  TrayMenu lastMenu_;
  async::StateCell<bool> visible_{true};
};

}  // namespace korvix::desktop
