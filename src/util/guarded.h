// A value behind its own mutex. with() runs a plain function under the lock,
// which keeps waits out of locked sections: a coroutine cannot co_await in it.
#pragma once

#include <mutex>
#include <utility>

namespace zp::util {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lk(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lk(mu_);
    return std::forward<F>(f)(value_);
  }

  T get() const {
    std::lock_guard lk(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lk(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  T value_;
};

}  // namespace zp::util
