// What the engine needs of the packages around it. Each collaborator is a small interface so
// that the state machine can be driven over fakes (fakes.h) and the real packages plug in
// through thin adapters: configuration assembly, the network journal, the owned tunnel adapter,
// the proxy-core runner, the start deadline's timer and the process exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::engine {

// What one start asks the assembly for.
struct AssembleInput {
  std::string share_link;
  std::vector<std::string> rules;  // one raw JSON text per routing rule
  bool global = false;
  std::string log_level;  // "debug" or "info"
};

// Builds the proxy core's configuration (JSON bytes) from the start's inputs.
class Assembler {
 public:
  virtual ~Assembler() = default;
  virtual Result<std::string> AssembleOpts(const AssembleInput& input) = 0;
};

// The network journal in its folder `dir`.
class Journal {
 public:
  virtual ~Journal() = default;
  // The configuration with its TUN inbound renamed to a new journaled identity; the journal
  // record is written. Fails when a record already exists.
  virtual Result<std::string> Begin(const std::string& dir, std::string_view config) = 0;
  // The configuration carrying the journaled identity of the same owner.
  virtual Result<std::string> Reuse(const std::string& dir, std::string_view config) = 0;
  virtual bool HasRecord(const std::string& dir) = 0;
  // Restores the journaled network state and deletes the record; no record is success.
  virtual Error Recover(const std::string& dir, bool allow_self) = 0;
};

// The first TUN inbound of a configuration.
struct TunSettings {
  std::string name;
  std::string desc;
  uint32_t mtu = 1500;
  std::vector<std::string> gateway;
  std::vector<std::string> routes;
};

// The tunnel adapter the helper holds itself.
class OwnedTun {
 public:
  virtual ~OwnedTun() = default;
  virtual std::string Name() const = 0;
  // The open descriptor handed to the proxy core (Linux); empty on Windows.
  virtual std::string FDDecimal() const = 0;
  // Removes the adapter and the network settings it carried.
  virtual Error Close() = 0;
};

class TunProvider {
 public:
  virtual ~TunProvider() = default;
  virtual Result<TunSettings> ParseSettings(std::string_view config) = 0;
  virtual Result<std::unique_ptr<OwnedTun>> Open(const TunSettings& settings) = 0;
};

// The proxy-core runner: at most one core instance.
class CoreRunner {
 public:
  virtual ~CoreRunner() = default;
  virtual Error Run(std::string_view config) = 0;   // RunXray
  virtual Error Stop() = 0;                         // StopXray
  virtual Error Test(std::string_view config) = 0;  // TestXray
  virtual bool Running() = 0;                       // GetXrayState
  // The core's process-wide settings, handed to the core under both name forms. Changed only
  // under the engine's lock.
  virtual void SetKeepAdapter(bool on) = 0;
  virtual void SetAssetLocation(const std::string& dir) = 0;
  // The owned adapter's descriptor for the next core to start ("" for none, and on Windows).
  virtual void SetTunDescriptor(const std::string& fd_decimal) = 0;
  // Called, on a task of the runner's, when a running core exits by itself (never for a core
  // the runner was asked to stop), with the reason. An empty handler removes it; once that call
  // returns, no earlier handler runs any more. The handler may take the engine's lock.
  virtual void SetExitHandler(std::function<void(Error reason)> handler) { (void)handler; }
};

// A one-shot timer. Stop() cancels it; a `fire` that has already begun may still run, so the
// owner keeps its own record of whether the firing still matters.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Stop() = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  // Calls `fire` once, on a task of its own, after `span`.
  virtual std::unique_ptr<Timer> After(std::chrono::milliseconds span,
                                       std::function<void()> fire) = 0;
};

// Ends the process with this code; never returns in production. The real hook ends the process
// without running static destructors or flushing streams (other threads may still be at work).
using ExitHook = std::function<void(int code)>;

// A file-status query for the asset check: no error when `path` exists.
using FileStatus = std::function<Error(const std::string& path)>;

}  // namespace korvix::engine
