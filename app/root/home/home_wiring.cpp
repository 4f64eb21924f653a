/*
 * Adapts the app's container to what the home, node and routing screens expect. The hooks and the
 * signal gate's closures read the connection and session controllers when called, so no copy of
 * their state is kept here. Latency targets are converted on the way into the business probe and
 * its samples on the way out. The diagnostics part gives the export its folders, file writer and
 * name source, then reduces the result to a bare file name or a full path, which diagSavedToast
 * tells apart.
 */
#include "app/root/home/home_wiring.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "app/business/latency/entry_reachability.h"
#include "app/screens/home/home_rules.h"
#include "app/shell/connection/connection_controller.h"
#include "support/crypto/crypto.h"
#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"
#include "support/text/text.h"

namespace korvix::root {

ShellConnectionHooks::ShellConnectionHooks(providers::AppProviders& p,
                                           std::function<async::Task<void>()> recoverNetwork,
                                           Fallback fallback)
    : p_(p), recoverNetwork_(std::move(recoverNetwork)), fallback_(fallback) {}

// Only the phase and the switching flag are filled in, so the node and routing screens classify
// the connection by the same rule the home page uses.
screens::ConnectionActivity ShellConnectionHooks::activity() {
  const shell::ShellConnectionState& r = p_.connectionController().record();
  screens::HomeConnection c;
  c.phase = r.phase;
  c.switching = r.switching;
  return screens::connectionActivity(c);
}

std::string ShellConnectionHooks::activeNodeKey() {
  return p_.connectionController().record().activeNodeKey.value_or("");
}

std::string ShellConnectionHooks::selectedNodeKey() {
  // A hook built with Fallback::none answers with an empty key even when the session has a
  // selection, just as it does when nothing is selected.
  if (fallback_ != Fallback::selectedNode) return {};
  const std::optional<business::NodeSummary>& s = p_.sessionController().current().selected;
  return s ? s->key : std::string();
}

async::Task<void> ShellConnectionHooks::reconnect(std::string nodeKey) {
  return p_.connectionController().reconnect(std::move(nodeKey));
}

async::Task<void> ShellConnectionHooks::recoverNetwork() { return recoverNetwork_(); }

async::Task<std::map<std::string, screens::LatencySample>> ProbeLatencyProber::probeMany(
    std::vector<screens::NodeLatencyTarget> targets, std::function<bool()> stop) {
  std::vector<business::NodeLatencyTarget> plain;
  plain.reserve(targets.size());
  for (screens::NodeLatencyTarget& t : targets) {
    plain.push_back(business::NodeLatencyTarget{std::move(t.key), std::move(t.nodeUrl)});
  }
  return run(probe_, executor_, std::move(plain), std::move(stop));
}

// Static, with its own copy of the probe, so a measurement in flight does not touch the prober
// object. The executor is held by reference and must outlive the task.
async::Task<std::map<std::string, screens::LatencySample>> ProbeLatencyProber::run(
    business::NodeLatencyProbe probe, async::Executor& executor,
    std::vector<business::NodeLatencyTarget> targets, std::function<bool()> stop) {
  async::Task<std::map<std::string, business::LatencySample>> probing =
      probe.probeMany(std::move(targets), std::move(stop));
  std::map<std::string, business::LatencySample> samples = co_await probing;
  std::map<std::string, screens::LatencySample> out;
  // Read once, after the await: samples that finished at different moments all carry the time at
  // which the whole batch came back.
  const async::Executor::TimePoint now = executor.now();
  for (auto& [key, s] : samples) {
    out[key] = screens::LatencySample{s.key, now, s.ms, s.timedOut, s.failed, s.host};
  }
  co_return out;
}

business::NodeLatencyProbe engineLatencyProbe(providers::AppProviders& p) {
  return business::NodeLatencyProbe(
      business::NodeUrlDeobfuscator(business::ShareUrlValidator(8192), 16384),
      business::entryReachability(p.settle(), p.engine()));
}

std::string catalogueText(const l10n::Translations& texts, const std::string& keyPath) {
  std::optional<l10n::TextEntry> entry = texts[keyPath];
  if (entry) {
    // An entry that holds something other than a plain string makes get_if return null, and the
    // lookup ends in the same generic error as an unknown key.
    if (const std::string* plain = std::get_if<std::string>(&*entry)) return *plain;
  }
  return texts.genericError();
}

std::string diagSavedToast(const l10n::Translations& texts, const std::string& file) {
  // A bare file name is its own display name, so equality means the folder was opened. For example
  // "r.txt" takes the first text, while "/b/Korvix/r.txt" differs from its display name and takes
  // the second.
  if (diag::connectDiagDisplayName(file) == file) return texts.about().shareConnectDiagSaved(file);
  return texts.about().shareConnectDiagSavedAt(file);
}

shell::FreeTimeGateDeps signalGateDeps(providers::AppProviders& p,
                                       std::function<void(shell::SignalStopReason)> onStopped) {
  return shell::FreeTimeGateDeps{
      p.executor(),
      [&p] { return shell::snapshotOf(p.connectionController().record()); },
      [&p] { return p.sessionController().current().selected; },
      [&p](std::string key) { return p.systemRepository().signal(std::move(key)); },
      [&p](std::shared_ptr<const business::UserSession> user, std::function<bool()> shouldApply) {
        return p.sessionController().applySessionUser(std::move(user), std::move(shouldApply));
      },
      [&p](std::string opId) {
        return p.connectionController().disconnectIfCurrent(std::move(opId));
      },
      std::move(onStopped)};
}

std::string writeDiagReport(const std::string& folder, const std::string& name,
                            const std::string& content) {
  platform::Folders& folders = platform::SystemFolders();
  if (Error made = folders.MakeFolders(folder); !made.ok()) {
    throw std::runtime_error(made.message());
  }
  auto dir = folders.Open(folder);
  if (!dir.ok()) throw std::runtime_error(dir.error().message());
  // The file is created through the folder just opened, and exclusively: if the name is taken the
  // call fails and the old content stays. Mode 0600 lets only the owner read and write the report.
  if (Error written = (*dir)->CreateExclusive(name, content, 0600); !written.ok()) {
    throw std::runtime_error(written.message());
  }
  return platform::JoinPath(folder, name);
}

namespace {

std::string uniqueTempFolderName() {
  // Twelve random bytes give 24 hex digits after the prefix, enough that two names do not collide
  // in practice. Without a random source it throws instead of falling back to a predictable name.
  std::array<std::uint8_t, 12> bytes{};
  if (!crypto::RandomBytes(bytes).ok()) throw std::runtime_error("no random source");
  return "korvix-diag-" + korvix::text::LowerHex(bytes.data(), bytes.size());
}

async::Task<std::optional<std::string>> share(diag::DiagExportDeps deps) {
  async::Task<std::optional<diag::SavedDiagReport>> writing =
      diag::shareLatestConnectDiag(std::move(deps));
  std::optional<diag::SavedDiagReport> saved = co_await writing;
  if (!saved) co_return std::nullopt;
  // The folder did not open, so the user needs the full path to find the file.
  if (!saved->folderOpened) co_return saved->path;
  co_return diag::connectDiagDisplayName(saved->path);
}

}  // namespace

async::Task<std::optional<std::string>> shareLatestDiagnostics(providers::AppProviders& p,
                                                               DiagFolders folders) {
  // The folders' strings and closures are moved into the dependencies, which then travel into
  // share's coroutine frame and stay alive while the export is suspended.
  diag::DiagExportDeps deps{p.connectDiag(),
                            std::move(folders.readNativeLogs),
                            std::move(folders.downloads),
                            std::move(folders.temp),
                            writeDiagReport,
                            uniqueTempFolderName,
                            std::move(folders.openFolder),
                            [] { return std::chrono::system_clock::now(); }};
  return share(std::move(deps));
}

}  // namespace korvix::root
