/*
 * Decides whether a tunnel may be up and remembers the verdict for a short time. QueryTunnelState
 * collects facts from the adapters, the TCP listeners and the helper's status, and stops once one
 * settles the matter; ClassifyTunnelState turns that snapshot into a verdict and a reason. Doubt
 * counts as a possible tunnel: a helper that is present but does not answer gives true.
 * TunnelStateCache reuses a verdict only while no engine transition is open and its generation
 * number has not moved.
 */
#include "engine_plugin/tunnel_state/tunnel_state.h"

#include <cwctype>
#include <vector>

#include "support/engine_wire/engine_wire.h"
#include "support/text/text.h"

namespace korvix_engine {

using korvix::platform::Adapter;

// The undecided reason and any value outside the enum both fall through to the last return.
const char* TunnelStateReasonText(TunnelReason reason) {
  switch (reason) {
    case TunnelReason::kNoHelper:
      return "A1";
    case TunnelReason::kEngineActive:
      return "A3";
    case TunnelReason::kEngineInactive:
      return "A4";
    case TunnelReason::kOwnAdapterUp:
      return "A5";
    case TunnelReason::kUndecided:
      break;
  }
  return "A2";
}

// The order of the tests follows QueryTunnelState, which leaves later fields unfilled once an
// earlier fact settles the result. Testing helperPresent first would report an adapter that is up
// as a missing helper.
TunnelVerdict ClassifyTunnelState(const TunnelSnapshot& s) {
  if (s.ownAdapterUp) return {true, TunnelReason::kOwnAdapterUp};
  if (!s.helperPresent) return {false, TunnelReason::kNoHelper};
  if (!s.statusAnswered) return {true, TunnelReason::kUndecided};
  using korvix::engine_wire::EngineState;
  // An engine that is stopping, or a state this build does not know, decides nothing.
  switch (korvix::engine_wire::engineStateOf(s.state).value_or(EngineState::stopping)) {
    case EngineState::preparing:
    case EngineState::starting:
    case EngineState::running:
      return {true, TunnelReason::kEngineActive};
    case EngineState::idle:
    case EngineState::failed:
      return {false, TunnelReason::kEngineInactive};
    case EngineState::stopping:
      break;
  }
  return {true, TunnelReason::kUndecided};
}

bool ContainsNoCase(std::u16string_view text, std::u16string_view token) {
  // An empty token matches nothing here, whereas find would match it in any text.
  if (token.empty() || token.size() > text.size()) return false;
  auto lower = [](char16_t c) {
    return static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(c)));
  };
  std::u16string t(text), k(token);
  for (char16_t& c : t) c = lower(c);
  for (char16_t& c : k) c = lower(c);
  return t.find(k) != std::u16string::npos;
}

bool ContainsNoCase(std::string_view text, std::u16string_view token) {
  // Text that cannot be converted becomes empty and so matches no token.
  return ContainsNoCase(korvix::text::TryUtf8ToUtf16(text).value_or(std::u16string()), token);
}

bool IsOwnTunnelAdapter(const Adapter& a) {
  return ContainsNoCase(a.description, u"korvix") || ContainsNoCase(a.name, u"korvix");
}

bool IsOwnTunnelAdapterUp(korvix::platform::RouteTable& adapters) {
  korvix::Result<std::vector<Adapter>> list = adapters.Adapters();
  // An unreadable list counts as no own adapter, which leaves the decision to the helper checks in
  // QueryTunnelState.
  if (!list.ok()) return false;
  for (const Adapter& a : *list) {
    if (!korvix::platform::IsIpAdapter(a) || !a.up ||
        a.if_type == korvix::platform::kIfTypeLoopback)
      continue;
    if (IsOwnTunnelAdapter(a)) return true;
  }
  return false;
}

// A record alone proves nothing, since it can outlast its helper. The port it names must also have
// a loopback listener at this moment.
bool EndpointRecordListenerAlive(const LaunchDeps& deps) {
  const std::string path = deps.record_path();
  if (path.empty()) return false;
  const EndpointRecord record = ReadEndpointRecord(path);
  uint16_t port = 0;
  if (record.status != EndpointRecord::Status::kOk ||
      !ParseValidEndpoint(record.first_line, &port)) {
    return false;
  }
  // Whoever listens counts: a helper run by another account may hide its owner from this
  // process, and an impostor is caught by the status exchange's own peer check.
  const auto rows = ReadIpv4Rows(deps.listeners);
  if (!rows) return false;
  for (const korvix::platform::TcpOwnerRow& row : *rows) {
    if (IsLoopbackListener(row) && row.local.port == port) return true;
  }
  return false;
}

