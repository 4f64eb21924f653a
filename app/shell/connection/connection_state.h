// The app-wide record of the VPN connection that every screen watches, and the process-wide
// ordering of engine clean-ups between controllers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/async/serial_queue.h"
#include "app/async/task.h"
#include "app/business/models/connection_phase.h"

namespace korvix::shell {

using ShellConnectionPhase = business::ConnectionPhase;

// Recovery of the physical network after a tunnel; nothing to recover on this platform.
enum class PhysicalRecoveryState { none };

// Immutable: every change builds a whole new record.
struct ShellConnectionState {
  ShellConnectionPhase phase = ShellConnectionPhase::idle;
  std::optional<std::string> activeNodeKey;
  std::optional<std::string> opId;
  std::optional<std::string> errorCode;
  PhysicalRecoveryState physicalRecovery = PhysicalRecoveryState::none;
  // A node or routing change runs; screens count the connection as connected meanwhile.
  bool switching = false;

  // Absent values keep the old ones; `clearError` leaves the error absent whatever is given.
  struct Changes {
    std::optional<std::string> activeNodeKey = std::nullopt;
    bool clearError = false;
    std::optional<std::string> errorCode = std::nullopt;
    std::optional<std::string> opId = std::nullopt;
    std::optional<ShellConnectionPhase> phase = std::nullopt;
    std::optional<PhysicalRecoveryState> physicalRecovery = std::nullopt;
    std::optional<bool> switching = std::nullopt;
  };
  ShellConnectionState copyWith(const Changes& c) const;

  // Phase idle, nothing held, no error.
  static ShellConnectionState cleanIdle() { return {}; }

  // The phase with a running node switch counted as connected.
  ShellConnectionPhase effectivePhase() const {
    return switching ? ShellConnectionPhase::connected : phase;
  }
  // Connecting, connected or disconnecting.
  bool running() const {
    return phase == ShellConnectionPhase::connecting || phase == ShellConnectionPhase::connected ||
           phase == ShellConnectionPhase::disconnecting;
  }

  friend bool operator==(const ShellConnectionState&, const ShellConnectionState&) = default;
};

// The order in which the app's connection controllers touch the engine across their lifetimes:
// a controller that replaces a disposed one waits for the old one's clean-up stop, and that
// clean-up is skipped once a newer connect or recovery has begun. Owned by the composition root.
class ShellEngineGeneration {
 public:
  uint64_t generation() const { return generation_; }
  uint64_t advance() { return ++generation_; }

  // `action` (a callable returning Task<R>) runs after every earlier exclusive action ended.
  template <class F>
  auto runExclusive(F action) {
    return exclusive_.run(std::move(action));
  }
  // Completes when everything queued before it has ended.
  async::Task<void> drain() {
    return exclusive_.run([] { return async::Task<void>::completed(); });
  }

 private:
  uint64_t generation_ = 0;
  async::SerialQueue exclusive_;
};

const char* phaseName(ShellConnectionPhase phase);

}  // namespace korvix::shell
