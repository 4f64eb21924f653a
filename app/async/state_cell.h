// A value that screens and controllers watch: setting it calls every listener synchronously,
// in subscription order, before set() returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace korvix::async {

// Keeps one listener subscribed while it lives (or until cancel()).
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::exchange(o.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool active() const { return cancel_ != nullptr; }

 private:
  std::function<void()> cancel_;
};

template <class T>
class StateCell {
 public:
  using Listener = std::function<void(const T&)>;

  explicit StateCell(T initial = T()) : impl_(std::make_shared<Impl>(std::move(initial))) {}

  const T& value() const { return impl_->value; }

  // Stores `v` and, when it differs from the stored value, tells every listener. A listener
  // that unsubscribes another during the round keeps that one from being called; one that
  // subscribes is called from the next change on.
  void set(T v) {
    if (impl_->value == v) return;
    impl_->value = std::move(v);
    notify();
  }
  // Applies `fn` to a copy of the value and stores the result.
  template <class F>
  void update(F fn) {
    T next = impl_->value;
    fn(next);
    set(std::move(next));
  }

  Subscription subscribe(Listener listener) {
    const uint64_t id = impl_->nextId++;
    impl_->listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    std::weak_ptr<Impl> weak = impl_;
    return Subscription([weak, id]() {
      if (auto impl = weak.lock()) impl->listeners.erase(id);
    });
  }

  size_t listenerCount() const { return impl_->listeners.size(); }

 private:
  void notify() {
    // The value a listener sees is the one of this change, even when an earlier listener set a
    // newer value (which then runs a round of its own).
    const T snapshot = impl_->value;
    std::vector<uint64_t> ids;
    for (auto& [id, l] : impl_->listeners) ids.push_back(id);
    for (uint64_t id : ids) {
      auto it = impl_->listeners.find(id);
      if (it == impl_->listeners.end()) continue;
      std::shared_ptr<Listener> l = it->second;
      (*l)(snapshot);
    }
  }

  struct Impl {
    explicit Impl(T v) : value(std::move(v)) {}
    T value;
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<Listener>> listeners;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvix::async
