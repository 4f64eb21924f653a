// The command handler: runs the commands of every connection one at a time against the engine,
// and serves the JSON lines of one connection over any byte stream.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/engine/engine.h"
#include "engine_helper/ipc/protocol.h"
#include "support/error/error.h"

namespace korvix::diagnostics {
class Ring;
}
namespace korvix::platform {
class TcpConnection;
}

namespace korvix::ipc {

inline constexpr std::size_t kInitialBuffer = 64 * 1024;
inline constexpr std::size_t kMaxBuffer = 256 * 1024;
// The longest line text (before its line feed) that is served.
inline constexpr std::size_t kMaxLine = kMaxBuffer - 1;

// One side of a connection. Read returns the number of bytes read, 0 at the end of the input.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<std::size_t> Read(char* data, std::size_t size) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `data` or fails.
  virtual Error Write(std::string_view data) = 0;
};

struct HandlerOptions {
  // Start-up recovery failed: "start" and "reload" are refused until a "stop" succeeds.
  bool RecoveryPending = false;
  diagnostics::Ring* ring = nullptr;  // the process-wide ring when null
  // Folders whose cleanup marker a successful "prepare" deletes (DefaultMarkerDirs when unset).
  std::optional<std::vector<std::string>> marker_dirs;
  // Deletes the marker in one folder, ignoring every error (ClearCleanupMarker when empty).
  std::function<void(const std::string& dir)> clear_marker;
  // Whether the network journal holds a record that recovery can never undo as it stands; a
  // failed "stop", "prepare", "start" or "reload" then answers "recovery_damaged". Never when
  // unset.
  std::function<bool()> journal_damaged;
  // The network reset's part ("stop" with the operation id "recover") when its stop failed: sets
  // a damaged record aside, true when it did, so the stop can be retried. Never when unset.
  std::function<Result<bool>()> set_aside_damaged_journal;
};

// The operation id of the plug-in's network reset.
inline constexpr std::string_view kRecoverOpId = "recover";

class Handler {
 public:
  Handler(engine::Engine& engine, HandlerOptions options = {});
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Serves the lines of one connection until the input ends (no error), a line is too long,
  // reading fails or a reply cannot be written.
  Error ServeIO(Reader& reader, Writer& writer);
  // Decodes and runs one command under the handler's lock.
  Response handleLine(std::string_view line);
  // The start options of a "start" or "reload" request (updates verifyAccess first).
  engine::StartOptions startOpts(const Request& request);

  // ServeIO over an accepted connection (its deadline set by the caller).
  Error ServeConnection(platform::TcpConnection& connection);

  bool RecoveryPending() const;

 private:
  Response run(const Request& request);
  Response prepare(const Request& request);
  Response start(const Request& request, bool reload);
  Response status(const Request& request);
  Response stop(const Request& request);
  void NextVerifyAccess(const Request& request);
  engine_wire::HelperErrorCode codeFor(engine_wire::HelperErrorCode code) const;

  engine::Engine& engine_;
  diagnostics::Ring* ring_;
  std::vector<std::string> marker_dirs_;
  std::function<void(const std::string&)> clear_marker_;
  std::function<bool()> journal_damaged_;
  std::function<Result<bool>()> set_aside_damaged_journal_;
  mutable std::mutex mu_;  // the handler lock: one command at a time, over all connections
  bool recovery_pending_;
  bool verify_access_ = false;
};

// The three folders whose stray cleanup marker a successful "prepare" deletes: \var\run at the
// root of the current drive, and korvix-divorovovu and korvix-xrayengine under the user's
// application-data folder (those two only when it is known).
std::vector<std::string> DefaultMarkerDirs();
// Deletes cleanup.marker in `dir`; nothing for an empty name; every error is ignored.
void ClearCleanupMarker(const std::string& dir);

}  // namespace korvix::ipc
