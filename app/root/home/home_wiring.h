// The root's wiring of the home page over the app's container, without Qt: where the node picker
// gets its pages and latencies, the free-time signal gate over the session and connection
// controllers, the connection as the node and routing screens see it, the diagnostics export
// into the user's folders, and the texts by key.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/latency/node_latency_probe.h"
#include "app/business/repositories/repositories.h"
#include "app/screens/node/connection_hooks.h"
#include "app/screens/node/node_latency_controller.h"
#include "app/screens/node/node_list_controller.h"
#include "app/shell/connection/free_time_gate.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/gen/translations.h"
#include "app/root/providers/app_providers.h"

namespace korvix::root {

// The connection controller as the node and routing screens see it; `recoverNetwork` is the
// desktop network reset with its dialog. The routing rules page's change restarts, without an
// active node, the session's selected node (`Fallback::selectedNode`): a connection found running
// at start without a stored node has none. The picker names none.
class ShellConnectionHooks final : public screens::ConnectionHooks {
 public:
  enum class Fallback { none, selectedNode };

  ShellConnectionHooks(providers::AppProviders& p,
                       std::function<async::Task<void>()> recoverNetwork, Fallback fallback);

  screens::ConnectionActivity activity() override;
  std::string activeNodeKey() override;
  std::string selectedNodeKey() override;
  async::Task<void> reconnect(std::string nodeKey) override;
  async::Task<void> recoverNetwork() override;

 private:
  providers::AppProviders& p_;
  std::function<async::Task<void>()> recoverNetwork_;
  Fallback fallback_;
};

// The node list's pages: "node/group" of the node repository, tied to the caller's credential
// generation.
class RepositoryPageSource final : public screens::NodePageSource {
 public:
  explicit RepositoryPageSource(business::NodeRepository& nodes) : nodes_(nodes) {}
  async::Task<business::NodeGroupPage> fetchGroup(
      std::int64_t page, std::int64_t pageSize,
      std::int64_t expectedCredentialGeneration) override {
    return nodes_.fetchGroup(page, pageSize, expectedCredentialGeneration);
  }

 private:
  business::NodeRepository& nodes_;
};

// The latency controller's measurements: the business layer's node latency probe, each sample
// stamped with the loop's clock when it arrives.
class ProbeLatencyProber final : public screens::LatencyProber {
 public:
  ProbeLatencyProber(business::NodeLatencyProbe probe, async::Executor& executor)
      : probe_(std::move(probe)), executor_(executor) {}
  async::Task<std::map<std::string, screens::LatencySample>> probeMany(
      std::vector<screens::NodeLatencyTarget> targets, std::function<bool()> stop) override;

 private:
  static async::Task<std::map<std::string, screens::LatencySample>> run(
      business::NodeLatencyProbe probe, async::Executor& executor,
      std::vector<business::NodeLatencyTarget> targets, std::function<bool()> stop);
  business::NodeLatencyProbe probe_;
  async::Executor& executor_;
};

// The node latency probe over the engine's protected TCP probe, after the post-stop settle.
business::NodeLatencyProbe engineLatencyProbe(providers::AppProviders& p);

// A plain text of the catalogue by key path; the generic error for a key that names none (or a
// text that needs arguments).
std::string catalogueText(const l10n::Translations& texts, const std::string& keyPath);

// The toast after a saved report, given what shareLatestDiagnostics yielded: "its folder is now
// open" only for a display name (the folder was opened), else where the file is.
std::string diagSavedToast(const l10n::Translations& texts, const std::string& file);

// The page's free-time signal gate over the container: the connection record, the session's
// selected node, system/signal, the session's user update and the connection's stop.
shell::FreeTimeGateDeps signalGateDeps(providers::AppProviders& p,
                                       std::function<void(shell::SignalStopReason)> onStopped);

// Where and how the export writes its file.
struct DiagFolders {
  std::string downloads;  // the user's Downloads folder; "" when it cannot be resolved
  std::string temp;       // the system's temporary folder
  std::function<bool(const std::string& folder)> openFolder;  // whether a program took it
  std::function<async::Task<std::string>()> readNativeLogs;
};

// Creates `name` in `folder` (made with its parents) holding `content`, flushed to disk; never
// through a link at the folder or file name and never over an existing file. The full path;
// throws std::runtime_error otherwise.
std::string writeDiagReport(const std::string& folder, const std::string& name,
                            const std::string& content);

// shareLatestConnectDiag over the container's record, yielding what the saved toast names: the
// written file's display name when its folder was opened, else its full path, so that the user
// learns where it is.
async::Task<std::optional<std::string>> shareLatestDiagnostics(providers::AppProviders& p,
                                                               DiagFolders folders);

}  // namespace korvix::root
