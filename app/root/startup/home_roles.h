// The home page's roles over the app's container and the home binding's parts: the connection
// controller and the page's signal gate, the session controller and the session expiry, the node
// picker and list, the screens and dialogs the page opens, the toasts and texts, the theme,
// language and notice banner of its view model, and its device headers dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/screens/home/device_headers.h"
#include "app/screens/home/home_page_controller.h"
#include "app/screens/home/home_vm.h"
#include "app/screens/node/node_picker_controller.h"

namespace korvix::providers {
class AppProviders;
}

namespace korvix::app {

struct HomeBinding;

class HomePageRoles final : public screens::HomeConnectionControl,
                            public screens::HomeSessionControl,
                            public screens::HomeNodeChoice,
                            public screens::HomeNavigation,
                            public screens::HomeFeedback,
                            public screens::HomeAppearance,
                            public screens::HomeNoticeActions,
                            public screens::DeviceHeaderRoles {
 public:
  // What the window and the app add: its next frame, the diagnostics export into the user's
  // folders, the desktop notification and the network type.
  struct Window {
    std::function<void(async::Callback)> afterNextFrame;
    std::function<async::Task<std::optional<std::string>>()> shareDiagnostics;
    std::function<void(std::string body)> notifyDesktop;
    std::function<async::Task<std::string>()> networkType;
  };

  HomePageRoles(providers::AppProviders& p, HomeBinding& h, Window window)
      : p_(p), h_(h), window_(std::move(window)) {}

  async::Task<void> connect(std::string nodeKey) override;
  async::Task<void> disconnect() override;
  async::Task<void> reconnect(std::string nodeKey) override;
  void syncSignalGate(shell::ShellConnectionPhase phase) override;
  void disposeSignalGate() override;

  bool sessionExpired() override;
  bool handlingExpiredSession() override;
  bool recoveryBlocked() override;
  void setRecoveryBlocked(bool blocked) override;
  async::Task<void> bootstrapShell() override;
  async::Task<void> refreshUser() override;
  std::uint64_t credentialGeneration() override;
  bool identityChanging() override;

  async::Task<std::optional<screens::PickedNode>> pickNode(
      bool isVip, std::optional<business::NodeSummary> selected) override;
  void selectNode(business::NodeSummary node) override;
  void prewarmNodes() override;

  async::Task<void> signIn() override;
  async::Task<void> openPremiumSheet() override;
  void nudgePayPoll() override;
  async::Task<std::optional<business::NotifyPop>> fetchPop() override;
  void showNotice(business::NotifyPop pop) override;
  async::Task<std::optional<business::AppUpgradeInfo>> fetchUpgrade() override;
  async::Task<void> showUpgrade(business::AppUpgradeInfo info) override;
  async::Task<bool> confirmDiagnostics() override;
  async::Task<std::optional<std::string>> shareDiagnostics() override;

  void toast(screens::CustomToast toast) override;
  void notifyDesktop(std::string body) override;
  std::string text(const std::string& key) override;
  std::string diagSavedText(const std::string& file) override;
  std::string connectionErrorText(const std::string& code) override;
  bool offerDiagnostics(const std::string& code) override;
  void afterNextFrame(async::Callback fn) override;

  async::Task<void> setTheme(theme::AppThemeMode mode) override;
  async::Task<void> changeLocale(l10n::AppLocale locale) override;
  void dismissNotice() override;
  void openNoticeDetail(screens::HomeNotice notice) override;

  async::Task<screens::DeviceHeaderInput> readDeviceHeaders() override;
  async::Task<void> copyToClipboard(std::string text) override;

 private:
  providers::AppProviders& p_;
  HomeBinding& h_;
  Window window_;
};

// The node picker's view of the container's session: the identity, the language, the VIP flag,
// and the network conflict inspection behind a list error.
class NodePickerSessionRoles final : public screens::NodePickerSession {
 public:
  explicit NodePickerSessionRoles(providers::AppProviders& p) : p_(p) {}

  std::int64_t credentialGeneration() override;
  bool identityChanging() override;
  l10n::AppLocale locale() override;
  std::optional<bool> vipNow() override;
  bool isNetworkListError(const std::string& code) override;
  async::Task<std::string> networkFailureLabel(std::string code) override;

 private:
  providers::AppProviders& p_;
};

}  // namespace korvix::app
