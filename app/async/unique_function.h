// A move-only callable: the executors' queues hold work that owns move-only state (a promise, a
// suspended coroutine), which std::function cannot hold.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace korvix::async {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}  // NOLINT
  // Excluding UniqueFunction itself keeps this template from competing with the move constructor.
  // The callable is tested as an lvalue because the stored copy is called that way.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&, Args...>>>
  UniqueFunction(F&& f)  // NOLINT
      : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;

  explicit operator bool() const { return impl_ != nullptr; }
  // Calling an empty function dereferences null, so test operator bool first where emptiness is
  // possible. Wrapping a null function pointer still gives a non-empty object.
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

 private:
  // Hides the callable's type behind one virtual call. The unique_ptr to it makes moves cheap and
  // lets F be move-only.
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Model final : Concept {
    explicit Model(F&& f) : fn(std::move(f)) {}
    explicit Model(const F& f) : fn(f) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Concept> impl_;
};

}  // namespace korvix::async
