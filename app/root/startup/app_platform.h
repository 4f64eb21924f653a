// What the app's start takes from the machine and the host, and the adapters of the container
// that the desktop shell host uses.
#pragma once

#include <QImage>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/physical_http/physical_image_cache.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/root/desktop/desktop_shell_host.h"
#include "app/root/providers/app_providers.h"
#include "app/business/routing/proxy_mode_store.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::app {

// The system's preferred locales, most preferred first.
std::vector<l10n::SystemLocale> systemPreferredLocales();

// The stand-in service's authority, trusted by the bypass client outside release builds only.
void trustDevAuthority();

// The engine of a host that serves no engine channel: every command fails as a missing plug-in
// would, so connecting fails visibly instead of the root never appearing.
std::shared_ptr<business::KorvixEnginePlatform> absentEngine();

// The nation icons of the node chip and the picker's rows, from the image cache that downloads
// over the physical network. Called on the image loader's threads.
screens::NationImageSource nationImages(std::shared_ptr<business::PhysicalImageCache> cache,
                                        std::shared_ptr<async::RemotePoster> loop,
                                        QThread* loopThread);

// The tray's view of the container: the language, the theme and the node picker's proxy mode
// store (a write that could not be saved is not kept), and the session and connection that a mode
// chosen in the tray reconnects.
class DesktopShellRoles final : public desktop::TraySettings, public desktop::TrayConnection {
 public:
  explicit DesktopShellRoles(providers::AppProviders& p) : p_(p) {}

  const l10n::Translations& texts() override { return p_.translations(); }
  l10n::AppLocale locale() override { return p_.localeController().locale(); }
  theme::AppThemeMode theme() override { return p_.themeMode().mode(); }
  void changeLocale(l10n::AppLocale l) override {
    async::detach(p_.localeController().changeLocale(l), [](std::exception_ptr) {});
  }
  void setTheme(theme::AppThemeMode m) override {
    async::detach(p_.themeMode().setMode(m), [](std::exception_ptr) {});
  }
  engine_wire::RoutingMode storedRoutingMode() override {
    return business::ProxyModeStore(p_.sharedPreferences(), p_.writes()).read();
  }
  bool storeRoutingMode(engine_wire::RoutingMode mode) override {
    async::Task<void> written =
        business::ProxyModeStore(p_.sharedPreferences(), p_.writes()).write(mode);
    return written.done() && !written.failed();
  }

  uint64_t credentialGeneration() override {
    return static_cast<uint64_t>(
        business::SessionTransactions::of(p_.tokenStore()).credentialGeneration());
  }
  bool identityChanging() override {
    return business::SessionTransactions::of(p_.tokenStore()).identityChangeInProgress();
  }
  std::string reconnectNodeKey() override {
    const shell::ShellConnectionState& r = p_.connectionController().record();
    if (r.effectivePhase() != shell::ShellConnectionPhase::connected) return std::string();
    return r.activeNodeKey.value_or("");
  }
  std::optional<engine_wire::RoutingMode> runningRoutingMode() override {
    return p_.connectionController().connectedRoutingMode();
  }
  async::Task<void> reconnect(std::string nodeKey) override {
    return p_.connectionController().reconnect(std::move(nodeKey));
  }

 private:
  providers::AppProviders& p_;
};

}  // namespace korvix::app