// Finds a helper without its endpoint record, by looking at the process behind each loopback
// listener. The image name is compared first, so the signature is checked only for files named
// like the helper.
bool AnySignedHelperListening(const LaunchDeps& deps) {
  const auto rows = ReadIpv4Rows(deps.listeners);
  if (!rows) return false;
  const std::string signer = deps.signer_reference();
  for (const korvix::platform::TcpOwnerRow& row : *rows) {
    if (!IsLoopbackListener(row)) continue;
    const std::string image = ProcessImagePath(deps.images, row.pid);
    if (image.empty() || !IsHelperImageName(image, deps.rules)) continue;
    if (VerifyFileSignature(deps.trust, image, signer)) return true;
  }
  return false;
}

TunnelSnapshot QueryTunnelState(const TunnelStateDeps& deps) {
  TunnelSnapshot s;
  s.ownAdapterUp = IsOwnTunnelAdapterUp(deps.adapters);
  if (s.ownAdapterUp) return s;
  s.helperPresent =
      EndpointRecordListenerAlive(deps.launch) || AnySignedHelperListening(deps.launch);
  if (!s.helperPresent) return s;
  EngineCommandRequest request;
  request.command = std::string(korvix::engine_wire::method::kStatus);
  request.timeoutMs = kTunnelStatusTimeoutMs;
  const korvix::Result<EngineIpcResponse> response = deps.launch.send(request, nullptr);
  // Both levels must succeed: the exchange itself and the helper's own ok. Otherwise
  // statusAnswered is not set here and the verdict stays undecided.
  if (response.ok() && response->ok) {
    s.statusAnswered = true;
    s.state = response->state;
  }
  return s;
}

TunnelStateCache::TunnelStateCache(std::function<TunnelSnapshot()> snapshot, Clock now)
    : snapshot_(std::move(snapshot)), now_(std::move(now)) {}

// Transitions are counted, so overlapping ones keep the cache closed until the last one ends. The
// generation moves at both ends: from 4, begin makes it 5 and end 6, so a query started at 4 or 5
// cannot be stored afterwards.
void TunnelStateCache::BeginEngineTransition() {
  std::lock_guard<std::mutex> lock(mu_);
  ++in_flight_;
  ++generation_;
}

// Drops the cached verdict without opening a transition, for a change that happens inside one or
// on its own.
void TunnelStateCache::NoteEngineStateChange() {
  std::lock_guard<std::mutex> lock(mu_);
  ++generation_;
}

void TunnelStateCache::EndEngineTransition() {
  std::lock_guard<std::mutex> lock(mu_);
  // An end without a begin leaves the count at 0 but still drops the cached verdict.
  if (in_flight_ > 0) --in_flight_;
  ++generation_;
}

// The snapshot is taken without the lock, because it may wait for the helper's status and would
// block the transition calls meanwhile. Callers arriving together may therefore each run their own
// query.
bool TunnelStateCache::GetTunnelStateCached(std::string* reason) {
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (in_flight_ == 0 && entry_ && entry_->generation == generation_) {
      const auto age = now_() - entry_->stored;
      // A negative age, from a clock that went back, counts as expired.
      if (age >= std::chrono::nanoseconds(0) && age < kTunnelStateCacheLifetime) {
        if (reason) *reason = TunnelStateReasonText(entry_->verdict.reason);
        return entry_->verdict.tunnelMayBeUp;
      }
    }
    generation = generation_;
  }
  const TunnelVerdict verdict = ClassifyTunnelState(snapshot_());
  std::lock_guard<std::mutex> lock(mu_);
  // A verdict overtaken by a state change is still returned to this caller but not kept for
  // others. The lifetime starts after the query, not before it.
  if (in_flight_ == 0 && generation_ == generation) entry_ = Entry{generation, now_(), verdict};
  if (reason) *reason = TunnelStateReasonText(verdict.reason);
  return verdict.tunnelMayBeUp;
}

// One cache for the process, so that transitions announced by the recovery affect the verdicts
// read elsewhere. It is not deleted, which keeps it usable during exit, and the steady clock keeps
// changes of the system time out of the age.
TunnelStateCache& ProcessTunnelState() {
  static TunnelStateCache* cache = new TunnelStateCache(
      [] {
        return QueryTunnelState(
            TunnelStateDeps{korvix::platform::SystemRouteTable(), SystemLaunchDeps()});
      },
      [] { return std::chrono::steady_clock::now(); });
  return *cache;
}

}  // namespace korvix_engine
