/*
 * Turns window events and tray clicks into calls on the window, tray, settings, connection and
 * actions in deps_. Menu updates pass through a serial queue where a request counter lets only the
 * newest one write, and clicks are looked up in lastMenu_, the menu built last. The public async
 * methods hand shared_from_this() to static coroutines, which keeps the host alive while they
 * wait; mounted_, cleared by dispose(), stops a resumed one from touching the tray.
 */
#include "app/root/desktop/desktop_shell_host.h"

#include "app/async/combinators.h"

namespace korvix::desktop {

std::shared_ptr<DesktopShellHost> DesktopShellHost::create(DesktopShellDeps deps) {
  // The constructor is private, which rules out make_shared; shared ownership must exist before
  // shared_from_this() is used.
  return std::shared_ptr<DesktopShellHost>(new DesktopShellHost(std::move(deps)));
}

void DesktopShellHost::start() {
  async::detach(syncTrayMenu(), [](std::exception_ptr) {});
}

void DesktopShellHost::onWindowEvent(WindowEvent e) {
  switch (e) {
    case WindowEvent::close:
      // Without a tray a hidden window could never come back, and the desktop takes a closed
      // window for an ended program: the close quits, through the quit sequence.
      if (deps_.tray.available()) {
        hideWindow();
      } else {
        deps_.actions.quit();
      }
      break;
    case WindowEvent::focus:
      setWindowVisible(true);
      deps_.actions.nudgePaymentPoll();
      break;
    case WindowEvent::blur:
    // Losing focus counts as not visible, even if the window is still on the screen.
    case WindowEvent::minimize:
      setWindowVisible(false);
      break;
    case WindowEvent::restore:
      setWindowVisible(true);
      break;
  }
}

void DesktopShellHost::showWindow() {
  // Undoes the setSkipTaskbar(true) of hideWindow().
  deps_.window.setSkipTaskbar(false);
  deps_.window.show();
  deps_.window.focus();
  setWindowVisible(true);
}

void DesktopShellHost::hideWindow() {
  if (!deps_.tray.available()) {
    // Without a tray icon a hidden window could never come back.
    deps_.window.minimize();
  } else {
    deps_.window.hide();
    deps_.window.setSkipTaskbar(true);
  }
  setWindowVisible(false);
}

async::Task<void> DesktopShellHost::syncTrayMenu() {
  // Numbered at the call, not at its turn in the queue. Of three calls made together, 1 and 2
  // later find menuRequests_ at 3 and leave the tray alone.
  uint64_t n = ++menuRequests_;
  auto self = shared_from_this();
  return awaitLatest(self, menuQueue_.run([self, n] { return syncRequest(self, n); }));
}

async::Task<void> DesktopShellHost::awaitLatest(std::shared_ptr<DesktopShellHost> self,
                                                async::Task<void> mine) {
  co_await mine;
  // An overtaken request ends only once the menu it was overtaken by is on the tray.
  async::Task<void> latest = self->menuQueue_.idle();
  co_await latest;
}

async::Task<void> DesktopShellHost::syncRequest(std::shared_ptr<DesktopShellHost> self,
                                                uint64_t n) {
  // A request's turn comes on a later turn of the loop, so requests made together coalesce.
  co_await async::sleep(async::Executor::Duration::zero());
  if (!self->mounted_ || n != self->menuRequests_) co_return;
  self->deps_.tray.setTooltip(self->deps_.settings.texts().appName());
  // Asked again because setTooltip() is an outside call, during which the host may be disposed or
  // a newer menu requested.
  if (!self->mounted_ || n != self->menuRequests_) co_return;
  TraySettings& settings = self->deps_.settings;
  self->lastMenu_ = buildDesktopTrayMenu(settings.locale(), settings.storedRoutingMode(),
                                         settings.texts(), settings.theme());
  self->deps_.tray.setMenu(self->lastMenu_);
}

async::Task<void> DesktopShellHost::openTrayMenu() { return openMenuImpl(shared_from_this()); }

async::Task<void> DesktopShellHost::openMenuImpl(std::shared_ptr<DesktopShellHost> self) {
  if (!self->mounted_) co_return;
  // Waits for the menu, so the one that pops up shows the current settings.
  co_await self->syncTrayMenu();
  if (self->mounted_) self->deps_.tray.popUpMenu();
}

void DesktopShellHost::onTrayMenuItemClick(int32_t id) {
  const TrayMenuEntry* entry = findTrayEntry(lastMenu_, id);
  if (!entry || entry->disabled || entry->key.empty()) return;
  // Copied, because entry points into lastMenu_, which a menu update can replace before the posted
  // action runs. The weak pointer keeps a pending click from prolonging the host's life.
  std::string key = entry->key;
  std::weak_ptr<DesktopShellHost> weak = weak_from_this();
  deps_.executor.postAfter(std::chrono::milliseconds(1), [weak, key] {
    auto self = weak.lock();
    if (!self || !self->mounted_) return;
    auto ignore = [](std::exception_ptr) {};
    if (key == "show") {
      self->showWindow();
    } else if (key == "proxy-rule" || key == "proxy-global") {
      async::detach(
          self->setProxyModeFromTray(key == "proxy-global" ? engine_wire::RoutingMode::global
                                                           : engine_wire::RoutingMode::rule),
          ignore);
    } else if (key == "locale-zh" || key == "locale-en") {
      self->deps_.settings.changeLocale(key == "locale-zh" ? l10n::AppLocale::zhCn
                                                           : l10n::AppLocale::en);
    } else if (key == "theme-light" || key == "theme-dark") {
      self->deps_.settings.setTheme(key == "theme-dark" ? theme::AppThemeMode::dark
                                                        : theme::AppThemeMode::light);
    } else if (key == "recover-network") {
      async::detach(self->recoverNetworkFromTray(), ignore);
    } else if (key == "quit") {
      self->deps_.actions.quit();
    }
  });
}

async::Task<void> DesktopShellHost::setProxyModeFromTray(engine_wire::RoutingMode mode) {
  return setProxyModeImpl(shared_from_this(), mode);
}

async::Task<void> DesktopShellHost::setProxyModeImpl(std::shared_ptr<DesktopShellHost> self,
                                                     engine_wire::RoutingMode mode) {
  TrayConnection& connection = self->deps_.connection;
  // Taken before the first wait, so that current() can tell whether the credentials changed
  // meanwhile.
  const uint64_t generation = connection.credentialGeneration();
  const engine_wire::RoutingMode stored = self->deps_.settings.storedRoutingMode();
  // The stored and the running mode can differ. With global stored and rule running, a choice of
  // global skips the store but still goes on to the reconnect.
  std::optional<engine_wire::RoutingMode> running = connection.runningRoutingMode();
  // Nothing to do when neither the stored choice nor the running connection differs.
  if (stored == mode && (!running || *running == mode)) co_return;
  if (stored != mode) self->deps_.settings.storeRoutingMode(mode);
  co_await self->syncTrayMenu();
  auto current = [&] {
    return self->mounted_ && connection.credentialGeneration() == generation &&
           !connection.identityChanging();
  };
  if (!current()) co_return;
  std::string node = connection.reconnectNodeKey();
  // Read again, since the connection may have ended or changed mode while the menu was updated.
  running = connection.runningRoutingMode();
  if (node.empty() || !running || *running == mode || !current()) co_return;
  co_await connection.reconnect(node);
  co_await self->syncTrayMenu();
}

async::Task<void> DesktopShellHost::recoverNetworkFromTray() {
  return recoverImpl(shared_from_this());
}

async::Task<void> DesktopShellHost::recoverImpl(std::shared_ptr<DesktopShellHost> self) {
  if (self->recoveryBusy_) co_return;
  // Set with no wait after the check, so two clicks cannot both get through.
  self->recoveryBusy_ = true;
  // Cleared on every way out, also when the dialog fails.
  struct Clear {
    DesktopShellHost* host;
    ~Clear() { host->recoveryBusy_ = false; }
  } clear{self.get()};
  self->showWindow();
  if (!self->mounted_) co_return;
  co_await self->deps_.actions.openRecoveryDialog();
}

}  // namespace korvix::desktop
