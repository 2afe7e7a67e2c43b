// Shared state behind one mutex that remembers when a holder failed inside it.
//
// C++ mutexes do not poison, so the lock guard does it: if an exception unwinds
// through a held lock, the state is marked poisoned before the mutex is
// released, and the mark stays for the life of the process. Returning an error
// while holding the lock is a normal exit and leaves no mark.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/errors.h"

namespace guarded {

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner) : Lock(owner, std::unique_lock(owner.mutex_)) {}
    Lock(Guarded& owner, std::unique_lock<std::timed_mutex> held)
        : owner_(&owner), lock_(std::move(held)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::timed_mutex> lock_;
    int exceptions_at_entry_;
  };

  // Takes the lock; a poisoned state releases it at once and fails.
  errors::Result<Lock> lock() {
    Lock held(*this);
    if (poisoned_.load()) {
      return errors::fail(std::string(errors::kPoisonedLock));
    }
    return held;
  }

  // For the few callers whose rule is to carry on with the value anyway.
  Lock lock_ignoring_poison() { return Lock(*this); }

  // The same, waiting at most `wait` for the holder; none when it keeps the lock.
  std::optional<Lock> lock_ignoring_poison_within(std::chrono::milliseconds wait) {
    std::unique_lock held(mutex_, wait);
    if (!held) return std::nullopt;
    return Lock(*this, std::move(held));
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::timed_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace guarded
