/*
 * Drives the start from the splash to the root as a fixed chain of awaited steps. main runs
 * runApplication and answers a failure in it with the failure screen. runApplication opens the
 * preferences, which the migration, the device id and firstSession then use, and hands the results
 * to showRoot as StartOverrides. firstSession builds the state from stored values or runs the
 * guest bootstrap. The work itself is done by the functions in deps_, and log_ wraps the named
 * stages.
 */
#include "app/root/stages/startup_core.h"

#include <algorithm>
#include <stdexcept>

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::startup {

// Without a default case a compiler can warn when a new stage has no name here; the last return
// serves values outside the enumeration.
std::string toString(WindowsStartupStage stage) {
  switch (stage) {
    case WindowsStartupStage::desktopShell:
      return "WindowsStartupStage.desktopShell";
    case WindowsStartupStage::preferences:
      return "WindowsStartupStage.preferences";
    case WindowsStartupStage::legacyMigration:
      return "WindowsStartupStage.legacyMigration";
    case WindowsStartupStage::deviceId:
      return "WindowsStartupStage.deviceId";
    case WindowsStartupStage::apiEnvironment:
      return "WindowsStartupStage.apiEnvironment";
    case WindowsStartupStage::guestBootstrap:
      return "WindowsStartupStage.guestBootstrap";
  }
  return "WindowsStartupStage.unknown";
}

// Lower-cases first because the table holds lower-case codes: "IW" becomes "iw" and gives "he",
// while "EN" is not listed and gives "en". The replacement is not looked up again, so each entry
// must name the final code.
std::string canonicalLanguageCode(std::string code) {
  code = text::AsciiToLower(code);
  // The deprecated ISO 639 codes that systems still report.
  static const std::pair<const char*, const char*> kDeprecated[] = {
      {"in", "id"},   {"iw", "he"},   {"ji", "yi"},   {"jw", "jv"},   {"mo", "ro"},
      {"aam", "aas"}, {"adp", "dz"},  {"aue", "ktz"}, {"ayx", "nun"}, {"bgm", "bcg"},
      {"bjd", "drl"}, {"ccq", "rki"}, {"cjr", "mom"}, {"cka", "cmr"}, {"cmk", "xch"},
      {"coy", "pij"}, {"cqu", "quh"}, {"drh", "khk"}, {"drw", "prs"}, {"gav", "dev"},
      {"gfx", "vaj"}, {"ggn", "gvr"}, {"gti", "nyc"}, {"guv", "duz"}, {"hrr", "jal"},
      {"ibi", "opa"}, {"ilw", "gal"}, {"jeg", "oyb"}, {"kgc", "tdf"}, {"kgh", "kml"},
      {"koj", "kwv"}, {"krm", "bmf"}, {"ktr", "dtp"}, {"kvs", "gdj"}, {"kwq", "yam"},
      {"kxe", "tvd"}, {"kzj", "dtp"}, {"kzt", "dtp"}, {"lii", "raq"}, {"lmm", "rmx"},
      {"meg", "cir"}, {"mst", "mry"}, {"mwj", "vaj"}, {"myt", "mry"}, {"nad", "xny"},
      {"ncp", "kdz"}, {"nnx", "ngv"}, {"nts", "pij"}, {"oun", "vaj"}, {"pcr", "adx"},
      {"pmc", "huw"}, {"pmu", "phr"}, {"ppa", "bfy"}, {"ppr", "lcq"}, {"pry", "prt"},
      {"puz", "pub"}, {"sca", "hle"}, {"skk", "oyb"}, {"tdu", "dtp"}, {"thc", "tpo"},
      {"thx", "oyb"}, {"tie", "ras"}, {"tkk", "twm"}, {"tlw", "weo"}, {"tmp", "tyj"},
      {"tne", "kak"}, {"tnf", "prs"}, {"tsf", "taj"}, {"uok", "ema"}, {"xba", "cax"},
      {"xia", "acn"}, {"xkh", "waw"}, {"xsj", "suj"}, {"ybd", "rki"}, {"yma", "lrr"},
      {"ymt", "mtm"}, {"yos", "zom"}, {"yuu", "yug"}};
  for (const auto& [from, to] : kDeprecated) {
    if (code == from) return to;
  }
  return code;
}

// Only the first language counts: zh before en gives true, en before zh gives false. It takes the
// system's list, not the stored locale, so it works even when the preferences could not be opened.
bool failureTextInChinese(const std::vector<l10n::SystemLocale>& preferred) {
  if (preferred.empty()) return false;
  return canonicalLanguageCode(preferred.front().language) == "zh";
}

// Every stage's body and task are named locals: no temporary lives across a co_await.
async::Task<void> StartupController::runApplication() {
  deps_.showSplash();

  std::function<async::Task<void>()> shellBody = [this] { return deps_.initDesktopShell(); };
  async::Task<void> shell = log_.stage<void>(WindowsStartupStage::desktopShell, shellBody);
  co_await shell;

  std::function<async::Task<OpenedPreferences>()> prefsBody = [this] {
    // openPreferences returns its value directly; fromValue wraps it in a task, the form the stage
    // takes.
    return async::Task<OpenedPreferences>::fromValue(deps_.openPreferences());
  };
  async::Task<OpenedPreferences> opening =
      log_.stage<OpenedPreferences>(WindowsStartupStage::preferences, prefsBody);
  OpenedPreferences prefs = co_await opening;
  // Checked here because firstSession dereferences the store without a check of its own.
  if (!prefs.store || !prefs.writes) throw std::runtime_error("preference store missing");

  std::function<async::Task<bool>()> migrationBody = [this, prefs] {
    return deps_.runLegacyMigration(prefs);
  };
  async::Task<bool> migration =
      log_.stage<bool>(WindowsStartupStage::legacyMigration, migrationBody);
  // The bool is not used: either answer lets the start go on, and only an exception stops it. The
  // migration must end before the device id and the signed-in flag are read from the same
  // preferences.
  co_await migration;

  std::function<async::Task<std::string>()> deviceBody = [this, prefs] {
    std::optional<std::string> id = deps_.resolveDeviceId(prefs);
    // Made a failure inside the stage's body, so that no later step sees a missing id.
    if (!id) throw std::runtime_error("device id unavailable");
    return async::Task<std::string>::fromValue(*id);
  };
  async::Task<std::string> device =
      log_.stage<std::string>(WindowsStartupStage::deviceId, deviceBody);
  std::string deviceId = co_await device;

  std::function<async::Task<business::ShellApiEnvironment>()> envBody = [this] {
    return async::Task<business::ShellApiEnvironment>::fromValue(deps_.resolveApiEnvironment());
  };
  async::Task<business::ShellApiEnvironment> env =
      log_.stage<business::ShellApiEnvironment>(WindowsStartupStage::apiEnvironment, envBody);
  business::ShellApiEnvironment environment = co_await env;

  async::Task<FirstSessionState> firstState = firstSession(environment, deviceId, prefs);
  FirstSessionState first = co_await firstState;

  async::Task<void> wait = async::sleep(deps_.executor, kRootDelay);
  co_await wait;

  // The last use of all four values, so they are moved; firstSession was given copies, which
  // leaves them whole until here.
  deps_.showRoot(StartOverrides{std::move(prefs), std::move(deviceId), std::move(environment),
                                std::move(first)});
}

// Signed in: the root opens at once on the stored values; the launch gate refreshes the user in
// the background. Otherwise the guest bootstrap's stage.
async::Task<FirstSessionState> StartupController::firstSession(
    business::ShellApiEnvironment environment, std::string deviceId, OpenedPreferences prefs) {
  // This flag alone picks the way: when it is set, the guest stage does not run and no answer is
  // waited for.
  const bool loggedIn = deps_.readLoggedIn(*prefs.store);
  std::optional<business::NodeSummary> lastNode = deps_.readLastNode(*prefs.store);
  if (loggedIn) {
    FirstSessionState first;
    first.loggedIn = true;
    // The user as the last run knew it, so that the home page is whole before any answer.
    if (deps_.readSignedInUser) first.session = deps_.readSignedInUser(*prefs.store);
    first.selected = std::move(lastNode);
    first.bootstrapped = true;
    co_return first;
  }
  std::function<async::Task<FirstSessionState>()> guestBody = [this, environment, deviceId, prefs] {
    return deps_.bootstrapGuest(environment, deviceId, prefs);
  };
  async::Task<FirstSessionState> guest =
      log_.stage<FirstSessionState>(WindowsStartupStage::guestBootstrap, guestBody);
  FirstSessionState first = co_await guest;
  co_return first;
}

async::Task<void> StartupController::main() {
  async::Task<void> running = runApplication();
  // Covers the whole run, from showSplash to showRoot. Holding the failure as a value lets the
  // code below run as plain statements after the await.
  const async::Outcome<void> ran = co_await async::outcomeOf(std::move(running));
  if (ran) co_return;
  // Without systemLocales the list is empty, which gives false.
  const bool chinese = failureTextInChinese(
      deps_.systemLocales ? deps_.systemLocales() : std::vector<l10n::SystemLocale>{});
  deps_.showFailure(chinese);
  try {
    if (deps_.allowClose) deps_.allowClose();
  } catch (...) {
    // The close button may stay prevented; the failure screen is shown either way.
  }
}

}  // namespace korvix::startup
