// Fixtures shared by the premium screens' tests: calls answered by hand, and plans.
#pragma once

#include <deque>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/async/task.h"
#include "app/async/state_cell.h"
#include "app/business/models/business_models.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens::testing {

// Records each call with its arguments; the test answers or fails the oldest one.
template <class T, class... Args>
class ManualCalls {
 public:
  struct Call {
    std::tuple<Args...> args;
    async::Promise<T> promise;
  };

  async::Task<T> operator()(Args... args) {
    history.emplace_back(args...);
    calls.push_back(Call{std::tuple<Args...>(std::move(args)...), {}});
    ++count;
    return calls.back().promise.task();
  }
  auto fn() {
    return [this](Args... args) { return (*this)(std::move(args)...); };
  }
  // The arguments of the newest call, answered or not.
  const std::tuple<Args...>& last() const { return history.back(); }
  template <class... V>
  void answer(V&&... value) {
    calls.front().promise.setValue(std::forward<V>(value)...);
    calls.pop_front();
  }
  template <class E>
  void fail(E error) {
    calls.front().promise.fail(std::move(error));
    calls.pop_front();
  }

  std::deque<Call> calls;  // not answered yet, oldest first
  std::vector<std::tuple<Args...>> history;
  int count = 0;
};

// Every toast the queue showed, oldest first; clear() forgets those seen so far.
class ToastLog : public std::vector<CustomToast> {
 public:
  explicit ToastLog(ToastQueue& queue)
      : sub_(queue.shown().subscribe([this](const std::vector<ShownToast>& shown) {
          for (const ShownToast& t : shown) {
            if (t.id <= seen_) continue;
            seen_ = t.id;
            push_back(CustomToast{t.message, t.kind});
          }
        })) {}

 private:
  std::uint64_t seen_ = 0;
  async::Subscription sub_;
};

inline business::PayWay payWay(std::int64_t key, std::string title, std::string icon = "") {
  business::PayWay w;
  w.key = key;
  w.title = std::move(title);
  w.icon = std::move(icon);
  return w;
}

inline business::PlanOffer plan(std::string key, std::string title,
                                std::vector<business::PayWay> ways, std::string priceStr = "$9.99",
                                std::string priceFormate = "9.99") {
  business::PlanOffer p;
  p.key = std::move(key);
  p.title = std::move(title);
  p.payWays = std::move(ways);
  p.priceStr = std::move(priceStr);
  p.priceFormate = std::move(priceFormate);
  return p;
}

inline business::PayCheckout checkout(std::string orderNo, std::string payUrl) {
  business::PayCheckout c;
  c.orderNo = std::move(orderNo);
  c.payUrl = std::move(payUrl);
  return c;
}

}  // namespace korvix::screens::testing
