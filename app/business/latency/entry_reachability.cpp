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
  auto action = [engine, host, port]() { return boundedProbe(engine, host, port); };
  std::optional<int64_t> ms;
  std::exception_ptr failure;
  bool timedOut = false;
  bool noEngine = false;
  try {
    Task<std::optional<int64_t>> gated = settle.runAfterSettled(std::move(action));
    ms = co_await gated;
  } catch (const async::TimeoutError&) {
    // Only the app's own bound on the call is a time-out; the plug-in's probe error (its connect
    // time-out included) is a failure like any other.
    timedOut = true;
    failure = std::current_exception();
  } catch (const async::MissingPluginException&) {
    noEngine = true;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || !ms) {
    if (verify) verify("KorvixVerify step=ping transport=physical verdict=fail");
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
