// Whether a tunnel may be up, for the operations that must reach the network directly: the
// evidence (a snapshot), the verdict with its reason label, and the process's cache of the last
// verdict, which engine commands invalidate by marking their transitions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine_plugin/launch/launch.h"
#include "korvix/platform/route_table.h"

namespace korvix_engine {

inline constexpr int32_t kTunnelStatusTimeoutMs = 200;
inline constexpr std::chrono::nanoseconds kTunnelStateCacheLifetime{300'000'000};

// Filled in order; once a field decides, the later ones stay false or empty.
struct TunnelSnapshot {
  bool ownAdapterUp = false;
  bool helperPresent = false;
  bool statusAnswered = false;
  std::string state;
};

enum class TunnelReason { kNoHelper, kUndecided, kEngineActive, kEngineInactive, kOwnAdapterUp };

struct TunnelVerdict {
  bool tunnelMayBeUp = true;
  TunnelReason reason = TunnelReason::kUndecided;
};

// "A1" no helper, "A2" undecided, "A3" engine active, "A4" engine inactive, "A5" own adapter up;
// any other value "A2".
const char* TunnelStateReasonText(TunnelReason reason);

TunnelVerdict ClassifyTunnelState(const TunnelSnapshot& snapshot);

// True when `token` occurs in `text`, both lowered one UTF-16 unit at a time; false for an empty
// token.
bool ContainsNoCase(std::u16string_view text, std::u16string_view token);
// The same for UTF-8 texts (converted first; text that is not valid UTF-8 counts as empty).
bool ContainsNoCase(std::string_view text, std::u16string_view token);

// True when the adapter is the own tunnel's: "korvix" in its description or friendly name.
bool IsOwnTunnelAdapter(const korvix::platform::Adapter& adapter);

// The first adapter that is up, not software loopback and own; false when the list is
// unreadable.
bool IsOwnTunnelAdapterUp(korvix::platform::RouteTable& adapters);
// True when the endpoint record is valid and something listens on 127.0.0.1 at its port,
// whoever it is.
bool EndpointRecordListenerAlive(const LaunchDeps& deps);
// True at the first loopback listener whose image is the helper by name and signed.
bool AnySignedHelperListening(const LaunchDeps& deps);

struct TunnelStateDeps {
  korvix::platform::RouteTable& adapters;
  const LaunchDeps& launch;
};
TunnelSnapshot QueryTunnelState(const TunnelStateDeps& deps);

// The verdict of the last snapshot, served for 300 ms while no engine command began, noted or
// ended in between and none is in flight. The mutex guards only the counters and the entry; a
// snapshot runs without it.
class TunnelStateCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  TunnelStateCache(std::function<TunnelSnapshot()> snapshot, Clock now);

  void BeginEngineTransition();
  void NoteEngineStateChange();
  void EndEngineTransition();
  // True when a tunnel may be up; `reason` receives the verdict's label.
  bool GetTunnelStateCached(std::string* reason);

 private:
  struct Entry {
    uint64_t generation = 0;
    std::chrono::steady_clock::time_point stored;
    TunnelVerdict verdict;
  };
  std::function<TunnelSnapshot()> snapshot_;
  Clock now_;
  std::mutex mu_;
  uint64_t generation_ = 0;
  int32_t in_flight_ = 0;
  std::optional<Entry> entry_;
};

// The process's cache over the system's adapters, listeners and helper; never destroyed.
TunnelStateCache& ProcessTunnelState();

}  // namespace korvix_engine
