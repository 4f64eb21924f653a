/*
 * Builds a callback that measures one TCP connect through the engine once the post-stop settle
 * lets it run. Each call yields milliseconds or throws, and reports one pass or fail line if a
 * verify function was given.
 */
#include "app/business/latency/entry_reachability.h"

#include "app/async/combinators.h"
#include "app/async/errors.h"

namespace korvix::business {

using async::Task;

namespace {

Task<int64_t> boundedProbe(KorvixEngine engine, std::string host, int port) {
  return async::withTimeout(engine.protectedTcpProbe(std::move(host), port), kEntryProbeLimit,
                            "latency probe timed out");
}

Task<int64_t> probeOnce(WindowsPostStopSettle settle, KorvixEngine engine, VerifyLine verify,
                        std::string host, int port) {
  // The time limit is created inside the action, so it starts when the settle runs the action: a 2
  // s settle still leaves the probe its full 6 s.
  auto action = [engine, host, port]() { return boundedProbe(engine, host, port); };
  Task<std::optional<int64_t>> gated = settle.runAfterSettled(std::move(action));
  const async::Outcome<std::optional<int64_t>> probed = co_await async::outcomeOf(std::move(gated));
  const std::exception_ptr failure = probed.error();
  // Only the app's own bound on the call is a time-out; the plug-in's probe error (its connect
  // time-out included) is a failure like any other.
  const bool timedOut = probed.failedWith<async::TimeoutError>();
  const bool noEngine = !timedOut && probed.failedWith<async::MissingPluginException>();
  const std::optional<int64_t> ms = probed ? probed.value() : std::nullopt;
  // Tests whether a value exists, not its size, so a probe of 0 ms passes.
  if (failure || !ms) {
    if (verify) verify("KorvixVerify step=ping transport=physical verdict=fail");
    // An empty result without an exception must be handled first, because rethrow_exception below
    // needs a non-null pointer.
    if (!failure) throw async::StateError("windows_post_stop_settle_cancelled");
    if (timedOut) throw async::TimeoutError("latency probe timed out");
    if (noEngine) throw async::StateError("latency_engine_unavailable");
    std::rethrow_exception(failure);
  }
  if (verify) {
    verify("KorvixVerify step=ping transport=physical verdict=pass ms=" + std::to_string(*ms));
  }
  co_return *ms;
}

}  // namespace

EntryTcpProbe entryReachability(WindowsPostStopSettle settle, KorvixEngine engine,
                                VerifyLine verify) {
  return [settle, engine, verify](std::string host, int port) {
    return probeOnce(settle, engine, verify, std::move(host), port);
  };
}

}  // namespace korvix::business
