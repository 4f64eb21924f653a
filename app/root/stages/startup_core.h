// The app's staged start-up without the toolkit: the stages run strictly one after the other,
// the splash stays 400 ms more, and then the root gets the four values only start-up can make.
// Any failing stage ends start-up on the failure screen in the system's language.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/device/device_identity.h"
#include "app/business/models/account_models.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "app/shell/l10n/app_locale.h"
#include "app/business/shell_session/shell_session_state.h"

namespace korvix::startup {

enum class WindowsStartupStage {
  desktopShell,
  preferences,
  legacyMigration,
  deviceId,
  apiEnvironment,
  guestBootstrap
};
// "WindowsStartupStage." followed by the member's name.
std::string toString(WindowsStartupStage stage);

// The first session state the root starts with: the session controller starts from it.
using FirstSessionState = business::ShellSessionState;

// The preference store opened by stage `preferences` and the one write funnel over it.
struct OpenedPreferences {
  std::shared_ptr<business::PreferenceStore> store;
  std::shared_ptr<business::MaintenanceWrites> writes;
};

// The four start overrides, in the order the container takes them.
struct StartOverrides {
  OpenedPreferences preferences;
  std::string deviceId;
  business::ShellApiEnvironment apiEnvironment;
  FirstSessionState firstSession;
};

// The stage runner: runs a stage's body and gives back its result or lets its failure through.
// The app side keeps no start-up log of its own (the host program writes one).
class WindowsStartupLog {
 public:
  using Listener = std::function<void(WindowsStartupStage)>;
  static WindowsStartupLog forCurrentUser() { return WindowsStartupLog(); }
  // Tests watch which stages start, in which order.
  void setListener(Listener listener) { listener_ = std::move(listener); }

  template <class T>
  async::Task<T> stage(WindowsStartupStage tag, const std::function<async::Task<T>()>& body) const {
    if (listener_) listener_(tag);
    return body();
  }

 private:
  Listener listener_;
};

// What the stages do and what the screens show; the toolkit layer and tests fill these in.
struct StartupDeps {
  explicit StartupDeps(async::Executor& loop) : executor(loop) {}
  async::Executor& executor;
  std::function<void()> showSplash;
  // The window set-up; any failure ends start-up.
  std::function<async::Task<void>()> initDesktopShell;
  // Opens the store; a store that cannot be read fails (a damaged file is moved aside by the
  // store and gives an empty store).
  std::function<OpenedPreferences()> openPreferences;
  std::function<async::Task<bool>(OpenedPreferences)> runLegacyMigration;
  std::function<std::optional<std::string>(OpenedPreferences)> resolveDeviceId;
  std::function<business::ShellApiEnvironment()> resolveApiEnvironment;
  std::function<bool(const business::PreferenceStore&)> readLoggedIn;
  std::function<std::optional<business::NodeSummary>(const business::PreferenceStore&)>
      readLastNode;
  // The signed-in user kept from the last run; empty or none: the home page waits for the
  // background refresh to know the user.
  std::function<std::optional<business::UserSession>(const business::PreferenceStore&)>
      readSignedInUser;
  // Never fails.
  std::function<async::Task<FirstSessionState>(business::ShellApiEnvironment, std::string,
                                               OpenedPreferences)>
      bootstrapGuest;
  std::function<void(StartOverrides)> showRoot;
  std::function<void(bool chinese)> showFailure;
  // Turns the window's close prevention off; its failure is ignored.
  std::function<void()> allowClose;
  std::function<std::vector<l10n::SystemLocale>()> systemLocales;
};

inline constexpr char kStartupFailureEn[] =
    "Korvix could not start. Please close and reopen the app.";
inline constexpr char kStartupFailureZh[] = "Korvix 启动失败，请关闭应用后重试。";
inline constexpr auto kRootDelay = std::chrono::milliseconds(400);

// The language code of the system's first preferred locale with the deprecated codes mapped
// ("in" is "id", "iw" is "he", "ji" is "yi", ...); Chinese when that code is "zh".
bool failureTextInChinese(const std::vector<l10n::SystemLocale>& preferred);
std::string canonicalLanguageCode(std::string code);

class StartupController {
 public:
  explicit StartupController(StartupDeps deps,
                             WindowsStartupLog log = WindowsStartupLog::forCurrentUser())
      : deps_(std::move(deps)), log_(std::move(log)) {}

  // Never fails: a failure of any step ends on the failure screen.
  async::Task<void> main();
  // The steps one after the other; the first failure propagates.
  async::Task<void> runApplication();
  async::Task<FirstSessionState> firstSession(business::ShellApiEnvironment environment,
                                              std::string deviceId, OpenedPreferences prefs);

 private:
  StartupDeps deps_;
  WindowsStartupLog log_;
};

}  // namespace korvix::startup
