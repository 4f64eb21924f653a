// Running asynchronous actions one after another.
#pragma once

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/async/combinators.h"
#include "app/async/task.h"

namespace korvix::async {

namespace detail {

template <class F>
using ActionResult = typename std::invoke_result_t<F&>::value_type;

// Waits for `previous` (which never fails), then runs the action and hands on its own outcome.
// An action that throws before giving a task fails only its own turn.
template <class F>
requires(!std::is_void_v<ActionResult<F>>) Task<ActionResult<F>> runAfter(Task<void> previous,
                                                                          F action) {
  co_await previous;
  Task<ActionResult<F>> current = action();
  ActionResult<F> value = co_await current;
  co_return value;
}

template <class F>
requires std::is_void_v<ActionResult<F>> Task<void> runAfter(Task<void> previous, F action) {
  co_await previous;
  Task<void> current = action();
  co_await current;
}

}  // namespace detail

// Actions run one at a time in call order. Each caller gets its own action's value or error; a
// failing action never stops the ones queued behind it.
class SerialQueue {
 public:
  SerialQueue() : tail_(Task<void>::completed()) {}

  // `action` is a callable returning Task<R>; it is called when its turn comes.
  template <class F>
  auto run(F action) -> Task<detail::ActionResult<F>> {
    auto t = detail::runAfter(tail_, std::move(action));
    tail_ = settled(t);
    return t;
  }

  // Completes when everything queued so far has ended.
  Task<void> idle() const { return tail_; }

 private:
  Task<void> tail_;
};

// One serial queue per key; a key's entry is dropped when the last action queued under it ends.
template <class Key>
class KeyedChain {
 public:
  KeyedChain() : impl_(std::make_shared<Impl>()) {}

  template <class F>
  auto run(Key key, F action) -> Task<detail::ActionResult<F>> {
    Entry& e = impl_->entries[key];
    Task<void> previous = e.tail.valid() ? e.tail : Task<void>::completed();
    auto t = detail::runAfter(previous, std::move(action));
    Task<void> tail = settled(t);
    e.tail = tail;
    ++e.queued;
    std::weak_ptr<Impl> weak = impl_;
    tail.onDone([weak, key]() {
      auto impl = weak.lock();
      if (!impl) return;
      auto it = impl->entries.find(key);
      if (it != impl->entries.end() && --it->second.queued == 0) impl->entries.erase(it);
    });
    return t;
  }

  bool contains(const Key& key) const { return impl_->entries.count(key) != 0; }
  size_t size() const { return impl_->entries.size(); }

 private:
  struct Entry {
    Task<void> tail;
    size_t queued = 0;
  };
  struct Impl {
    std::map<Key, Entry> entries;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvix::async
