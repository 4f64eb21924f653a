/*
 * Tests the tray menu, the shell host, the quit sequence and the user alerts against fakes. The
 * host tests use Rig, which plays the settings, the connection and the actions at once and records
 * what the host asks of them. Time is virtual: posted actions and sleeps run only when a test
 * advances the executor or runs a task to completion, so a test can also check the moment before
 * an action happens.
 */
#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/root/desktop/desktop_shell_host.h"
#include "app/root/desktop/quit_and_alerts.h"
#include "app/root/desktop/tray_menu.h"

namespace korvix::desktop {
namespace {

using namespace std::chrono_literals;
using engine_wire::RoutingMode;

TEST(TrayMenu, EntriesAndIds) {
  auto en = l10n::buildSync(l10n::AppLocale::en);
  TrayMenu m = buildDesktopTrayMenu(l10n::AppLocale::en, RoutingMode::global, *en,
                                    theme::AppThemeMode::dark);
  std::vector<std::pair<std::string, int32_t>> flat;
  // Visits each entry before its submenu, which gives the order of the list below. It is a
  // std::function because the lambda has to call itself.
  std::function<void(const TrayMenu&)> walk = [&](const TrayMenu& menu) {
    for (const auto& e : menu) {
      flat.emplace_back(e.label, e.id);
      walk(e.submenu);
    }
  };
  walk(m);
  // Entries that can be clicked have fixed ids from 1024 to 1032, whatever their position.
  // Separators and headers are numbered from 2048 in the order they appear: the first separator is
  // 2048, "Proxy Mode" 2049 and the last separator 2055.
  const std::vector<std::pair<std::string, int32_t>> want = {
      {"Dashboard", 1024}, {"", 2048},        {"Proxy Mode", 2049}, {"Rule-Based", 1031},
      {"Global", 1032},    {"", 2050},        {"Settings", 2051},   {"Language", 2052},
      {"Chinese", 1027},   {"English", 1028}, {"", 2053},           {"Theme", 2054},
      {"Light", 1029},     {"Dark", 1030},    {"", 2055},           {"Reset network", 1025},
      {"Quit", 1026}};
  EXPECT_EQ(flat, want);
  EXPECT_TRUE(findTrayEntry(m, 1032)->checked);
  EXPECT_FALSE(findTrayEntry(m, 1031)->checked);
  EXPECT_TRUE(findTrayEntry(m, 1030)->checked);
  EXPECT_TRUE(findTrayEntry(m, 1028)->checked);
  // A header only opens its submenu, so it is disabled and a click on its id does nothing.
  EXPECT_TRUE(findTrayEntry(m, 2049)->disabled);
  auto zh = l10n::buildSync(l10n::AppLocale::zhCn);
  TrayMenu mz = buildDesktopTrayMenu(l10n::AppLocale::zhCn, RoutingMode::rule, *zh,
                                     theme::AppThemeMode::light);
  EXPECT_EQ(findTrayEntry(mz, 1025)->label, "恢复网络");
  EXPECT_TRUE(findTrayEntry(mz, 1031)->checked);
  EXPECT_TRUE(findTrayEntry(mz, 1027)->checked);
}

struct FakeWindow : DesktopWindow {
  // One list for all calls, so that tests can check their order as well as their number.
  std::vector<std::string> calls;
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void focus() override { calls.push_back("focus"); }
  void setSkipTaskbar(bool s) override { calls.push_back(s ? "skip" : "noskip"); }
  void minimize() override { calls.push_back("minimize"); }
};
struct FakeTray : TrayIcon {
  // Cleared by a test to act as a desktop without a tray.
  bool has = true;
  int menus = 0;
  std::vector<std::string> tooltips;
  TrayMenu last;
  int popups = 0;
  bool available() const override { return has; }
  void setTooltip(const std::string& t) override { tooltips.push_back(t); }
  void setMenu(const TrayMenu& m) override {
    ++menus;
    last = m;
  }
  void popUpMenu() override { ++popups; }
  void destroy() override {}
};

// Passed to the host three times, once for each interface it implements. The loop, window and tray
// are declared before host and so outlive the rig's own reference to it.
struct Rig : TraySettings, TrayConnection, ShellActions {
  async::VirtualExecutor loop;
  FakeWindow window;
  FakeTray tray;
  std::unique_ptr<l10n::Translations> texts_ = l10n::buildSync(l10n::AppLocale::en);
  l10n::AppLocale locale_ = l10n::AppLocale::en;
  RoutingMode mode = RoutingMode::rule;
  int stores = 0;
  std::string node;  // "" when not connected
  std::optional<RoutingMode> running;
  std::vector<std::string> reconnects;
  std::shared_ptr<async::Promise<void>> dialog;
  int dialogs = 0;
  std::shared_ptr<DesktopShellHost> host;
  Rig() {
    host = DesktopShellHost::create(DesktopShellDeps{loop, window, tray, *this, *this, *this});
  }

