// A process-wide value that tests replace for a while: the credential store,
// the audio input, the home directory, the cloud client's waits. Reads and
// replacements are guarded, so a thread still running sees one value or the
// other, never half of one.
#pragma once

#include <mutex>
#include <utility>

namespace overridable {

template <class T>
class Value {
 public:
  explicit Value(T initial = T()) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  T exchange(T next) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(next));
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Replaces the value for the life of this object.
template <class T>
class Scoped {
 public:
  Scoped(Value<T>& slot, T value) : slot_(slot), previous_(slot.exchange(std::move(value))) {}
  ~Scoped() { slot_.exchange(std::move(previous_)); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  Value<T>& slot_;
  T previous_;
};

}  // namespace overridable
