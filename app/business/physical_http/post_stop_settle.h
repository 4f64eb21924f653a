// WindowsPostStopSettle: the gate that holds back physical-network requests and probes after an
// engine stop.
//
// Right after a stop the helper is still restoring routes and DNS, and the plug-in's view of the
// tunnel may be stale; a request started then could leave through the wrong adapter or be told
// "bypass" too early. So after every stop the gate waits until the engine reports "Idle" (polled
// every 50 ms, at most 2 s) and then another settle delay, before anything physical may start.
//
// One gate exists per app: the composition root creates it and hands copies to its users; every
// copy is the same gate. At most one settle runs at a time and
// every caller that arrives meanwhile waits for that one instead of polling on its own. A stop
// marked while a settle drains makes that settle drain once more, so no request starts between a
// stop and its settle. Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/async/combinators.h"
#include "app/async/task.h"

namespace korvix::business {

struct SettleOptions {
  // Whether the caller still wants the result; absent means always.
  std::function<bool()> isCurrent;
  // Receives the settle's one diagnostic line.
  std::function<void(const std::string&)> onDiag;
};

class WindowsPostStopSettle {
 public:
  using StatusProbe = std::function<async::Task<std::string>()>;

  static constexpr std::chrono::milliseconds kPollInterval{50};
  static constexpr std::chrono::milliseconds kPollDeadline{2000};
  static constexpr std::chrono::milliseconds kDefaultDelay{400};

  WindowsPostStopSettle();

  // Off, the gate lets everything through at once (platforms whose stop leaves no network
  // state behind). Off by default; the connection controller switches it on.
  bool enabled() const { return impl_->enabled; }
  void setEnabled(bool on) { impl_->enabled = on; }
  std::chrono::milliseconds delay() const { return impl_->delay; }
  void setDelay(std::chrono::milliseconds d) { impl_->delay = d; }
  // Asks the engine's state; without one the settle only waits the delay.
  void setStatusProbe(StatusProbe probe) { impl_->statusProbe = std::move(probe); }

  bool pending() const { return impl_->pending; }
  uint64_t generation() const { return impl_->generation; }
  bool settling() const { return impl_->inFlight.has_value(); }

  // Records an engine stop (whether it succeeded or not).
  void mark();

  // Completes with true once no stop is pending, false when the caller stopped being current.
  // A failing settle (an error other than a status failure) passes its error to every waiter.
  async::Task<bool> consume(SettleOptions options = {});

  // Runs `action` (a callable returning Task<T>) at a moment when no stop is pending; none when
  // the caller stopped being current first.
  template <class F>
  auto runAfterSettled(F action, SettleOptions options = {})
      -> async::Task<std::optional<typename std::invoke_result_t<F&>::value_type>>;

 private:
  struct Impl {
    bool enabled = false;
    bool pending = false;
    uint64_t generation = 0;
    uint64_t nextSettleId = 1;
    // The settle that runs now, and its id (so a late finisher never clears a newer one).
    std::optional<async::Task<bool>> inFlight;
    uint64_t inFlightId = 0;
    StatusProbe statusProbe;
    std::chrono::milliseconds delay = kDefaultDelay;
  };

  static async::Task<bool> consumeLoop(std::shared_ptr<Impl> impl, SettleOptions options);
  static async::Task<bool> runSettle(std::shared_ptr<Impl> impl, SettleOptions options,
                                     async::Promise<bool> completion, uint64_t id);
  static async::Task<bool> drain(std::shared_ptr<Impl> impl, SettleOptions options);

  std::shared_ptr<Impl> impl_;
};

namespace detail {

template <class T, class F>
async::Task<std::optional<T>> runAfterSettledLoop(WindowsPostStopSettle gate, F action,
                                                  SettleOptions options) {
  for (;;) {
    async::Task<bool> wait = gate.consume(options);
    const bool current = co_await wait;
    if (!current) co_return std::nullopt;
    // Another stop may have been marked while this caller was being resumed.
    if (!gate.enabled() || (!gate.pending() && !gate.settling())) {
      async::Task<T> work = action();
      T value = co_await work;
      co_return std::optional<T>(std::move(value));
    }
  }
}

}  // namespace detail

template <class F>
auto WindowsPostStopSettle::runAfterSettled(F action, SettleOptions options)
    -> async::Task<std::optional<typename std::invoke_result_t<F&>::value_type>> {
  using T = typename std::invoke_result_t<F&>::value_type;
  static_assert(!std::is_void_v<T>, "the action must give a value");
  return detail::runAfterSettledLoop<T>(*this, std::move(action), std::move(options));
}

}  // namespace korvix::business