  const l10n::Translations& texts() override { return *texts_; }
  l10n::AppLocale locale() override { return locale_; }
  theme::AppThemeMode theme() override { return theme::AppThemeMode::dark; }
  // Changes locale_ alone and leaves texts_ in English, so tests recognise a language change by
  // the checked entry and not by labels.
  void changeLocale(l10n::AppLocale l) override { locale_ = l; }
  void setTheme(theme::AppThemeMode) override {}
  RoutingMode storedRoutingMode() override { return mode; }
  bool storeRoutingMode(RoutingMode m) override {
    ++stores;
    mode = m;
    return true;
  }
  // A constant generation and no identity change, so nothing here makes setProxyModeFromTray()
  // give up after its first wait.
  uint64_t credentialGeneration() override { return 1; }
  bool identityChanging() override { return false; }
  std::string reconnectNodeKey() override { return node; }
  std::optional<RoutingMode> runningRoutingMode() override { return running; }
  async::Task<void> reconnect(std::string key) override {
    reconnects.push_back(key);
    // A new connection starts with the stored mode, so stored and running agree after a reconnect.
    running = mode;
    return async::Task<void>::completed();
  }
  async::Task<void> openRecoveryDialog() override {
    ++dialogs;
    // The promise stays with the rig, which lets a test decide when the dialog closes.
    dialog = std::make_shared<async::Promise<void>>();
    return dialog->task();
  }
  int quits = 0;
  void quit() override { ++quits; }
  void nudgePaymentPoll() override {}
};

TEST(DesktopShellHost, WindowRules) {
  Rig r;
  // With a tray the window is hidden first and then taken off the taskbar; the click on the tray
  // icon below reverses both.
  r.host->onWindowEvent(WindowEvent::close);
  EXPECT_EQ(r.window.calls, (std::vector<std::string>{"hide", "skip"}));
  EXPECT_FALSE(r.host->windowVisible().value());
  r.window.calls.clear();
  r.host->onTrayLeftClick();
  EXPECT_EQ(r.window.calls, (std::vector<std::string>{"noskip", "show", "focus"}));
  EXPECT_TRUE(r.host->windowVisible().value());
  r.host->onWindowEvent(WindowEvent::blur);
  EXPECT_FALSE(r.host->windowVisible().value());
  EXPECT_EQ(r.quits, 0);
  // The tray gone (or never there): a close quits, and the window is left as it is for the quit
  // sequence (its confirmation shows it).
  r.tray.has = false;
  r.window.calls.clear();
  r.host->onWindowEvent(WindowEvent::close);
  EXPECT_EQ(r.quits, 1);
  EXPECT_TRUE(r.window.calls.empty());
}

TEST(DesktopShellHost, OnlyTheLatestQueuedMenuIsWritten) {
  Rig r;
  auto a = r.host->syncTrayMenu();
  // Changed after the first request was made but before any ran. The single menu written must show
  // Chinese, as the settings are read when a request's turn comes.
  r.locale_ = l10n::AppLocale::zhCn;
  auto b = r.host->syncTrayMenu();
  auto c = r.host->syncTrayMenu();
  async::runToCompletion(r.loop, a);
  EXPECT_TRUE(c.done());  // the overtaken request ends after the latest ran
  EXPECT_EQ(r.tray.menus, 1);
  EXPECT_EQ(r.tray.tooltips, std::vector<std::string>{"Korvix"});
  EXPECT_TRUE(findTrayEntry(r.tray.last, 1027)->checked);
}

TEST(DesktopShellHost, ProxyModeFromTheTray) {
  // Nothing is connected and the mode is already stored, so the call returns before it even
  // updates the menu.
  Rig same;
  same.mode = RoutingMode::global;
  async::runToCompletion(same.loop, same.host->setProxyModeFromTray(RoutingMode::global));
  EXPECT_EQ(same.stores, 0);
  EXPECT_EQ(same.tray.menus, 0);

  Rig idle;
  // Without a connection the choice is stored and the menu updated once, with no reconnect.
  async::runToCompletion(idle.loop, idle.host->setProxyModeFromTray(RoutingMode::global));
  EXPECT_EQ(idle.stores, 1);
  EXPECT_TRUE(idle.reconnects.empty());
  EXPECT_EQ(idle.tray.menus, 1);

  Rig connected;
  connected.node = "hk";
  connected.running = RoutingMode::rule;
  async::runToCompletion(connected.loop, connected.host->setProxyModeFromTray(RoutingMode::global));
  EXPECT_EQ(connected.reconnects, std::vector<std::string>{"hk"});
  // One update after the mode is stored and another after the reconnect.
  EXPECT_EQ(connected.tray.menus, 2);

  // Stored mode already global but the running tunnel still uses rule mode: reconnect.
  Rig stale;
  stale.mode = RoutingMode::global;
  stale.node = "hk";
  stale.running = RoutingMode::rule;
  async::runToCompletion(stale.loop, stale.host->setProxyModeFromTray(RoutingMode::global));
  EXPECT_EQ(stale.stores, 0);
  EXPECT_EQ(stale.reconnects, std::vector<std::string>{"hk"});
}

TEST(DesktopShellHost, ClicksAndOneRecoveryDialog) {
  Rig r;
  // Clicks are looked up in the host's last built menu, which is empty until the first update has
  // run.
  async::runToCompletion(r.loop, r.host->syncTrayMenu());
  r.host->onTrayMenuItemClick(1025);
  // Both clicks are posted, but the second finds the recovery busy and opens no other dialog.
  r.host->onTrayMenuItemClick(1025);
  r.host->onTrayMenuItemClick(2049);  // a header: ignored
  r.loop.advance(1ms);
  EXPECT_EQ(r.dialogs, 1);
  EXPECT_TRUE(r.host->recoveryBusy());
  r.dialog->setValue();
  // The busy flag is cleared when the waiting coroutine resumes, so the loop has to run after the
  // promise is set.
  r.loop.runUntilIdle();
  EXPECT_FALSE(r.host->recoveryBusy());
  r.host->onTrayMenuItemClick(1027);
  EXPECT_EQ(r.locale_, l10n::AppLocale::en);  // runs after 1 ms
  r.loop.advance(1ms);
  EXPECT_EQ(r.locale_, l10n::AppLocale::zhCn);
}

// A teardown of 7 s exits without a question, while one of 9 s asks first and exits only if
// confirmed. The point at which the question comes lies between the two.
TEST(QuitCoordinator, TeardownConfirmAndExit) {
  struct Case {
    std::chrono::seconds teardown;
    bool confirm;
    bool exits;
    bool asked;
  };
  const Case cases[] = {{7s, false, true, false}, {9s, false, false, true}, {9s, true, true, true}};
  for (const Case& c : cases) {
    async::VirtualExecutor loop;
    DesktopQuitCoordinator q;
    bool exited = false, asked = false, tray_gone = false;
    QuitSteps steps{[&] {
                      asked = true;
                      return async::Task<bool>::fromValue(c.confirm);
                    },
                    [&] {
                      tray_gone = true;
                      return async::Task<void>::completed();
                    },
                    [&] { return async::sleep(c.teardown); }, [&] { exited = true; }};
    auto first = q.run(steps);
    auto joined = q.run(steps);  // a second Ctrl+Q joins
    EXPECT_TRUE(first.sameAs(joined));
    async::runToCompletion(loop, first);
    EXPECT_EQ(exited, c.exits);
    EXPECT_EQ(asked, c.asked);
    // The tray goes exactly when the app exits; after a refused confirmation it must stay, as the
    // app runs on.
    EXPECT_EQ(tray_gone, c.exits);
    // More than the longest teardown, so the 9 s one left running after a refusal also ends, and
    // the coordinator is free for another quit.
    loop.advance(10s);
    loop.runUntilIdle();
    EXPECT_FALSE(q.inFlight());
  }
}

TEST(UserAlert, PermissionOnceAndTitle) {
  async::VirtualExecutor loop;
  std::vector<std::pair<std::string, toolkit::EncodableValue>> calls;
  DesktopShellInvoke invoke = [&](std::string m, toolkit::EncodableValue a) {
    calls.emplace_back(m, a);
    return async::Task<toolkit::EncodableValue>::fromValue(toolkit::EncodableValue());
  };
  // Shared by both alerts, so the permission is requested once between them and not once for each.
  auto asked = std::make_shared<bool>(false);
  DesktopUserAlert one(invoke, asked, "Korvix");
  DesktopUserAlert two(invoke, asked, "Korvix");
  async::runToCompletion(loop, one.notify("  first  "));
  async::runToCompletion(loop, two.notify(""));
  // One permission request and two notifications; the second alert finds the flag already set.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "requestNotificationPermission");
  EXPECT_EQ(calls[1].first, "notify");
  const auto& m = calls[1].second.Get<toolkit::EncodableMap>();
  EXPECT_EQ(m.at(toolkit::EncodableValue("title")).Get<std::string>(), "Korvix");
  // The body is trimmed before it is sent.
  EXPECT_EQ(m.at(toolkit::EncodableValue("body")).Get<std::string>(), "first");
  EXPECT_EQ(calls[2].first, "notify");  // an empty body still goes out with the title
  // The flag starts as true, so no permission request can come from this alert. With title and
  // body both blank no notification goes out either, and the count stays at 3.
  DesktopUserAlert none(invoke, std::make_shared<bool>(true), " ");
  async::runToCompletion(loop, none.notify(" "));
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
}  // namespace korvix::desktop
